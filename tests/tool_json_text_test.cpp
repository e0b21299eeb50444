// JSON text of `kelvo info --json`: strings, and names kept exact whatever their bytes.
#include <gtest/gtest.h>

#include "json_text.h"

namespace kelvo::tool {
namespace {

// Quotes, backslashes and control characters (DEL included) are escaped, while valid UTF-8 passes
// through as it is. The literals break after \xBC because a hex escape takes in every hex digit
// that follows, and the e of "egorz" is one.
TEST(JsonText, StringsAreQuotedWithControlsEscaped) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.kel", "\"plain.kel\""},
        {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
        {"tab\tnew\nline\x7f", "\"tab\\u0009new\\u000aline\\u007f\""},
        {"gr\xC5\xBC" "egorz", "\"gr\xC5\xBC" "egorz\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

// The key tells a reader which form it has: "path" holds text, "path_bytes" holds base64. An empty
// name counts as valid text.
TEST(JsonText, NamesThatAreNotUtf8GoAsTheirBytesInBase64) {
    const struct {
        std::string name;
        std::string out;
    } cases[] = {
        {"gr\xC5\xBC" "egorz.kel", "\"path\":\"gr\xC5\xBC" "egorz.kel\""},
        {"bad\xB3.kel", "\"path_bytes\":\"YmFksy5rZWw=\""},  // a Windows-1250 byte
        {"cut\xC5", "\"path_bytes\":\"Y3V0xQ==\""},          // a sequence cut short
        {"\xE0\x80\x80", "\"path_bytes\":\"4ICA\""},         // overlong
        {"\xED\xA0\x80", "\"path_bytes\":\"7aCA\""},         // a surrogate
        {"\xF4\x90\x80\x80", "\"path_bytes\":\"9JCAgA==\""}, // beyond U+10FFFF
        {"", "\"path\":\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_name("path", c.name), c.out) << c.name;
}

TEST(JsonText, Base64OfEveryLength) {
    EXPECT_EQ(base64(""), "");
    // One leftover byte gives two digits and "==".
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foob"), "Zm9vYg==");
    // The explicit length keeps the zero byte in the string. FF FE 00 splits into 63, 63, 56, 0,
    // hence "//4A".
    EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

}  // namespace
}  // namespace kelvo::tool
