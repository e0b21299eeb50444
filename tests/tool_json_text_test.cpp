// JSON quoting of the names that `kelvo info --json` prints.
#include <gtest/gtest.h>

#include "json_text.h"

namespace kelvo::tool {
namespace {

TEST(JsonText, QuotesEscapesAndKeepsTheOutputValid) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.kel", "\"plain.kel\""},
        {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
        {"tab\tnew\nline", "\"tab\\u0009new\\u000aline\""},
        {"gr\xC5\xBC" "egorz", "\"gr\xC5\xBC" "egorz\""},             // valid UTF-8 stays
        {"bad\xB3", "\"bad\\u00b3\""},                                // a Windows-1250 byte
        {"cut\xC5", "\"cut\\u00c5\""},                                // a sequence cut short
        {"\xE0\x80\x80", "\"\\u00e0\\u0080\\u0080\""},                // overlong
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},                // a surrogate
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                 // four bytes
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvo::tool
