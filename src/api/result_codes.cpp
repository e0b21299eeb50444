// The fifteen messages, written readably and stored as Windows-1250 bytes.
#include "api/result_codes.h"

#include "platform/windows1250.h"

namespace kelvo::engine {
namespace {

using platform::cp1250;

// Turns a result code into a text that can be shown to a person. The kText constants are converted
// while compiling, kMessages gathers their addresses and lengths, and message_for picks an entry
// by the negated code. The number in each constant's name is therefore part of the lookup: kText6
// answers code -6.
constexpr auto kText0 = cp1250(u8"Wszystko w porządku.");
constexpr auto kText1 = cp1250(u8"Kłopoty z otwarciem pliku źródłowego");
constexpr auto kText2 = cp1250(u8"Kłopoty ze stworzeniem pliku docelowego");
constexpr auto kText3 = cp1250(u8"Błąd odczytu");
constexpr auto kText4 = cp1250(u8"Błąd zapisu");
constexpr auto kText5 = cp1250(u8"Błąd CRC");
constexpr auto kText6 = cp1250(u8"Plik uszkodzony");
constexpr auto kText7 = cp1250(u8"Zła suma kontrolna nagłówka");
constexpr auto kText8 = cp1250(u8"Nieznany format pliku");
constexpr auto kText9 = cp1250(u8"Brak pamięci");
constexpr auto kText10 = cp1250(u8"Kłopoty z zamknięciem pliku");
constexpr auto kText11 = cp1250(u8"Plik za krótki");
constexpr auto kText12 = cp1250(u8"Niepoprawne hasło");
constexpr auto kText13 = cp1250(u8"Użytkownik przerwał rozpakowywanie");
constexpr auto kText14 = cp1250(u8"Inny błąd");

#define KELVO_MESSAGE(t) Message{t.c_str(), static_cast<std::int16_t>(t.length)}
// The position in this list is the negated code, so an entry put in the middle would shift the
// message of every code after it.
const Message kMessages[MESSAGE_COUNT] = {
    KELVO_MESSAGE(kText0),  KELVO_MESSAGE(kText1),  KELVO_MESSAGE(kText2),  KELVO_MESSAGE(kText3),
    KELVO_MESSAGE(kText4),  KELVO_MESSAGE(kText5),  KELVO_MESSAGE(kText6),  KELVO_MESSAGE(kText7),
    KELVO_MESSAGE(kText8),  KELVO_MESSAGE(kText9),  KELVO_MESSAGE(kText10), KELVO_MESSAGE(kText11),
    KELVO_MESSAGE(kText12), KELVO_MESSAGE(kText13), KELVO_MESSAGE(kText14),
};
#undef KELVO_MESSAGE

// The longest message with its terminator must fit the caller's 40 bytes.
static_assert(kText2.length == 39);

}  // namespace

// Both clamps come before the negation, so the index stays within 0 to 14 even for the lowest
// 32-bit value. A volume count such as 3 becomes 0, -5 picks entry 5, and -200 becomes -14.
const Message& message_for(std::int32_t code) {
    if (code >= 0) code = 0;
    if (code < -13) code = -14;
    return kMessages[-code];
}

}  // namespace kelvo::engine
