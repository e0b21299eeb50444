// The memory file backend the failure tests stand on: files, the faults it injects (which call,
// which file, which occurrence, of which kind), the call log and the count of open handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_file_backend.h"

namespace {

using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::platform::HFILE;
using kelvo::platform::HFILE_ERROR;
using kelvo::platform::MemoryFileBackend;

// Turns the stored bytes into a string so that they can be compared with literals and a failed
// check prints readable text; zero bytes inside are kept.
std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(MemoryFiles, HoldFilesAndListThemInOrder) {
    MemoryFileBackend m;
    m.put("b", std::string("two"));
    // Put in after "b" on purpose: the list checked below is in name order, so insertion order
    // would not pass.
    m.put("a", std::string("one"));
    EXPECT_TRUE(m.exists("a"));
    EXPECT_FALSE(m.exists("c"));
    EXPECT_EQ(text(m.contents("b")), "two");
    // A missing path gives the same empty result as an empty file, so exists() is what tells the
    // two apart.
    EXPECT_TRUE(m.contents("c").empty());
    EXPECT_EQ(m.paths(), (std::vector<std::string>{"a", "b"}));
    m.remove("a");
    EXPECT_EQ(m.paths(), (std::vector<std::string>{"b"}));
}

TEST(MemoryFiles, ContentsMovedOutLeaveTheFileEmptyAndStillOpen) {
    MemoryFileBackend m;
    m.put("f", std::string("packed"));
    const HFILE h = m.open("f", kelvo::platform::OF_READWRITE);
    ASSERT_NE(h, HFILE_ERROR);
    // Filled beforehand to show that move_contents replaces what the vector holds: the 100 old
    // bytes are gone and just the six of "packed" remain.
    std::vector<std::uint8_t> out(100, 'x');
    m.move_contents("f", out);
    EXPECT_EQ(text(out), "packed");
    EXPECT_TRUE(m.exists("f"));
    EXPECT_TRUE(m.contents("f").empty());
    // The handle writes into the file that stayed, not into the bytes moved out.
    EXPECT_EQ(m.write(h, "ab", 2), 2);
    EXPECT_EQ(text(m.contents("f")), "ab");
    EXPECT_EQ(text(out), "packed");
    EXPECT_EQ(m.close(h), 0);
    // The vector still holds "packed" here, so this shows that a missing path clears it and does
    // not create the file.
    m.move_contents("missing", out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(m.exists("missing"));
}

TEST(MemoryFiles, ReadFromTheStartAndEndWithZero) {
    MemoryFileBackend m;
    m.put("f", std::string("0123456789"));
    // A handle from this mode reads but refuses writes, as the write below shows; the tests that
    // need both use 0x0012.
    HFILE h = m.open("f", 0x0010);
    ASSERT_NE(h, HFILE_ERROR);
    char buf[16];
    EXPECT_EQ(m.read(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Four of the ten bytes are consumed, so a request for 16 gets the 6 that are left. The next
    // read returns 0, which means the end and is distinct from HFILE_ERROR.
    EXPECT_EQ(m.read(h, buf, 16), 6);
    EXPECT_EQ(m.read(h, buf, 16), 0);
    EXPECT_EQ(m.write(h, "x", 1), HFILE_ERROR) << "opened for reading";
    EXPECT_EQ(m.close(h), 0);
    EXPECT_EQ(m.open("missing", 0x0010), HFILE_ERROR);
}

TEST(MemoryFiles, ReadWriteOpenOverwritesInPlace) {
    MemoryFileBackend m;
    m.put("f", std::string("0123456789"));
    HFILE h = m.open("f", 0x0012);
    EXPECT_EQ(m.write(h, "AB", 2), 2);
    EXPECT_EQ(m.close(h), 0);
    // The write starts at offset 0 and covers "01"; opening does not truncate, so the length stays
    // 10.
    EXPECT_EQ(text(m.contents("f")), "AB23456789");
}

TEST(MemoryFiles, CreateMakesOrEmptiesAndWritesAreSeenAtOnce) {
    MemoryFileBackend m;
    m.put("f", std::string("old contents"));
    HFILE h = m.create("f", 0);
    ASSERT_NE(h, HFILE_ERROR);
    // The old bytes go at the create itself, before any write or close.
    EXPECT_TRUE(m.contents("f").empty());
    EXPECT_EQ(m.write(h, "new", 3), 3);
    // Read while the handle is still open: a write needs no close to become visible.
    EXPECT_EQ(text(m.contents("f")), "new");
    EXPECT_EQ(m.close(h), 0);
}

TEST(MemoryFiles, CreateInAMissingDirectoryFails) {
    MemoryFileBackend m;
    // Paths under this prefix cannot be created. Other directories need no setup, as "here/x"
    // shows.
    m.add_missing_directory("gone/");
    EXPECT_EQ(m.create("gone/x", 0), HFILE_ERROR);
    EXPECT_FALSE(m.exists("gone/x"));
    EXPECT_NE(m.create("here/x", 0), HFILE_ERROR);
}

TEST(MemoryFiles, UnknownHandlesFail) {
    MemoryFileBackend m;
    char buf[4];
    EXPECT_EQ(m.read(99, buf, 4), HFILE_ERROR);
    EXPECT_EQ(m.write(99, buf, 4), HFILE_ERROR);
    EXPECT_EQ(m.close(99), HFILE_ERROR);
    EXPECT_EQ(m.close(HFILE_ERROR), HFILE_ERROR);
}

TEST(MemoryFiles, CountOpenHandles) {
    MemoryFileBackend m;
    m.put("f", std::string("x"));
    HFILE a = m.open("f", 0x0010);
    HFILE b = m.create("g", 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(m.open_handles(), 2u);
    m.close(a);
    EXPECT_EQ(m.open_handles(), 1u);
    // With no kind given, the call fails outright. Occurrences are counted per file, so the
    // earlier close of "f" does not use up the first close of "g".
    m.inject(Fault{FileCall::close, "g", 1});
    EXPECT_EQ(m.close(b), HFILE_ERROR);
    EXPECT_EQ(m.open_handles(), 0u) << "a failed close still releases the handle";
    // The fault fires once, so this second failure comes from the handle being gone.
    EXPECT_EQ(m.close(b), HFILE_ERROR);
}

// A call on a handle that was closed before is counted (on a real system the number may name
// another file by then); closing HFILE_ERROR, or a number never handed out, is not.
TEST(MemoryFiles, CountCallsOnClosedHandles) {
    MemoryFileBackend m;
    m.put("f", std::string("xyz"));
    HFILE a = m.open("f", 0x0010);
    HFILE b = m.create("g", 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(m.close(HFILE_ERROR), HFILE_ERROR);
    // The sum lies above both handles, so it is a number this backend has not given out.
    EXPECT_EQ(m.close(a + b + 100), HFILE_ERROR);
    EXPECT_EQ(m.read(a, &byte, 1), 1);
    EXPECT_EQ(m.stale_handle_calls(), 0u);
    m.inject(Fault{FileCall::close, "f", 1});
    EXPECT_EQ(m.close(a), HFILE_ERROR);  // failed, but the handle is gone all the same
    EXPECT_EQ(m.close(a), HFILE_ERROR);
    EXPECT_EQ(m.stale_handle_calls(), 1u);
    EXPECT_EQ(m.read(a, &byte, 1), HFILE_ERROR);
    EXPECT_EQ(m.close(b), 0);
    EXPECT_EQ(m.write(b, &byte, 1), HFILE_ERROR);
    // The three are the second close of a, the read of a and the write to b. The injected close
    // failure is not among them, because a was still open when it was made.
    EXPECT_EQ(m.stale_handle_calls(), 3u);
}

// Each call kind fails at the chosen occurrence on the chosen file, once.
struct FaultCase {
    FileCall call;
    // Counted from 1. It must stay within 1 to 4, because the test runs four rounds and uses nth -
    // 1 as an index into four results.
    unsigned nth;
};

class FailingCalls : public ::testing::TestWithParam<FaultCase> {};

// Each round makes the chosen call once on each file, so the round number is also the occurrence
// number for "f". Exactly one entry in its results may therefore be a failure.
TEST_P(FailingCalls, FailOnlyTheChosenCallOfTheChosenFile) {
    const FaultCase& c = GetParam();
    MemoryFileBackend m;
    m.put("f", std::string(100, 'f'));
    m.put("other", std::string(100, 'o'));
    m.inject(Fault{c.call, "f", c.nth});
    std::vector<std::int32_t> f_results;
    for (unsigned round = 1; round <= 4; ++round) {
        // "other" goes first so that a count shared between files would be caught: the third open
        // overall is that of "other" in round 2, while the third open of "f" comes in round 3.
        for (const std::string name : {"other", "f"}) {
            std::int32_t r = 0;
            char buf[10];
            HFILE h = c.call == FileCall::create ? m.create(name.c_str(), 0) : m.open(name.c_str(), 0x0012);
            if (c.call == FileCall::open || c.call == FileCall::create) r = h;
            // Without a handle there is nothing to read, write or close, so the failure is
            // recorded and the round goes on.
            if (h == HFILE_ERROR) {
                if (name == "f") f_results.push_back(-1);
                continue;
            }
            if (c.call == FileCall::read) r = m.read(h, buf, 10);
            if (c.call == FileCall::write) r = m.write(h, "0123456789", 10);
            // Closed even after a failed read or write, otherwise the count of open handles at the
            // end would not be zero.
            int closed = m.close(h);
            if (c.call == FileCall::close) r = closed;
            if (name == "other") {
                EXPECT_NE(r, HFILE_ERROR) << "round " << round;
            } else {
                // Success is a handle, a byte count or 0 depending on the call, so results are
                // reduced to 1 and -1 to compare alike.
                f_results.push_back(r == HFILE_ERROR ? -1 : 1);
            }
        }
    }
    std::vector<std::int32_t> expected(4, 1);
    // For nth = 3 the expected results are 1, 1, -1, 1.
    expected[c.nth - 1] = -1;
    EXPECT_EQ(f_results, expected);
    EXPECT_EQ(m.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCalls,
                         ::testing::Values(FaultCase{FileCall::open, 1}, FaultCase{FileCall::open, 3},
                                           FaultCase{FileCall::create, 2}, FaultCase{FileCall::read, 1},
                                           FaultCase{FileCall::read, 4}, FaultCase{FileCall::write, 2},
                                           FaultCase{FileCall::close, 1}, FaultCase{FileCall::close, 4}));

TEST(MemoryFiles, OccurrencesCountFromTheFirstCallOnTheFile) {
    MemoryFileBackend m;
    m.put("f", std::string(100, 'f'));
    HFILE h = m.open("f", 0x0010);
    char buf[10];
    EXPECT_EQ(m.read(h, buf, 10), 10);
    m.inject(Fault{FileCall::read, "f", 2});  // the second read of "f" overall: the next one
    EXPECT_EQ(m.read(h, buf, 10), HFILE_ERROR);
    // This is the third read, past the chosen occurrence, so the same handle works again.
    EXPECT_EQ(m.read(h, buf, 10), 10);
    m.clear_faults();
    m.close(h);
}

TEST(MemoryFiles, ShortWriteStoresAndReportsFewerBytes) {
    MemoryFileBackend m;
    HFILE h = m.create("f", 0);
    m.inject(Fault{FileCall::write, "f", 1, FaultKind::short_write, 3});
    EXPECT_EQ(m.write(h, "0123456789", 10), 3);
    EXPECT_EQ(m.write(h, "abc", 3), 3);
    // The position advances by the 3 bytes stored, not the 10 asked for, so "abc" follows "012"
    // with no gap.
    EXPECT_EQ(text(m.contents("f")), "012abc");
    m.close(h);
}

TEST(MemoryFiles, FileThatEndsEarlyDeliversNothingAfterwards) {
    MemoryFileBackend m;
    m.put("f", std::string(100, 'f'));
    HFILE h = m.open("f", 0x0010);
    // The second read stops after 5 bytes although 60 remain. Unlike a failing call, the effect
    // lasts: later reads return 0 while 55 bytes are still unread.
    m.inject(Fault{FileCall::read, "f", 2, FaultKind::ends_early, 5});
    char buf[40];
    EXPECT_EQ(m.read(h, buf, 40), 40);
    EXPECT_EQ(m.read(h, buf, 40), 5);
    EXPECT_EQ(m.read(h, buf, 40), 0);
    EXPECT_EQ(m.read(h, buf, 40), 0);
    m.close(h);
}

TEST(MemoryFiles, FailedWriteStoresNothing) {
    MemoryFileBackend m;
    HFILE h = m.create("f", 0);
    m.inject(Fault{FileCall::write, "f", 1});
    EXPECT_EQ(m.write(h, "0123", 4), HFILE_ERROR);
    EXPECT_TRUE(m.contents("f").empty());
    m.close(h);
}

TEST(MemoryFiles, LogRecordsEveryCallInOrder) {
    MemoryFileBackend m;
    m.put("in", std::string("abcdef"));
    HFILE in = m.open("in", 0x0010);
    HFILE out = m.create("out", 0);
    char buf[8];
    // Asks for 8 bytes of a 6-byte file, so that the log can be seen to keep the requested count
    // and the actual result apart.
    m.read(in, buf, 8);
    m.write(out, buf, 6);
    m.close(in);
    m.close(out);
    m.open("nothing", 0x0010);
    const auto& log = m.calls();
    // An assertion, because the checks below index up to entry 6.
    ASSERT_EQ(log.size(), 7u);
    const FileCall kinds[] = {FileCall::open, FileCall::create, FileCall::read, FileCall::write,
                              FileCall::close, FileCall::close, FileCall::open};
    // Reads, writes and closes receive just a handle, yet their entries carry the path it was
    // opened on.
    const char* paths[] = {"in", "out", "in", "out", "in", "out", "nothing"};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].call, kinds[i]) << i;
        EXPECT_EQ(log[i].path, paths[i]) << i;
    }
    EXPECT_EQ(log[0].result, in);
    EXPECT_EQ(log[2].count, 8u);
    EXPECT_EQ(log[2].result, 6);
    EXPECT_EQ(log[3].count, 6u);
    EXPECT_EQ(log[6].result, HFILE_ERROR);
    m.clear_calls();
    EXPECT_TRUE(m.calls().empty());
}

// The rule every backend keeps: a create never empties what the operation reads, whether it
// holds the file open or has noted it as a later input.
TEST(MemoryFiles, CreateNeverEmptiesAnInput) {
    MemoryFileBackend m;
    m.put("in", std::string("input"));
    m.put("later", std::string("later volume"));
    HFILE in = m.open("in", 0x0020);
    m.note_later_input("later");
    // Noted before the file exists, so it protects nothing and the later create succeeds.
    m.note_later_input("absent");
    EXPECT_EQ(m.create("in", 0), HFILE_ERROR);
    EXPECT_EQ(m.create("later", 0), HFILE_ERROR);
    // The return value alone would not show whether the file was emptied before the create failed,
    // so the bytes are checked too.
    EXPECT_EQ(text(m.contents("in")), "input");
    EXPECT_EQ(text(m.contents("later")), "later volume");
    HFILE absent = m.create("absent", 0);
    EXPECT_NE(absent, HFILE_ERROR) << "a name noted while it reached no file is no input";
    m.close(absent);
    m.close(in);
    // The close lifted the protection of "in" and this lifts that of "later", so both creates
    // below empty their files as usual.
    m.forget_later_inputs();
    for (const char* name : {"in", "later"}) {
        HFILE h = m.create(name, 0);
        EXPECT_NE(h, HFILE_ERROR) << name;
        m.close(h);
        EXPECT_TRUE(m.contents(name).empty()) << name;
    }
}

TEST(MemoryFiles, CreateNewNeverReplaces) {
    MemoryFileBackend m;
    m.put("old", std::string("kept"));
    // Refused merely because the file exists; it is neither open nor noted as an input, where a
    // plain create would empty it.
    EXPECT_EQ(m.create_new("old", 0), HFILE_ERROR);
    EXPECT_EQ(text(m.contents("old")), "kept");
    HFILE h = m.create_new("new", 0);
    ASSERT_NE(h, HFILE_ERROR);
    m.close(h);
    EXPECT_TRUE(m.exists("new"));
}

}  // namespace
