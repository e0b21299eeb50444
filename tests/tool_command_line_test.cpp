// The kelvo command's option parser, its volume sizes and its names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "names.h"
#include "volume_size.h"

namespace kelvo::tool {
namespace {

// Checks how argument lists become a command with its options, how size texts become byte counts,
// and how archive, target and directory names are derived and compared. Most of it is driven by
// tables: a row holds the input and the wanted result, and one parameterized test body runs for
// each row. Accepted and refused command lines have separate tables, since an accepted line is
// compared field by field and a refused one only by a part of its error text. The floppy presets
// are checked twice, as plain numbers and by working them out from the disk's geometry. Only the
// file comparison tests touch the disk, in a directory of their own.
struct AcceptedCase {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> operands;
    // Empty when the line names no output; the parser leaves the choice of a default name to later
    // code.
    std::optional<std::string> output;
    // In bytes after the unit or preset is applied, so "-s 10k" is expected as 10240; empty
    // without -s.
    std::optional<std::uint32_t> volume_size;
    PasswordSource password_source;
    // Rows fill these six by position, and they share one type, so a swapped pair still compiles.
    // Keep this order in step with the rows when adding a flag.
    bool force, keep_broken, to_stdout, json, quiet, verbose;
    // 0 means that no -j was given. It can't be confused with a typed value, because "-j 0" is
    // refused.
    unsigned jobs;
};

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

// Compares the whole row, so an option that sets a field it should not touch fails here too. The
// output directory, source removal and help flag are not in the row and have tests of their own
// below.
TEST_P(AcceptedCommandLine, GivesTheCommandOperandsAndOptions) {
    const AcceptedCase& c = GetParam();
    ParseOutcome out = parse_command_line(c.args);
    // Stops at a refused line, so that the parser's message is shown rather than a list of
    // mismatched fields.
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.line.command, c.command);
    EXPECT_EQ(out.line.operands, c.operands);
    EXPECT_EQ(out.line.output, c.output);
    EXPECT_EQ(out.line.volume_size, c.volume_size);
    EXPECT_EQ(out.line.password_source, c.password_source);
    EXPECT_EQ(out.line.force, c.force);
    EXPECT_EQ(out.line.keep_broken, c.keep_broken);
    EXPECT_EQ(out.line.to_stdout, c.to_stdout);
    EXPECT_EQ(out.line.json, c.json);
    EXPECT_EQ(out.line.quiet, c.quiet);
    EXPECT_EQ(out.line.verbose, c.verbose);
    EXPECT_EQ(out.line.jobs, c.jobs);
}

// Short names keep each row on one line. They stand for where the password comes from: -p gives T,
// --password-file gives F, and neither gives N. F is not a short form of false.
constexpr auto N = PasswordSource::none;
constexpr auto T = PasswordSource::terminal;
constexpr auto F = PasswordSource::file;

// After the operands, the first empty braces are the output and the second the volume size. The
// rows also cover the ways of writing an option: a value apart ("-s 10k"), attached ("-s10M") or
// after an equals sign ("--size=fd1440"), letters joined as in "-fv", and options behind the
// operands.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        AcceptedCase{{"pack", "a"}, Command::pack, {"a"}, {}, {}, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"pack", "-s", "10k", "a", "b"}, Command::pack, {"a", "b"}, {}, 10240u, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"pack", "a", "-s10M", "-fv"}, Command::pack, {"a"}, {}, 10485760u, N, true, false, false, false, false, true, 0},
        AcceptedCase{{"pack", "--size=fd1440", "--jobs", "3", "x"}, Command::pack, {"x"}, {}, 1457664u, N, false, false, false, false, false, false, 3},
        AcceptedCase{{"pack", "-j2", "-q", "-o", "out.kel", "x"}, Command::pack, {"x"}, std::string("out.kel"), {}, N, false, false, false, false, true, false, 2},
        AcceptedCase{{"pack", "-p", "x"}, Command::pack, {"x"}, {}, {}, T, false, false, false, false, false, false, 0},
        AcceptedCase{{"pack", "--password-file", "pw", "x"}, Command::pack, {"x"}, {}, {}, F, false, false, false, false, false, false, 0},
        // -v after -q wins, and the other way round.
        AcceptedCase{{"pack", "-qv", "x"}, Command::pack, {"x"}, {}, {}, N, false, false, false, false, false, true, 0},
        AcceptedCase{{"pack", "-vq", "x"}, Command::pack, {"x"}, {}, {}, N, false, false, false, false, true, false, 0},
        // "--" ends the options: a file may begin with a dash.
        AcceptedCase{{"pack", "--", "-f", "--x"}, Command::pack, {"-f", "--x"}, {}, {}, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"unpack", "a.kel", "--keep-broken", "-f", "--output=t"}, Command::unpack, {"a.kel"}, std::string("t"), {}, N, true, true, false, false, false, false, 0},
        AcceptedCase{{"unpack", "-c", "a.kel", "b.kel"}, Command::unpack, {"a.kel", "b.kel"}, {}, {}, N, false, false, true, false, false, false, 0},
        AcceptedCase{{"unpack", "-"}, Command::unpack, {"-"}, {}, {}, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"test", "-p", "a.kel"}, Command::test, {"a.kel"}, {}, {}, T, false, false, false, false, false, false, 0},
        AcceptedCase{{"info", "--json", "a.kel", "b.kel"}, Command::info, {"a.kel", "b.kel"}, {}, {}, N, false, false, false, true, false, false, 0},
        AcceptedCase{{"help", "pack"}, Command::help, {"pack"}, {}, {}, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"--version"}, Command::version, {}, {}, {}, N, false, false, false, false, false, false, 0},
        // Without a file, standard input.
        AcceptedCase{{"pack"}, Command::pack, {"-"}, {}, {}, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"pack", "-s", "1M", "-o", "x.kel"}, Command::pack, {"-"}, std::string("x.kel"), 1048576u, N, false, false, false, false, false, false, 0},
        AcceptedCase{{"pack", "-c", "a"}, Command::pack, {"a"}, {}, {}, N, false, false, true, false, false, false, 0},
        AcceptedCase{{"unpack", "-q"}, Command::unpack, {"-"}, {}, {}, N, false, false, false, false, true, false, 0},
        AcceptedCase{{"test"}, Command::test, {"-"}, {}, {}, N, false, false, false, false, false, false, 0}));

