// kelvo::english_message: one English text per result code, codes out of range mapped as
// KOMUNIKAT maps them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kelvo/kelvo.hpp"

namespace {

// Looks up each code in a table of exact texts, so rewording a message means changing its row here
// too. Codes outside the named ones take a neighbour's text: 3 reads like 0, while -15 and -32768
// read like KELVO_OTHER_ERROR.
TEST(EnglishMessages, EachCodeHasItsOwnText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {3, "Everything is all right."},
        {0, "Everything is all right."},
        {KELVO_SOURCE_OPEN_ERROR, "Cannot open the source file"},
        {KELVO_TARGET_CREATE_ERROR, "Cannot create the target file"},
        {KELVO_READ_ERROR, "Read error"},
        {KELVO_WRITE_ERROR, "Write error"},
        {KELVO_CRC_ERROR, "CRC error"},
        {KELVO_DAMAGED_FILE, "Damaged file"},
        {KELVO_HEADER_CHECKSUM, "Bad header checksum"},
        {KELVO_UNKNOWN_FORMAT, "Unknown file format"},
        {KELVO_OUT_OF_MEMORY, "Out of memory"},
        {KELVO_CLOSE_ERROR, "Cannot close a file"},
        {KELVO_FILE_TOO_SHORT, "File too short"},
        {KELVO_WRONG_PASSWORD, "Wrong password"},
        {KELVO_USER_ABORTED, "The user cancelled unpacking"},
        {KELVO_OTHER_ERROR, "Other error"},
        {-15, "Other error"},
        {-32768, "Other error"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::english_message(c.code), c.text) << c.code;
}

TEST(EnglishMessages, AreDistinctAndAscii) {
    std::set<std::string> seen;
    // Stops at -14 because -15 repeats the text of KELVO_OTHER_ERROR, as the table above expects,
    // and a repeated text fails the insertion below.
    for (int code = 0; code >= -14; --code) {
        std::string text = kelvo::english_message(code);
        // insert gives false in second when an earlier code already had this text.
        EXPECT_TRUE(seen.insert(text).second) << code;
        // The cast matters where char is signed: byte 0xC4 would be -60 there and pass as below
        // 0x80.
        for (char ch : text) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << code;
    }
}

}  // namespace
