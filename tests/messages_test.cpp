// KOMUNIKAT: every message, byte for byte in Windows-1250, with its length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/library_entry.h"
#include "kelvo/kelvo.h"

namespace {

struct MessageCase {
    int16_t code;
    const char* bytes;  // Windows-1250
    int16_t length;
};

// The expected bytes are written as escapes so that the test does not share the library's
// converter: \xB9 = ą, \xB3 = ł, \x9F = ź, \xF3 = ó, \xEA = ę, \xB3 = ł, \xBF = ż.
const MessageCase kCases[] = {
    {5, "Wszystko w porz\xB9" "dku.", 20},
    {0, "Wszystko w porz\xB9" "dku.", 20},
    {-1, "K\xB3opoty z otwarciem pliku \x9F" "r\xF3" "d\xB3owego", 36},
    {-2, "K\xB3opoty ze stworzeniem pliku docelowego", 39},
    {-3, "B\xB3\xB9" "d odczytu", 12},
    {-4, "B\xB3\xB9" "d zapisu", 11},
    {-5, "B\xB3\xB9" "d CRC", 8},
    {-6, "Plik uszkodzony", 15},
    {-7, "Z\xB3" "a suma kontrolna nag\xB3\xF3wka", 27},
    {-8, "Nieznany format pliku", 21},
    {-9, "Brak pami\xEA" "ci", 12},
    {-10, "K\xB3opoty z zamkni\xEA" "ciem pliku", 27},
    {-11, "Plik za kr\xF3tki", 14},
    {-12, "Niepoprawne has\xB3o", 17},
    {-13, "U\xBFytkownik przerwa\xB3 rozpakowywanie", 34},
    {-14, "Inny b\xB3\xB9" "d", 9},
    {-15, "Inny b\xB3\xB9" "d", 9},
    {-32768, "Inny b\xB3\xB9" "d", 9},
};

class KomunikatTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(KomunikatTest, CopiesTheMessageWithItsTerminatorAndReturnsItsLength) {
    const MessageCase& c = GetParam();
    char buffer[64];
    std::memset(buffer, 0x5A, sizeof buffer);
    int16_t n = KOMUNIKAT(c.code, buffer);
    EXPECT_EQ(n, c.length);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), std::string(c.bytes));
    EXPECT_EQ(buffer[n], '\0');
    // Nothing is written past the terminator.
    for (std::size_t i = static_cast<std::size_t>(n) + 1; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
}

INSTANTIATE_TEST_SUITE_P(AllCodes, KomunikatTest, ::testing::ValuesIn(kCases));

TEST(KomunikatTest, TheLongestMessageFitsFortyBytes) {
    for (int code = 0; code >= -15; --code) {
        char buffer[KELVO_MESSAGE_BUFFER_SIZE];
        EXPECT_LT(KOMUNIKAT(static_cast<int16_t>(code), buffer), KELVO_MESSAGE_BUFFER_SIZE);
    }
}

TEST(LibraryEntryPoints, WepAndLibMainAlwaysReturnOne) {
    EXPECT_EQ(kelvo::engine::LibMain(0, 0, 0, nullptr), 1);
    EXPECT_EQ(WEP(0), 1);  // no pack has run: nothing to release
    EXPECT_EQ(WEP(1), 1);
}

}  // namespace
