// The C++ interface: results, progress, prompts, exclusive creation, output and descriptor
// options, archive information, messages, and calls on several threads at once.
//
// Most cases run the interface's operations on the memory backend, where a file can be
// removed, put back or made to fail at a chosen call; the public functions are run on real
// files in a temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/context.h"
#include "api/cpp_operations.h"
#include "container/archive_header.h"
#include "kelvo/kelvo.hpp"
#include "platform/memory_file_backend.h"

namespace {

// Allocations of a whole context fail while this is set, to reach the interface's own
// out-of-memory path.
std::atomic<bool> g_fail_context_allocation{false};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_fail_context_allocation && size == sizeof(kelvo::engine::Context)) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::platform::MemoryFileBackend;
using kelvo::platform::Platform;

// Text that compresses, with some variety so that every block differs.
std::string sample(std::size_t size, unsigned seed = 1) {
    static const char* const words[] = {"volume ", "archive ", "kelvo ", "packs ", "one ", "file ",
                                        "into ", "floppy ", "disks\n", "header ", "window "};
    std::string out;
    std::uint32_t x = seed * 2654435761u + 12345u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 11];
        if ((x & 0x3F) == 0) out += static_cast<char>('A' + (x >> 8) % 26);
        if ((x >> 4) % 3 == 0) out += std::to_string((x >> 9) % 100000) + " ";
    }
    out.resize(size);
    return out;
}

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An archive packed on the memory backend.
struct MemoryArchive {
    MemoryFileBackend files;
    std::unique_ptr<Platform> platform = std::make_unique<Platform>();
    std::string data;
    kelvo::Result packed;

    MemoryArchive(std::size_t size, std::uint32_t volume_size, const std::string& archive = "a.kel",
                  const std::string& password = "") {
        platform->files = &files;
        data = sample(size);
        files.put("source.txt", data);
        kelvo::Options options;
        options.volume_size = volume_size;
        options.password = password;
        packed = kelvo::engine::run_pack(*platform, "source.txt", archive, options, size);
    }
};

// The fields of a Result on the memory backend's round trip, for several sizes.
struct RoundTripCase {
    std::size_t size;
    std::uint32_t volume_size;
};

class MemoryRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MemoryRoundTrip, ReportsSizesAndVolumesAndRestoresTheData) {
    MemoryArchive a(GetParam().size, GetParam().volume_size);
    ASSERT_TRUE(a.packed.ok()) << a.packed.code;
    EXPECT_EQ(a.packed.plain_size, GetParam().size);
    // Every volume file the result counts is there, and their bytes add up to the stream.
    std::uint64_t total = 0;
    for (int i = 0; i < a.packed.volumes(); ++i) {
        std::string name = i == 0 ? "a.kel" : kelvo::volume_path("a.kel", i);
        ASSERT_TRUE(a.files.exists(name)) << name;
        total += a.files.contents(name).size();
    }
    EXPECT_FALSE(a.files.exists(kelvo::volume_path("a.kel", a.packed.volumes())));
    EXPECT_EQ(total, a.packed.packed_size + 40);

    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "copy.txt", {});
    ASSERT_EQ(r.code, a.packed.code);
    EXPECT_EQ(r.plain_size, a.packed.plain_size);
    EXPECT_EQ(r.packed_size, a.packed.packed_size);
    EXPECT_EQ(as_string(a.files.contents("copy.txt")), a.data);
    EXPECT_EQ(a.files.open_handles(), 0u);
}

constexpr std::uint32_t LIBRARY_DEFAULT = kelvo::LIBRARY_DEFAULT_VOLUME_SIZE;

INSTANTIATE_TEST_SUITE_P(Sizes, MemoryRoundTrip,
                         ::testing::Values(RoundTripCase{0, LIBRARY_DEFAULT}, RoundTripCase{1, kelvo::NO_SPLIT},
                                           RoundTripCase{4095, LIBRARY_DEFAULT}, RoundTripCase{4097, 1000},
                                           RoundTripCase{30000, 1000}, RoundTripCase{30000, 41},
                                           RoundTripCase{70000, kelvo::NO_SPLIT}));