// Covers the two settings that the table above leaves out. -k and --rm set the same flag in
// opposite directions, so "--rm -k" ends as false and "-k --rm" as true; without either, the
// source is kept.
TEST(CommandLine, OutputDirectoryKeepAndRemove) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> output_dir;
        bool remove_source;
    } cases[] = {
        {{"pack", "-C", "out", "a"}, std::string("out"), false},
        {{"pack", "--output-dir=out/sub", "a", "b"}, std::string("out/sub"), false},
        {{"unpack", "-Cout", "a.kel"}, std::string("out"), false},
        {{"pack", "--rm", "a"}, {}, true},
        {{"unpack", "--rm", "-k", "a.kel"}, {}, false},  // the last one wins
        {{"pack", "-k", "--rm", "a"}, {}, true},
        {{"pack", "-k", "a"}, {}, false},
    };
    for (const auto& c : cases) {
        ParseOutcome out = parse_command_line(c.args);
        // The second argument labels a failure, so each row needs at least two arguments.
        ASSERT_EQ(out.error, "") << c.args[1];
        EXPECT_EQ(out.line.output_dir, c.output_dir) << c.args[1];
        EXPECT_EQ(out.line.remove_source, c.remove_source) << c.args[1];
    }
}

struct RefusedCase {
    std::vector<std::string> args;
    // A piece of the message, not all of it, so the wording around it may change. It must not be
    // empty, since an empty text is found in any message, even that of an accepted line.
    std::string error_part;
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// An accepted line fails here without a separate check: its error is empty, and the search for a
// non-empty part then finds nothing.
TEST_P(RefusedCommandLine, NamesTheProblem) {
    ParseOutcome out = parse_command_line(GetParam().args);
    EXPECT_NE(out.error.find(GetParam().error_part), std::string::npos) << "error: " << out.error;
}

// Conflicts are refused whichever option comes first, as the two orders of -p and --password-file
// show. Messages name the option as it was typed, "-s" or "--size". In "-j -1" the "-1" is taken
// as the value and then refused as a number, not read as another option.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(RefusedCase{{}, "no command"}, RefusedCase{{"squash", "a"}, "unknown command 'squash'"},
                      RefusedCase{{"-f", "pack", "a"}, "a command must come first"},
                      RefusedCase{{"info"}, "needs at least one ARCHIVE"},
                      RefusedCase{{"pack", "-", "-"}, "only once"},
                      RefusedCase{{"unpack", "a.kel", "-", "-"}, "only once"},
                      RefusedCase{{"pack", "-c", "a", "b"}, "several FILEs"},
                      RefusedCase{{"pack", "-c", "-s", "1M", "a"}, "-s needs an archive file"},
                      RefusedCase{{"pack", "-C", "d", "-o", "x.kel", "a"}, "-C and -o"},
                      RefusedCase{{"unpack", "-C", "d", "-c", "a.kel"}, "-C and -c"},
                      RefusedCase{{"pack", "-C", "", "a"}, "needs a directory"},
                      RefusedCase{{"pack", "--rm", "-c", "a"}, "exclude each other"},
                      RefusedCase{{"unpack", "--rm", "-c", "a.kel"}, "exclude each other"},
                      RefusedCase{{"test", "--rm", "a.kel"}, "--rm is not used by 'test'"},
                      RefusedCase{{"test", "-C", "d", "a.kel"}, "-C is not used by 'test'"},
                      RefusedCase{{"pack", "-x", "a"}, "unknown option '-x'"},
                      RefusedCase{{"pack", "--frobnicate", "a"}, "unknown option '--frobnicate'"},
                      RefusedCase{{"pack", "a", "-s"}, "-s needs a value"},
                      RefusedCase{{"pack", "a", "--size"}, "--size needs a value"},
                      RefusedCase{{"pack", "--force=yes", "a"}, "takes no value"},
                      RefusedCase{{"pack", "-s", "40", "a"}, "too small"},
                      RefusedCase{{"pack", "-s", "4G", "a"}, "more than the archive format can hold"},
                      RefusedCase{{"pack", "-s", "12x", "a"}, "unknown unit"},
                      RefusedCase{{"pack", "-j", "0", "a"}, "number of jobs"},
                      RefusedCase{{"pack", "-j", "two", "a"}, "number of jobs"},
                      RefusedCase{{"pack", "-j", "-1", "a"}, "number of jobs"},
                      RefusedCase{{"pack", "-p", "--password-file", "f", "a"}, "exclude each other"},
                      RefusedCase{{"pack", "--password-file", "f", "-p", "a"}, "exclude each other"},
                      RefusedCase{{"pack", "-o", "x.kel", "a", "b"}, "-o names one output"},

