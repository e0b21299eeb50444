// The kelvo command's texts: the Polish catalogue built from po/pl.po, the filling of values
// into translated texts, and display widths.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "display_text.h"
#include "failure_text.h"
#include "kelvo/kelvo.hpp"
#include "translation.h"

namespace kelvo::tool {
namespace {

// The catalogue of the build tree in the given locale, which must exist on the machine
// (.ci/run generates pl_PL.UTF-8).
class InLocale : public ::testing::Test {
protected:
    // Each test calls this before it asks for any text: the locale selects both the language and
    // the character encoding, and the domain is bound to the test's own catalogue directory.
    void use(const char* locale) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "the locale " << locale << " is not installed";
        ::bindtextdomain(TEXT_DOMAIN, KELVO_TEST_LOCALEDIR);
        ::textdomain(TEXT_DOMAIN);
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(InLocale, ThePolishCatalogueGivesTheLibrarysOwnMessageForEachCode) {
    use("pl_PL.UTF-8");
    // The codes are walked downwards, so every number between the two ends needs a text of its
    // own.
    for (int code = KELVO_SOURCE_OPEN_ERROR; code >= KELVO_OTHER_ERROR; --code) {
        for (bool packing : {true, false}) {
            const char* english = result_text(code, packing);
            std::string polish = ::gettext(english);
            // gettext returns its argument when the catalogue has no entry, so equal texts mean a
            // missing translation.
            EXPECT_NE(polish, english) << code;
            // The library's message depends on the code alone, so the English texts for packing
            // and unpacking must both translate to it.
            EXPECT_EQ(polish, kelvo::message(code)) << code << (packing ? " packing" : " unpacking");
        }
    }
    EXPECT_EQ(failure_text("a.kel", KELVO_FILE_TOO_SHORT, "a.002", false), "a.kel: wolumin a.002: Plik za kr\u00f3tki");
}

TEST_F(InLocale, EnglishIsTheSourceText) {
    use("C.UTF-8");
    EXPECT_EQ(failure_text("a.kel", KELVO_FILE_TOO_SHORT, "a.002", false),
              "a.kel: volume a.002: a volume file is shorter than the archive says (truncated)");
    // An empty volume name leaves the volume part out of the message.
    EXPECT_EQ(failure_text("a", KELVO_SOURCE_OPEN_ERROR, "", true), "a: cannot open the source file");
    // The chosen form comes back with its %s unfilled; format() puts the number in.
    EXPECT_STREQ(plural("%s volume", "%s volumes", 1), "%s volume");
    EXPECT_STREQ(plural("%s volume", "%s volumes", 2), "%s volumes");
}

// One takes the first form. Numbers ending in 2 to 4 take the second, except 12 to 14, and the
// rest take the third, so 22 goes with 2 but 12 and 25 go with 5.
TEST_F(InLocale, PolishPluralsFollowTheLanguagesThreeForms) {
    use("pl_PL.UTF-8");
    const struct {
        unsigned long long n;
        const char* text;
    } cases[] = {{1, "1 wolumin"}, {2, "2 woluminy"}, {4, "4 woluminy"}, {5, "5 wolumin\u00f3w"},
                 {12, "12 wolumin\u00f3w"}, {22, "22 woluminy"}, {25, "25 wolumin\u00f3w"}, {0, "0 wolumin\u00f3w"}};
    // The count is used twice: as a number to choose the form, and as text to fill it.
    for (const auto& c : cases)
        EXPECT_EQ(format(plural("%s volume", "%s volumes", c.n), std::to_string(c.n)), c.text) << c.n;
}

TEST(Format, FillsValuesInOrderOrByNumber) {
    const struct {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"%s: %s", "a: b"},
        {"%2$s before %1$s", "b before a"},
        {"100%% of %s", "100% of a"},
        {"%s %s %s", "a b "},       // a missing value is left out, never read from elsewhere
        {"%d %3$s %q %", "%d %3$s %q %"},  // not directives of ours: shown as they stand
        {"", ""},
    };
    // Every pattern gets the same two values, one a plain C string and one a std::string; a
    // pattern may use fewer of them.
    for (const auto& c : cases) EXPECT_EQ(format(c.pattern, "a", std::string("b")), c.expected) << c.pattern;
}

TEST_F(InLocale, WidthsCountCharactersNotBytes) {
    use("C.UTF-8");
    const std::string polish = "za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144";  // 17 letters and spaces
    // Nine of the 17 characters are Polish letters of two bytes each: 17 + 9 = 26.
    EXPECT_EQ(polish.size(), 26u);
    EXPECT_EQ(display_width(polish), 17u);
    EXPECT_EQ(display_width("\u65e5\u672c"), 4u);  // wide characters take two columns
    EXPECT_EQ(display_width("a\xff" "b"), 3u);    // a stray byte takes one
}

TEST_F(InLocale, CutsNeverSplitACharacter) {
    use("C.UTF-8");
    const std::string name = "\u017c\u00f3\u0142w-\u0105\u0105\u0105\u0105.txt";  // 13 columns, 20 bytes
    // The range runs from no room at all to one column more than the name needs; from 13 on the
    // name must come back whole.
    for (std::size_t width = 0; width <= 14; ++width) {
        for (bool keep_end : {true, false}) {
            std::string cut = fit_width(name, width, keep_end);
            EXPECT_LE(display_width(cut), width) << width;
            EXPECT_EQ(printable(cut), cut) << width << ": no stray bytes";
            if (width >= 13) {
                EXPECT_EQ(cut, name);
            }
        }
    }
    // The dots count towards the width: 3 columns for them leave 5 for the kept end or start.
    EXPECT_EQ(fit_width(name, 8, true), "...\u0105.txt");
    EXPECT_EQ(fit_width(name, 8, false), "\u017c\u00f3\u0142w-...");
    // Three columns remain beside the dots, but a second wide character would need four, so the
    // result is 5 columns wide, not 6.
    EXPECT_EQ(fit_width("\u65e5\u672c\u65e5\u672c", 6, false), "\u65e5...");
}

TEST_F(InLocale, PrintableReplacesControlsAndStrayBytes) {
    use("C.UTF-8");
    // The byte C3 opens a two-byte sequence that 28 cannot continue, so only C3 is replaced and
    // the parenthesis stays. The expected literal is split because two question marks and a
    // parenthesis in a row could be read as a trigraph.
    EXPECT_EQ(printable("a\x1b[2Jb\n\xc3\x28\u0142"), "a?[2Jb?" "?(\u0142");
}

TEST_F(InLocale, WrappingKeepsLinesWithinTheWidth) {
    use("C.UTF-8");
    std::string text = "\u017c\u00f3\u0142ta \u0142\u00f3d\u017a p\u0142ynie po rzece, a nad ni\u0105 lec\u0105 "
                       "\u017curawie i \u0107my";
    // The arguments after the text are the columns already taken on the first line, the indent of
    // later lines, and the full width.
    std::string wrapped = wrap_text(text, 4, 4, 24);
    ASSERT_FALSE(wrapped.empty());
    EXPECT_EQ(wrapped.back(), '\n');
    std::size_t start = 0;
    bool first = true;
    while (start < wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        std::string line = wrapped.substr(start, end - start);
        // The first line's 4 columns are not in the returned text, so they are added here; later
        // lines carry their indent themselves.
        EXPECT_LE((first ? 4 : 0) + display_width(line), 24u) << line;
        if (!first) {
            EXPECT_EQ(line.substr(0, 4), "    ");
        }
        first = false;
        start = end + 1;
    }
    EXPECT_EQ(wrap_text("one two", 0, 2, 79), "one two\n");
    // A word wider than the limit is kept whole on its own line, and wrapping goes on after it.
    EXPECT_EQ(wrap_text("averyveryverylongword x", 0, 2, 10), "averyveryverylongword\n  x\n");
}

}  // namespace
}  // namespace kelvo::tool