TEST(Options, TheDefaultDoesNotSplitAndRecordsASizeTheUnpackingFollows) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(5000));
    ASSERT_EQ(kelvo::engine::run_pack(platform, "source.txt", "a.kel", {}, 5000).code, 1);
    kelvo::ArchiveInfo info = kelvo::engine::run_read_info(
        files, [&files](const std::string& p) { return std::optional<std::uint64_t>(files.contents(p).size()); }, "a.kel");
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.volume_size, kelvo::NO_SPLIT);
    EXPECT_TRUE(info.complete());
}

// Progress: once per block, never per byte, rising to the total.
struct ProgressLog {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    kelvo::ProgressHandler handler() {
        return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    }
};

void expect_block_progress(const ProgressLog& log, std::uint64_t size) {
    ASSERT_FALSE(log.calls.empty());
    std::uint64_t previous = 0;
    for (const auto& [done, total] : log.calls) {
        EXPECT_GT(done, previous);
        EXPECT_EQ(total, size);
        previous = done;
    }
    EXPECT_EQ(log.calls.back().first, size);
    // Blocks of 4096 bytes at least, apart from the last of each volume or file.
    EXPECT_LE(log.calls.size(), size / 4096 + 2);
}

TEST(Progress, PackAndUnpackReportPerBlockUpToTheTotal) {
    const std::size_t size = 100000;
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(size));
    ProgressLog pack_log;
    kelvo::Options options;
    options.volume_size = 5000;
    options.progress = pack_log.handler();
    ASSERT_TRUE(kelvo::engine::run_pack(platform, "source.txt", "a.kel", options, size).ok());
    expect_block_progress(pack_log, size);

    ProgressLog unpack_log;
    kelvo::Options unpack_options;
    unpack_options.progress = unpack_log.handler();
    ASSERT_TRUE(kelvo::engine::run_unpack(platform, "a.kel", "copy.txt", unpack_options).ok());
    expect_block_progress(unpack_log, size);
    // The platform's observer is the call's only while the call runs.
    EXPECT_EQ(platform.plain_progress.on_transfer, nullptr);
    EXPECT_EQ(platform.files, &files);
}

TEST(Progress, AThrowingCallbackStopsTheReportsButNotTheOperation) {
    MemoryArchive a(50000, kelvo::NO_SPLIT);
    ASSERT_TRUE(a.packed.ok());
    int calls = 0;
    kelvo::Options options;
    options.progress = [&calls](std::uint64_t, std::uint64_t) {
        ++calls;
        throw std::runtime_error("display gone");
    };
    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(as_string(a.files.contents("copy.txt")), a.data);
}

// Prompts for a missing volume.
TEST(Prompt, RetryAfterTheVolumeIsPutBackFinishesTheUnpack) {
    MemoryArchive a(30000, 1000);
    ASSERT_GE(a.packed.volumes(), 4);
    const std::vector<std::uint8_t> saved = a.files.contents("a.002");
    a.files.remove("a.002");
    std::vector<kelvo::PromptRequest> asked;
    kelvo::Options options;
    options.caption = "Restore";
    int owner_token = 0;
    options.owner = &owner_token;
    options.prompt = [&](const kelvo::PromptRequest& request) {
        asked.push_back(request);
        if (asked.size() == 2) a.files.put("a.002", saved);  // the user finds the file at last
        return kelvo::PromptAnswer::retry;
    };
    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_EQ(r.code, a.packed.code);
    EXPECT_EQ(as_string(a.files.contents("copy.txt")), a.data);
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& request : asked) {
        EXPECT_EQ(request.volume_path, "a.002");
        EXPECT_EQ(request.volume_index, 2);
        EXPECT_FALSE(request.disk_prompt);
        EXPECT_EQ(request.style, static_cast<unsigned>(KELVO_MB_RETRYCANCEL | KELVO_MB_ICONEXCLAMATION));
        EXPECT_EQ(request.text, "B\u0142\u0105d przy pr\u00f3bie otwarcia pliku a.002");
        EXPECT_EQ(request.caption, "Restore");
        EXPECT_EQ(request.owner, &owner_token);
    }
}

struct CancelCase {
    const char* name;
    bool throws;  // a handler that throws counts as Cancel
};

class PromptCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(PromptCancel, EndsTheUnpackWithUserAbortedAndNamesTheVolume) {
    MemoryArchive a(30000, 1000);
    a.files.remove("a.003");
    int asked = 0;
    kelvo::Options options;
    bool throws = GetParam().throws;
    options.prompt = [&asked, throws](const kelvo::PromptRequest& request) {
        ++asked;
        EXPECT_EQ(request.caption, "Dekompresja");  // no caption given
        if (throws) throw std::runtime_error("no window");
        return kelvo::PromptAnswer::cancel;
    };
    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_EQ(r.code, KELVO_USER_ABORTED);
    EXPECT_EQ(r.volume_path, "a.003");
    EXPECT_EQ(r.volume_index, 3);
    EXPECT_EQ(asked, 1);
    // The library leaves the target as far as it was written: the data of three volumes.
    ASSERT_TRUE(a.files.exists("copy.txt"));
    std::string partial = as_string(a.files.contents("copy.txt"));
    EXPECT_LT(partial.size(), a.data.size());
    EXPECT_EQ(partial, a.data.substr(0, partial.size()));
    EXPECT_EQ(a.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, PromptCancel,
                         ::testing::Values(CancelCase{"cancel", false}, CancelCase{"throws", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Prompt, ADiskDrivePromptAsksForTheDisk) {
    MemoryArchive a(30000, 1000, "A:\\BACKUP.DAT");
    ASSERT_GE(a.packed.volumes(), 2);
    a.files.remove("A:\\BACKUP.001");
    kelvo::PromptRequest seen;
    kelvo::Options options;
    options.prompt = [&seen](const kelvo::PromptRequest& request) {
        seen = request;
        return kelvo::PromptAnswer::cancel;
    };
    EXPECT_EQ(kelvo::engine::run_unpack(*a.platform, "A:\\BACKUP.DAT", "copy", options).code, KELVO_USER_ABORTED);
    EXPECT_TRUE(seen.disk_prompt);
    EXPECT_EQ(seen.volume_path, "A:\\BACKUP.001");
    EXPECT_EQ(seen.text, "Prosz\u0119 w\u0142o\u017cy\u0107 dysk z plikiem \\BACKUP.001 do stacji A:");
}

// Exclusive creation: an existing file is never emptied without `overwrite`.
struct ExistingCase {
    const char* name;
    bool unpacking;
    const char* existing;  // the file that is already there
};

class ExistingFile : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingFile, IsLeftAsItWasWithoutOverwriteAndReplacedWithIt) {
    const ExistingCase& c = GetParam();
    for (bool overwrite : {false, true}) {
        MemoryArchive a(30000, 1000, "p.kel");  // an archive to unpack
        a.files.put(c.existing, "precious");
        kelvo::Options options;
        options.overwrite = overwrite;
        options.volume_size = 1000;
        kelvo::Result r = c.unpacking ? kelvo::engine::run_unpack(*a.platform, "p.kel", "copy.txt", options)
                                      : kelvo::engine::run_pack(*a.platform, "source.txt", "a.kel", options, 30000);
        if (overwrite) {
            EXPECT_TRUE(r.ok()) << r.code;
            EXPECT_NE(as_string(a.files.contents(c.existing)), "precious");
        } else {
            EXPECT_EQ(r.code, KELVO_TARGET_CREATE_ERROR);
            EXPECT_EQ(as_string(a.files.contents(c.existing)), "precious");
        }
        EXPECT_EQ(a.files.open_handles(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ExistingFile,
                         ::testing::Values(ExistingCase{"archive", false, "a.kel"},
                                           ExistingCase{"further_volume", false, "a.002"},
                                           ExistingCase{"target", true, "copy.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output handler: no target file, the data handed over block by block.
TEST(Output, TheDataGoesToTheHandlerAndNoFileIsCreated) {
    MemoryArchive a(20000, 1000);
    std::string received;
    std::size_t largest = 0;
    kelvo::Options options;
    options.output = [&](const std::uint8_t* data, std::size_t size) {
        received.append(reinterpret_cast<const char*>(data), size);
        largest = std::max(largest, size);
        return true;
    };
    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "unused.txt", options);
    EXPECT_EQ(r.code, a.packed.code);
    EXPECT_EQ(received, a.data);
    EXPECT_LE(largest, 4096u);
    EXPECT_FALSE(a.files.exists("unused.txt"));
}

struct RefusingOutput {
    const char* name;
    bool throws;
};

class OutputRefuses : public ::testing::TestWithParam<RefusingOutput> {};

TEST_P(OutputRefuses, EndsTheUnpackWithAWriteError) {
    MemoryArchive a(20000, kelvo::NO_SPLIT);
    int calls = 0;
    bool throws = GetParam().throws;
    kelvo::Options options;
    options.output = [&calls, throws](const std::uint8_t*, std::size_t) {
        if (++calls < 3) return true;
        if (throws) throw std::runtime_error("disk full");
        return false;
    };
    kelvo::Result r = kelvo::engine::run_unpack(*a.platform, "a.kel", "", options);
    EXPECT_EQ(r.code, KELVO_WRITE_ERROR);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(a.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputRefuses,
                         ::testing::Values(RefusingOutput{"returns_false", false}, RefusingOutput{"throws", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures the result reports with the volume concerned.
struct FailureCase {
    const char* name;
    bool unpacking;
    Fault fault;
    int code;
    const char* volume;
    int volume_index;
};

class ReportedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReportedFailure, GivesTheCodeAndTheVolume) {
    const FailureCase& c = GetParam();
    MemoryArchive a(30000, 1000);
    ASSERT_GE(a.packed.volumes(), 4);
    a.files.inject(c.fault);
    kelvo::Options options;
    options.volume_size = 1000;
    options.overwrite = true;
    kelvo::Result r = c.unpacking ? kelvo::engine::run_unpack(*a.platform, "a.kel", "copy.txt", options)
                                  : kelvo::engine::run_pack(*a.platform, "source.txt", "b.kel", options, 30000);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.volume_path, c.volume);
    EXPECT_EQ(r.volume_index, c.volume_index);
    EXPECT_EQ(r.plain_size, c.unpacking ? a.data.size() : 0u);  // unpacking knows it from the header
    EXPECT_EQ(a.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReportedFailure,
    ::testing::Values(
        FailureCase{"pack_volume_create", false, Fault{FileCall::create, "b.002", 1}, KELVO_TARGET_CREATE_ERROR, "b.002", 2},
        FailureCase{"pack_header_reopen", false, Fault{FileCall::open, "b.kel", 1}, KELVO_TARGET_CREATE_ERROR, "b.kel", 0},
        FailureCase{"unpack_volume_short", true, Fault{FileCall::read, "a.001", 1, FaultKind::ends_early, 100},
                    KELVO_FILE_TOO_SHORT, "a.001", 1},
        FailureCase{"unpack_volume_read", true, Fault{FileCall::read, "a.002", 1}, KELVO_READ_ERROR, "a.002", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Memory, TheMatchFindersMemoryFailingGivesOutOfMemory) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(1000));
    platform.memory.fail_allocation(1);
    kelvo::Result r = kelvo::engine::run_pack(platform, "source.txt", "a.kel", {}, 1000);
    EXPECT_EQ(r.code, KELVO_OUT_OF_MEMORY);
    EXPECT_EQ(platform.memory.blocks_held(), 0u);
    EXPECT_EQ(files.open_handles(), 0u);
}

TEST(Memory, AContextThatCannotBeAllocatedTouchesNoFile) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(1000));
    files.put("a.kel", "old");
    g_fail_context_allocation = true;
    kelvo::Result pack = kelvo::engine::run_pack(platform, "source.txt", "b.kel", {}, 1000);
    kelvo::Result unpack = kelvo::engine::run_unpack(platform, "a.kel", "copy.txt", {});
    g_fail_context_allocation = false;
    EXPECT_EQ(pack.code, KELVO_OUT_OF_MEMORY);
    EXPECT_EQ(unpack.code, KELVO_OUT_OF_MEMORY);
    EXPECT_TRUE(files.calls().empty());
    EXPECT_EQ(files.paths(), (std::vector<std::string>{"a.kel", "source.txt"}));
}

// The volumes an archive needs, by the unpacking's accounting.
TEST(ExpectedVolumes, FollowTheHeadersSizes) {
    using kelvo::engine::expected_volume_sizes;
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(expected_volume_sizes(2500, 1000), (V{1000, 1000, 540}));
    EXPECT_EQ(expected_volume_sizes(960, 1000), (V{1000, 0}));  // ends at a volume's end: one more, empty
    EXPECT_EQ(expected_volume_sizes(959, 1000), (V{999}));
    EXPECT_EQ(expected_volume_sizes(0, 1000), (V{40}));
    EXPECT_EQ(expected_volume_sizes(1, 41), (V{41, 0}));
    EXPECT_EQ(expected_volume_sizes(3, 41), (V{41, 2}));
    EXPECT_EQ(expected_volume_sizes(5000, 0xFFFFFFFFu), (V{5040}));  // the stored default never switches
    EXPECT_EQ(expected_volume_sizes(5000, 40), (V{5040}));
    EXPECT_EQ(expected_volume_sizes(100000, 41).size(), 1000u);  // never past volume 999
    // Sizes of 2 GB and more: the stored default was written in volumes of 2,000,000,000 bytes,
    // and a packed size near 4 GiB plus the header does not fit 32 bits.
    EXPECT_EQ(expected_volume_sizes(2100000000u, 0xFFFFFFFFu), (V{2000000000u, 100000040u}));
    EXPECT_EQ(expected_volume_sizes(1999999960u, 0xFFFFFFFFu), (V{2000000000u, 0}));
    EXPECT_EQ(expected_volume_sizes(0xFFFFFFF0u, 0xFFFFFFFEu), (V{0xFFFFFFFEu, 0x1Au}));
    EXPECT_EQ(expected_volume_sizes(0xFFFFFFF0u, 0x80000000u), (V{0x80000000u, 0x80000000u, 0x18u}));
}

// The volumes read_info lists for an archive of more than 2 GB packed with the library's default
// size: the header alone says so (the volumes themselves need not be there).
TEST(ExpectedVolumes, ReadInfoListsEveryVolumeOfALargeArchive) {
    MemoryFileBackend files;
    const auto header = kelvo::engine::build_archive_header(3000000000u, 2100000000u, 0xFFFFFFFFu, 0, 2, nullptr);
    files.put("big.kel", std::vector<std::uint8_t>(header.bytes, header.bytes + 40));
    kelvo::ArchiveInfo info = kelvo::engine::run_read_info(
        files, [&files](const std::string& p) { return std::optional<std::uint64_t>(files.contents(p).size()); }, "big.kel");
    ASSERT_EQ(info.code, 0);
    ASSERT_EQ(info.volumes.size(), 2u);
    EXPECT_EQ(info.volumes[1].path, "big.001");
    EXPECT_EQ(info.volumes[1].expected_size, 100000040u);
    EXPECT_FALSE(info.volumes[1].present);
}

// Real files through the public functions.
class PublicInterface : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvo-cpp-api-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }
    std::string dir_;
};

TEST_F(PublicInterface, PackInfoAndUnpackOnRealFiles) {
    const std::string data = sample(25000);
    write("in.txt", data);
    kelvo::Options options;
    options.volume_size = 3000;
    options.password = "Tajne";
    kelvo::Result packed = kelvo::pack(path("in.txt"), path("in.kel"), options);
    ASSERT_TRUE(packed.ok()) << packed.code;
    ASSERT_GE(packed.volumes(), 2);

    kelvo::ArchiveInfo info = kelvo::read_info(path("in.kel"));
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.plain_size, data.size());
    EXPECT_EQ(info.packed_size, packed.packed_size);
    EXPECT_EQ(info.volume_size, 3000u);
    EXPECT_EQ(info.volume_count, packed.volumes());
    EXPECT_TRUE(info.has_password);
    EXPECT_TRUE(info.complete());
    ASSERT_EQ(static_cast<int>(info.volumes.size()), packed.volumes());
    for (const auto& v : info.volumes) {
        EXPECT_TRUE(v.present);
        EXPECT_EQ(v.size, v.expected_size) << v.path;
    }
    EXPECT_EQ(info.volumes[1].path, path("in.001"));

    kelvo::Options wrong;
    wrong.password = "tajne";
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("out.txt"), wrong).code, KELVO_WRONG_PASSWORD);
    EXPECT_FALSE(exists("out.txt"));
    kelvo::Options right;
    right.password = "Tajne";
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("out.txt"), right).code, packed.code);
    EXPECT_EQ(read("out.txt"), data);
    // A second unpack over it is refused by default and leaves it alone.
    write("out.txt", "mine");
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("out.txt"), right).code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(read("out.txt"), "mine");
}