                      RefusedCase{{"pack", "--keep-broken", "a"}, "--keep-broken is not used by 'pack'"},
                      RefusedCase{{"unpack", "-s", "10k", "a.kel"}, "-s is not used by 'unpack'"},
                      RefusedCase{{"unpack", "-j", "2", "a.kel"}, "-j is not used by 'unpack'"},
                      RefusedCase{{"unpack", "-c", "-o", "t", "a.kel"}, "exclude each other"},
                      RefusedCase{{"unpack", "-c", "--keep-broken", "a.kel"}, "--keep-broken"},
                      RefusedCase{{"test", "-o", "t", "a.kel"}, "-o is not used by 'test'"},
                      RefusedCase{{"test", "-f", "a.kel"}, "-f is not used by 'test'"},
                      RefusedCase{{"info", "-p", "a.kel"}, "-p is not used by 'info'"},
                      RefusedCase{{"info", "-"}, "file name"},
                      RefusedCase{{"unpack", "--json", "a.kel"}, "--json is not used by 'unpack'"}));

// The command stays unpack and only the help flag is set, unlike "help pack", where help is itself
// the command and "pack" its operand.
TEST(CommandLine, HelpAfterACommandNeedsNoOperands) {
    ParseOutcome out = parse_command_line({"unpack", "--help"});
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(out.line.help);
    EXPECT_EQ(out.line.command, Command::unpack);
}

// Sizes and presets.
struct SizeCase {
    const char* text;
    // Empty when the text must be refused.
    std::optional<std::uint32_t> bytes;
};

class VolumeSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VolumeSizes, ParseToBytesOrAreRefused) {
    std::string error;
    auto got = parse_volume_size(GetParam().text, error);
    EXPECT_EQ(got, GetParam().bytes) << GetParam().text;
    // A result and an error message exclude each other: a refusal must explain itself, and a
    // success must leave the text empty.
    EXPECT_EQ(error.empty(), GetParam().bytes.has_value()) << error;
}

