// The exported C functions on real files: results, the one-operation-at-a-time rule, a call
// from inside a prompt, and two threads at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/kelvo.h"
#include "support/operation_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch directory of its own. The process id and the test name are both part
// of the path, so test processes running side by side don't delete or overwrite each other's
// files.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelvo-exports-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again after a run that died before TearDown, so leftovers
        // are cleared first. Otherwise a stale output could upset the checks that a file does not
        // exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The handler's context can be a local of the test body, which is gone by now. Clearing
        // both pointers keeps a later test in this process from prompting through a dead object.
        kelvo_set_prompt_handler(nullptr, nullptr);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the exported functions see the whole file. A failed open or write goes unreported.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as an empty vector, so comparing with non-empty data also
    // proves that the file exists.
    std::vector<std::uint8_t> read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(ExportsTest, PackAndUnpackRealFilesAcrossVolumes) {
    const auto data = kelvo::test::sample_text(100000, 4);
    write_file("src.bin", data);
    int16_t volumes = SPAKUJ(path("src.bin").c_str(), path("a.kel").c_str(), 5000, "pw");
    // More than two means at least a.kel, a.001 and a.002, so the unpack below has to cross volume
    // boundaries.
    ASSERT_GT(volumes, 2);
    EXPECT_TRUE(fs::exists(path("a.001")));
    EXPECT_EQ(ROZPAKUJ(path("a.kel").c_str(), path("back.bin").c_str(), "pw", nullptr, nullptr), volumes);
    EXPECT_EQ(read_file("back.bin"), data);
    // Differs from the real password only in case, so this also pins that passwords are
    // case-sensitive.
    EXPECT_EQ(ROZPAKUJ(path("a.kel").c_str(), path("wrong.bin").c_str(), "PW", nullptr, nullptr), KELVO_WRONG_PASSWORD);
    EXPECT_FALSE(fs::exists(path("wrong.bin")));
}

TEST_F(ExportsTest, ArchiveInAMissingDirectoryGivesMinus2) {
    write_file("src.bin", kelvo::test::sample_text(100));
    EXPECT_EQ(SPAKUJ(path("src.bin").c_str(), path("no/such/dir/a.kel").c_str(), -1, nullptr), KELVO_TARGET_CREATE_ERROR);
    // The directory is fine here and only the source is missing. The check below shows that this
    // failure leaves no empty archive behind.
    EXPECT_EQ(SPAKUJ(path("missing.bin").c_str(), path("a.kel").c_str(), -1, nullptr), KELVO_SOURCE_OPEN_ERROR);
    EXPECT_FALSE(fs::exists(path("a.kel")));
}