// With overwrite, the C++ interface still never empties an input of the same call.
TEST_F(PublicInterface, AnOutputOverItsOwnInputIsACreateErrorEvenWithOverwrite) {
    const std::string data = sample(30000);
    write("in.txt", data);
    kelvo::Options options;
    options.volume_size = 3000;
    options.overwrite = true;
    ASSERT_GE(kelvo::pack(path("in.txt"), path("in.kel"), options).volumes(), 3);
    ASSERT_EQ(::link(path("in.txt").c_str(), path("same.kel").c_str()), 0);
    const std::string volume2 = read("in.002");
    EXPECT_EQ(kelvo::pack(path("in.txt"), path("same.kel"), options).code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("in.002"), options).code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(read("in.txt"), data);
    EXPECT_EQ(read("in.002"), volume2);
    EXPECT_TRUE(kelvo::unpack(path("in.kel"), path("out.txt"), options).ok());
    EXPECT_EQ(read("out.txt"), data);
}

TEST_F(PublicInterface, ReadInfoOnDamagedAndIncompleteArchives) {
    write("in.txt", sample(20000));
    kelvo::Options options;
    options.volume_size = 2000;
    kelvo::Result packed = kelvo::pack(path("in.txt"), path("in.kel"), options);
    ASSERT_GE(packed.volumes(), 3);
    const std::string good = read("in.kel");

    EXPECT_EQ(kelvo::read_info(path("none.kel")).code, KELVO_SOURCE_OPEN_ERROR);
    write("short.kel", good.substr(0, 39));
    EXPECT_EQ(kelvo::read_info(path("short.kel")).code, KELVO_READ_ERROR);
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    write("magic.kel", bad_magic);
    EXPECT_EQ(kelvo::read_info(path("magic.kel")).code, KELVO_UNKNOWN_FORMAT);
    std::string bad_sum = good;
    bad_sum[5] ^= 1;
    write("sum.kel", bad_sum);
    EXPECT_EQ(kelvo::read_info(path("sum.kel")).code, KELVO_HEADER_CHECKSUM);

    // Volume 1 missing, volume 2 cut short.
    ASSERT_EQ(::unlink(path("in.001").c_str()), 0);
    std::string second = read("in.002");
    write("in.002", second.substr(0, second.size() / 2));
    kelvo::ArchiveInfo info = kelvo::read_info(path("in.kel"));
    ASSERT_EQ(info.code, 0);
    EXPECT_FALSE(info.complete());
    ASSERT_EQ(static_cast<int>(info.volumes.size()), packed.volumes());
    EXPECT_TRUE(info.volumes[0].present);
    EXPECT_FALSE(info.volumes[1].present);
    EXPECT_TRUE(info.volumes[2].present);
    EXPECT_EQ(info.volumes[2].size, second.size() / 2);
    EXPECT_EQ(info.volumes[2].expected_size, second.size());
}