// Accepted sizes run from 41 to 4294967294 bytes, checked after rounding down: "40.9" becomes 40
// and is refused, while "3.999999999GiB" is about 4294967294.9 and just fits. A bare letter or
// "iB" counts in powers of 1024 and "B" after the letter in powers of 1000, so "10k" is 10240 but
// "10kB" is 10000. Presets are matched with their case, so "FD1440" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeSizes,
    ::testing::Values(SizeCase{"41", 41u}, SizeCase{"40", {}}, SizeCase{"0", {}}, SizeCase{"1k", 1024u},
                      SizeCase{"1K", 1024u}, SizeCase{"3m", 3145728u}, SizeCase{"3M", 3145728u},
                      SizeCase{"1G", 1073741824u}, SizeCase{"3g", 3221225472u}, SizeCase{"4G", {}},
                      SizeCase{"4294967294", 4294967294u}, SizeCase{"4294967295", {}},
                      SizeCase{"99999999999999999999999", {}}, SizeCase{"", {}}, SizeCase{"k", {}},
                      SizeCase{"-5", {}}, SizeCase{"10 k", {}}, SizeCase{"10kB", 10000u}, SizeCase{"10KB", 10000u},
                      SizeCase{"1.44M", 1509949u}, SizeCase{"1.5M", 1572864u}, SizeCase{"1.5MiB", 1572864u},
                      SizeCase{"10MB", 10000000u}, SizeCase{"10mB", 10000000u}, SizeCase{"10MiB", 10485760u},
                      SizeCase{"2GB", 2000000000u}, SizeCase{"4GB", 4000000000u}, SizeCase{"4.3GB", {}},
                      SizeCase{"3.999999999GiB", 4294967294u}, SizeCase{"1KiB", 1024u}, SizeCase{"1kiB", 1024u},
                      SizeCase{"100B", 100u}, SizeCase{"0.5k", 512u}, SizeCase{"1.3k", 1331u},  // rounded down
                      SizeCase{"41.9", 41u}, SizeCase{"40.9", {}}, SizeCase{"1T", {}}, SizeCase{"1TB", {}},
                      SizeCase{"1.", {}}, SizeCase{".5k", {}}, SizeCase{"1.k", {}}, SizeCase{"1..5k", {}},
                      SizeCase{"1,5M", 1572864u}, SizeCase{"1,,5M", {}}, SizeCase{"1Mb", {}}, SizeCase{"1MIB", {}}, SizeCase{"1kk", {}},
                      SizeCase{"1.000000000000000000001k", 1024u}, SizeCase{"4294967294.9", 4294967294u},
                      SizeCase{"fd360", 362496u}, SizeCase{"fd720", 730112u}, SizeCase{"fd1200", 1213952u},
                      SizeCase{"fd1440", 1457664u}, SizeCase{"fd2880", 2931712u}, SizeCase{"FD1440", {}}));

// What a FAT12 floppy holds once formatted: the sectors left after the boot sector, both FATs
// and the root directory, in whole clusters.
struct FloppyGeometry {
    const char* preset;
    // Sectors are 512 bytes, and sectors_per_fat is the size of one FAT copy, which the test
    // counts twice.
    unsigned sectors, sectors_per_fat, root_entries, sectors_per_cluster;
};

// Derives each preset from the disk layout, so that a mistyped number in the preset table can't be
// confirmed by the same mistake in the size rows above.
TEST(VolumeSizes, FloppyPresetsAreTheDataAreaOfAFormattedDisk) {
    const FloppyGeometry geometries[] = {
        {"fd360", 720, 2, 112, 2},   {"fd720", 1440, 3, 112, 2}, {"fd1200", 2400, 7, 224, 1},
        {"fd1440", 2880, 9, 224, 1}, {"fd2880", 5760, 9, 240, 2},
    };
    for (const auto& g : geometries) {
        // A root entry takes 32 bytes, so 224 entries fill 14 sectors. For fd1440 that leaves 2880
        // - 1 - 18 - 14 = 2847 sectors.
        unsigned data_sectors = g.sectors - 1 - 2 * g.sectors_per_fat - g.root_entries * 32 / 512;
        // The integer division drops a last partial cluster, so the order of division and
        // multiplication matters. For fd1440, with one sector per cluster, 2847 * 512 gives
        // 1457664.
        std::uint32_t expected = data_sectors / g.sectors_per_cluster * g.sectors_per_cluster * 512;
        std::string error;
        EXPECT_EQ(parse_volume_size(g.preset, error), expected) << g.preset;
    }
}