// A null path is a file that cannot be opened (-1) or created (-2); a null password is no
// password.  Nothing is created, nothing is touched.
TEST_F(ExportsTest, NullPointersGiveTheDocumentedCodes) {
    const auto data = kelvo::test::sample_text(5000);
    write_file("src.bin", data);
    // Packed with a password so that the null password further down has something to fail against.
    ASSERT_EQ(SPAKUJ(path("src.bin").c_str(), path("a.kel").c_str(), -1, "pw"), 1);
    const auto archive = read_file("a.kel");
    const std::string src = path("src.bin"), a = path("a.kel"), out = path("out.bin");
    EXPECT_EQ(SPAKUJ(nullptr, out.c_str(), -1, nullptr), KELVO_SOURCE_OPEN_ERROR);
    EXPECT_EQ(SPAKUJ(src.c_str(), nullptr, -1, nullptr), KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(ROZPAKUJ(nullptr, out.c_str(), "pw", nullptr, nullptr), KELVO_SOURCE_OPEN_ERROR);
    EXPECT_EQ(ROZPAKUJ(a.c_str(), nullptr, "pw", nullptr, nullptr), KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(ROZPAKUJ(a.c_str(), out.c_str(), nullptr, nullptr, nullptr), KELVO_WRONG_PASSWORD);
    // One check covers the failed calls above that were given this path, whether as archive or as
    // target.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(read_file("a.kel"), archive);
    char message[KELVO_MESSAGE_BUFFER_SIZE];
    EXPECT_EQ(KOMUNIKAT(KELVO_READ_ERROR, nullptr), KOMUNIKAT(KELVO_READ_ERROR, message))
        << "without a buffer the length alone";
    EXPECT_EQ(SPAKUJ(src.c_str(), path("b.kel").c_str(), -1, nullptr), 1);
    EXPECT_EQ(ROZPAKUJ(path("b.kel").c_str(), out.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(read_file("out.bin"), data);
}

// An operation never empties its own input: an archive over its source (by any name of the
// same file, or as one of its further volumes) and a target over the archive or one of its
// volumes are create errors that leave the file as it was.
TEST_F(ExportsTest, AnOutputThatIsItsOwnInputIsACreateErrorAndKeepsTheInput) {
    const auto data = kelvo::test::sample_text(40000, 3);
    write_file("src.bin", data);
    // A hard link is the same file under an unrelated name, so comparing path strings would not
    // detect it.
    ASSERT_EQ(::link(path("src.bin").c_str(), path("linked.kel").c_str()), 0);
    // Volumes run vol.kel, vol.001, vol.002, so the clash comes only at the third one. The same
    // bytes at the same volume size make more than four volumes below, so packing is certain to
    // get that far.
    write_file("vol.002", data);
    ASSERT_GT(SPAKUJ(path("src.bin").c_str(), path("a.kel").c_str(), 1000, nullptr), 4);
    ASSERT_EQ(::link(path("a.003").c_str(), path("a3.link").c_str()), 0);
    struct Case {
        const char* what;
        std::function<int16_t()> call;
        // Name of the file whose bytes must survive. In the hard link cases it is the other name
        // of the file passed as output.
        const char* kept;
    };
    const Case cases[] = {
        {"pack: archive = source", [&] { return SPAKUJ(path("src.bin").c_str(), path("src.bin").c_str(), -1, nullptr); }, "src.bin"},
        {"pack: archive = a hard link of the source",
         [&] { return SPAKUJ(path("src.bin").c_str(), path("linked.kel").c_str(), -1, nullptr); }, "src.bin"},
        {"pack: a further volume = source", [&] { return SPAKUJ(path("vol.002").c_str(), path("vol.kel").c_str(), 1000, nullptr); }, "vol.002"},
        {"unpack: target = archive", [&] { return ROZPAKUJ(path("a.kel").c_str(), path("a.kel").c_str(), nullptr, nullptr, nullptr); }, "a.kel"},
        {"unpack: target = a further volume",
         [&] { return ROZPAKUJ(path("a.kel").c_str(), path("a.002").c_str(), nullptr, nullptr, nullptr); }, "a.002"},
        {"unpack: target = a hard link of a further volume",
         [&] { return ROZPAKUJ(path("a.kel").c_str(), path("a3.link").c_str(), nullptr, nullptr, nullptr); }, "a.003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = read_file(c.kept);
        EXPECT_EQ(c.call(), KELVO_TARGET_CREATE_ERROR);
        EXPECT_EQ(read_file(c.kept), before);
    }
    // The cases share one set of volumes, so a full unpack after the loop shows that the volumes
    // not compared one by one are intact too.
    EXPECT_GT(ROZPAKUJ(path("a.kel").c_str(), path("back.bin").c_str(), nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(read_file("back.bin"), data);
}

// The test fills the three paths by position, so they must stay first and in this order. The
// handler writes the rest.
struct ReentryState {
    std::string source, archive, target;
    int16_t nested_pack = 0, nested_unpack = 0;
    int prompts = 0;
};

// Runs while the outer unpack is still in progress and stores both results for the test to check
// afterwards. Returning cancel is what ends the outer call with KELVO_USER_ABORTED.
int reenter(void* p, kelvo_window, const char*, const char*, unsigned) {
    auto* s = static_cast<ReentryState*>(p);
    ++s->prompts;
    s->nested_pack = SPAKUJ(s->source.c_str(), s->archive.c_str(), -1, nullptr);
    s->nested_unpack = ROZPAKUJ(s->archive.c_str(), s->target.c_str(), nullptr, nullptr, nullptr);
    return KELVO_IDCANCEL;
}

TEST_F(ExportsTest, OperationFromInsideAPromptIsRefusedAndTouchesNothing) {
    write_file("src.bin", kelvo::test::sample_text(30000));
    ASSERT_GT(SPAKUJ(path("src.bin").c_str(), path("a.kel").c_str(), 2000, nullptr), 2);
    // With the second volume gone, the unpack has to stop and prompt, which is how the handler
    // gets called in mid-operation.
    fs::remove(path("a.001"));
    ReentryState state{path("src.bin"), path("nested.kel"), path("nested.out")};
    kelvo_set_prompt_handler(&reenter, &state);
    EXPECT_EQ(ROZPAKUJ(path("a.kel").c_str(), path("out.bin").c_str(), nullptr, "x", nullptr), KELVO_USER_ABORTED);
    EXPECT_EQ(state.prompts, 1);
    EXPECT_EQ(state.nested_pack, KELVO_OTHER_ERROR);
    // The refused pack left no nested.kel, yet the code is not KELVO_SOURCE_OPEN_ERROR: the
    // refusal comes ahead of any complaint about the path.
    EXPECT_EQ(state.nested_unpack, KELVO_OTHER_ERROR);
    EXPECT_FALSE(fs::exists(path("nested.kel")));
    EXPECT_FALSE(fs::exists(path("nested.out")));
}

// Unlike a call from inside a prompt, a call that overlaps one on another thread must succeed. The
// threads share no files, so wrong output would point to state shared between the operations.
TEST_F(ExportsTest, TwoThreadsAtOnceBothSucceedWithCorrectOutput) {
    const auto a = kelvo::test::sample_text(400000, 1);
    const auto b = kelvo::test::sample_noise(300000, 2);
    write_file("a.bin", a);
    write_file("b.bin", b);
    ASSERT_EQ(SPAKUJ(path("b.bin").c_str(), path("b.kel").c_str(), -1, nullptr), 1);
    // Atomic because both threads may increment it.
    std::atomic<int> failures{0};
    auto packer = [&] {
        // Several rounds give the two threads more chances to overlap. Each round writes over the
        // output of the one before.
        for (int i = 0; i < 3; ++i)
            if (SPAKUJ(path("a.bin").c_str(), path("a.kel").c_str(), 50000, nullptr) < 1) ++failures;
    };
    auto unpacker = [&] {
        for (int i = 0; i < 3; ++i)
            if (ROZPAKUJ(path("b.kel").c_str(), path("b.out").c_str(), nullptr, nullptr, nullptr) != 1) ++failures;
    };
    std::thread t1(packer), t2(unpacker);
    // Both threads must be finished before the counter and their output files are read.
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_file("b.out"), b);
    ASSERT_GT(ROZPAKUJ(path("a.kel").c_str(), path("a.out").c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(read_file("a.out"), a);
}

}  // namespace