TEST_F(PublicInterface, VolumeZeroFromADescriptor) {
    const std::string data = sample(40000);
    write("in.txt", data);
    ASSERT_TRUE(kelvo::pack(path("in.txt"), path("one.kel")).ok());
    kelvo::Options split;
    split.volume_size = 5000;
    ASSERT_GE(kelvo::pack(path("in.txt"), path("many.kel"), split).volumes(), 2);

    for (const char* name : {"one.kel", "many.kel"}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string bytes = read(name);
        std::thread feeder([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(fds[1], bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1000));
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        std::string received;
        std::vector<std::string> asked;
        kelvo::Options options;
        options.archive_fd = fds[0];
        options.output = [&](const std::uint8_t* p, std::size_t n) {
            received.append(reinterpret_cast<const char*>(p), n);
            return true;
        };
        options.prompt = [&asked](const kelvo::PromptRequest& request) {
            asked.push_back(request.volume_path);
            return kelvo::PromptAnswer::cancel;
        };
        kelvo::Result r = kelvo::unpack("-", "", options);
        // Whatever the feeder still has to write goes nowhere once the unpack stops reading.
        ::close(fds[0]);
        feeder.join();
        if (std::string(name) == "one.kel") {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(received, data);
            EXPECT_TRUE(asked.empty());
        } else {
            // The further volumes cannot be found by the name of a descriptor.
            EXPECT_EQ(r.code, KELVO_USER_ABORTED);
            EXPECT_EQ(asked.size(), 1u);
        }
    }
}

// "f3" and the like (built in steps: GCC 12 warns falsely about "f" + std::to_string(i)).
std::string numbered(const char* prefix, int i, const char* suffix = "") {
    std::string s = prefix;
    s += std::to_string(i);
    s += suffix;
    return s;
}

TEST_F(PublicInterface, CallsOnSeveralThreadsRunAtOnce) {
    const int count = 6;
    std::vector<std::string> data(count);
    for (int i = 0; i < count; ++i) {
        data[i] = sample(30000 + 1000 * i, static_cast<unsigned>(i + 3));
        write(numbered("f", i), data[i]);
    }
    std::vector<int> packed(count), unpacked(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            kelvo::Options options;
            options.volume_size = 4000 + 500 * i;
            options.password = numbered("p", i);
            packed[i] = kelvo::pack(path(numbered("f", i)), path(numbered("f", i, ".kel")), options).code;
            unpacked[i] = kelvo::unpack(path(numbered("f", i, ".kel")), path(numbered("g", i)), options).code;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_GT(packed[i], 1);
        EXPECT_EQ(unpacked[i], packed[i]);
        EXPECT_EQ(read(numbered("g", i)), data[i]);
    }
}

TEST(Messages, AreTheLibrarysTextInUtf8) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {3, "Wszystko w porz\u0105dku."},
        {0, "Wszystko w porz\u0105dku."},
        {-1, "K\u0142opoty z otwarciem pliku \u017ar\u00f3d\u0142owego"},
        {-2, "K\u0142opoty ze stworzeniem pliku docelowego"},
        {-3, "B\u0142\u0105d odczytu"},
        {-4, "B\u0142\u0105d zapisu"},
        {-5, "B\u0142\u0105d CRC"},
        {-6, "Plik uszkodzony"},
        {-7, "Z\u0142a suma kontrolna nag\u0142\u00f3wka"},
        {-8, "Nieznany format pliku"},
        {-9, "Brak pami\u0119ci"},
        {-10, "K\u0142opoty z zamkni\u0119ciem pliku"},
        {-11, "Plik za kr\u00f3tki"},
        {-12, "Niepoprawne has\u0142o"},
        {-13, "U\u017cytkownik przerwa\u0142 rozpakowywanie"},
        {-14, "Inny b\u0142\u0105d"},
        {-15, "Inny b\u0142\u0105d"},
        {-32768, "Inny b\u0142\u0105d"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::message(c.code), c.text) << c.code;
}

TEST(VolumePath, NamesVolumesAfterTheArchive) {
    EXPECT_EQ(kelvo::volume_path("dir/a.kel", 0), "dir/a.kel");
    EXPECT_EQ(kelvo::volume_path("dir/a.kel", 1), "dir/a.001");
    EXPECT_EQ(kelvo::volume_path("dir/a.kel", 999), "dir/a.999");
    EXPECT_EQ(kelvo::volume_path("dir/a.kel", 1000), "");
    EXPECT_EQ(kelvo::volume_path("dir/a.kel", -1), "");
}

TEST(Passwords, StorableOnesAreThoseWithoutTheKeysControlCharacters) {
    EXPECT_TRUE(kelvo::password_is_storable(""));
    EXPECT_TRUE(kelvo::password_is_storable("Tajne has\xB3o"));
    bool some_control_character_refused = false;
    for (char c = 1; c < 32; ++c)
        if (!kelvo::password_is_storable(std::string(1, c))) some_control_character_refused = true;
    EXPECT_TRUE(some_control_character_refused);
}

}  // namespace
