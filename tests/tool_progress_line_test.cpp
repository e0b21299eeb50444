// The progress bar's line: it fits every width, gives its parts up in order, and cuts names by
// display columns, never inside a character.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "display_text.h"
#include "progress_line.h"

namespace kelvo::tool {
namespace {

class ProgressLine : public ::testing::Test {
protected:
    // The names below hold multibyte characters, so widths and cuts are checked under a UTF-8
    // locale. Without that locale the assertion fails and the test body does not run.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Round numbers to check by hand: 5 of 10 MiB in 2 seconds is 50% at 2.5 MiB/s, and the other 5
// MiB need 2 more seconds.
Progress halfway(std::string label) {
    Progress p;
    p.label = std::move(label);
    p.done = 5 * 1024 * 1024;
    p.total = 10 * 1024 * 1024;
    p.seconds = 2;
    return p;
}

TEST_F(ProgressLine, AWideTerminalShowsEverything) {
    EXPECT_EQ(progress_line(halfway("report.txt"), 120),
              "kelvo: report.txt   50% [==============>             ]  5.0 MiB / 10.0 MiB  2.5 MiB/s  0:02 left");
}

TEST_F(ProgressLine, FitsEveryWidthAndNeverSplitsACharacter) {
    // Short ASCII, a name wider than any tested terminal, Polish letters of two bytes but one
    // column, and Japanese characters of three bytes and two columns.
    const std::string names[] = {"report.txt", std::string(200, 'x') + ".txt",
                                 "\u017c\u00f3\u0142\u0107-\u0119\u015b\u0107-\u017a\u0144-\u0142\u00f3d\u017a-"
                                 "\u017c\u00f3\u0142\u0107-\u0119\u015b\u0107-\u017a\u0144.txt",
                                 "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d\u524d.txt"};
    for (const std::string& name : names) {
        for (bool known : {true, false}) {
            Progress p = halfway(name);
            // A total of 0 means that the size is not known.
            if (!known) p.total = 0;
            for (std::size_t width = 1; width <= 160; ++width) {
                std::string line = progress_line(p, width);
                // One column always stays free, so at width 1 the line must be empty.
                EXPECT_LE(display_width(line), width - 1) << width << ": " << line;
                // A character cut in half would leave stray bytes, which printable() replaces, so
                // an unchanged line holds whole characters only.
                EXPECT_EQ(printable(line), line) << width << ": a character was cut";
                EXPECT_TRUE(line.rfind("kelvo: ", 0) == 0 || width < 12) << width << ": " << line;
            }
        }
    }
}

TEST_F(ProgressLine, PartsGoInOrderAsTheTerminalNarrows) {
    Progress p = halfway("report.txt");
    // The bar first, then the time left, the rate, the byte counts; the percentage stays.
    const struct {
        std::size_t width;
        bool bar, left, rate, bytes;
    } cases[] = {
        {120, true, true, true, true}, {70, false, true, true, true}, {60, false, false, true, true},
        {50, false, false, false, true}, {40, false, false, false, false},
    };
    for (const auto& c : cases) {
        std::string line = progress_line(p, c.width);
        EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
        EXPECT_EQ(line.find('[') != std::string::npos, c.bar) << line;
        EXPECT_EQ(line.find("left") != std::string::npos, c.left) << line;
        EXPECT_EQ(line.find("/s") != std::string::npos, c.rate) << line;
        // The space matters: "MiB /" occurs in the byte counts, while the rate reads "MiB/s".
        EXPECT_EQ(line.find("MiB /") != std::string::npos, c.bytes) << line;
    }
}

TEST_F(ProgressLine, ALongNameKeepsItsEnd) {
    Progress p = halfway("/very/long/directory/name/that/goes/on/and/on/report-2024-final.txt");
    std::string line = progress_line(p, 60);
    // rfind with position 0 looks only at the start of the line, where the dots stand for the
    // dropped directories.
    EXPECT_EQ(line.rfind("kelvo: ...", 0), 0u) << line;
    EXPECT_NE(line.find("final.txt   50%"), std::string::npos) << line;
}

TEST_F(ProgressLine, WithoutATotalThereIsNoPercentageOrTimeLeft) {
    Progress p = halfway("-");
    // With no total, only the bytes done and the rate can be worked out.
    p.total = 0;
    EXPECT_EQ(progress_line(p, 120), "kelvo: -  5.0 MiB  2.5 MiB/s");
}

TEST_F(ProgressLine, RateAndTimeLeftWaitUntilTheySayAnything) {
    Progress p = halfway("a");
    // A tenth of a second is too short a time for a rate to be shown.
    p.seconds = 0.1;
    EXPECT_EQ(progress_line(p, 120).find("/s"), std::string::npos);
    p.seconds = 2;
    // Once everything is done the percentage reaches 100 and the time left goes away, though the
    // elapsed time would allow a rate.
    p.done = p.total;
    std::string done = progress_line(p, 120);
    EXPECT_NE(done.find("100%"), std::string::npos);
    EXPECT_EQ(done.find("left"), std::string::npos);
}

TEST(Duration, MinutesAndHours) {
    EXPECT_EQ(duration_text(0), "0:00");
    EXPECT_EQ(duration_text(7.4), "0:07");
    // 754 is 12 * 60 + 34. From an hour on a third field appears: 3723 is 3600 + 2 * 60 + 3.
    EXPECT_EQ(duration_text(754), "12:34");
    EXPECT_EQ(duration_text(3723), "1:02:03");
    // Huge estimates stop at the largest value of two-digit fields, and negative ones count as 0.
    EXPECT_EQ(duration_text(1e12), "99:59:59");
    EXPECT_EQ(duration_text(-1), "0:00");
}

}  // namespace
}  // namespace kelvo::tool