// Names.
TEST(Names, ArchiveAndTargetNames) {
    // The suffix is added to the whole name; the old extension stays, which lets unpacking get the
    // original name back.
    EXPECT_EQ(default_archive_name("dir/report.txt"), "dir/report.txt.kel");
    EXPECT_EQ(default_target_name("dir/report.txt.kel"), std::string("dir/report.txt"));
    // Without the suffix there is nothing to strip, so no target can be derived. The match
    // respects case, as the next line shows.
    EXPECT_EQ(default_target_name("report"), std::nullopt);
    EXPECT_EQ(default_target_name("report.KEL"), std::nullopt);
    // Stripping the suffix here would leave an empty file name, with or without a directory in
    // front.
    EXPECT_EQ(default_target_name(".kel"), std::nullopt);
    EXPECT_EQ(default_target_name("dir/.kel"), std::nullopt);
}

// A usable name has an extension in its last part, so the dot in "dir.d/archive" does not count,
// nor does a leading one as in ".kel". An extension of exactly three digits is refused, while
// "a.01", "a.0001" and "a.1x2" pass.
TEST(Names, ArchiveNamesThatCannotCarryVolumes) {
    const struct {
        const char* name;
        bool usable;
    } cases[] = {{"a.kel", true},        {"dir.d/a.kel", true}, {"a.b.c", true},   {"a", false},
                 {"dir.d/archive", false}, {"a.", false},       {".kel", false},   {"a.001", false},
                 {"a.999", false},       {"a.0001", true},      {"a.01", true},    {"a.1x2", true}};
    // The function returns a problem or nothing, so an empty result means that the name is usable.
    for (const auto& c : cases) EXPECT_EQ(!archive_name_problem(c.name).has_value(), c.usable) << c.name;
}

TEST(Names, DirectoryAndFileParts) {
    // A bare name gives "." and a file in the root gives "/", never an empty text, so the result
    // can be used as a directory path.
    EXPECT_EQ(directory_of("a.kel"), ".");
    EXPECT_EQ(directory_of("/a.kel"), "/");
    EXPECT_EQ(directory_of("x/y/a.kel"), "x/y");
    EXPECT_EQ(file_name_of("x/y/a.kel"), "a.kel");
    EXPECT_EQ(file_name_of("a.kel"), "a.kel");
}

// Gives each test a fresh directory with two separate files, a second name for one of them, and a
// subdirectory for paths that take a detour.
class SameFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to the literal, because mkdtemp writes the final name
        // into it.
        char pattern[] = "/tmp/kelvo-names-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The temporary stream closes at the end of the statement, so the file exists when the
        // hard link to it is made below.
        std::ofstream(dir_ + "/one") << "1";
        std::ofstream(dir_ + "/two") << "2";
        ASSERT_EQ(::link((dir_ + "/one").c_str(), (dir_ + "/hard").c_str()), 0);
        ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
    }
    void TearDown() override {
        // The files go first, because rmdir removes only empty directories.
        for (const char* f : {"/one", "/two", "/hard"}) ::unlink((dir_ + f).c_str());
        ::rmdir((dir_ + "/sub").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(SameFile, ByInodeWhenBothExistAndByPathOtherwise) {
    // Two names without a common spelling, equal only because the hard link shares the inode.
    EXPECT_TRUE(same_file(dir_ + "/one", dir_ + "/hard"));
    EXPECT_TRUE(same_file(dir_ + "/one", dir_ + "/sub/../one"));
    EXPECT_FALSE(same_file(dir_ + "/one", dir_ + "/two"));
    // When just one of the two exists they can't be the same file.
    EXPECT_FALSE(same_file(dir_ + "/one", dir_ + "/none"));
    // Neither file exists, so there is no inode to compare and the paths decide. They are spelled
    // differently, so the ".." must be resolved first; the subdirectory is real, which makes that
    // possible.
    EXPECT_TRUE(same_file(dir_ + "/none", dir_ + "/sub/../none"));
    EXPECT_FALSE(same_file(dir_ + "/none", dir_ + "/other"));
}

}  // namespace
}  // namespace kelvo::tool
