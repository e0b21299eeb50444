// The C++ interface's operations on files, run on the memory backend: results, progress,
// prompts, exclusive creation, every failure of a file call with its reason and what it leaves
// behind, cancelling, archive information, and the public functions on real files.
//
// The operations run on the memory backend, where a file can be removed, put back or made to
// fail at a chosen call; memory and callback endpoints are tested through the public header
// alone (tests/public/).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <latch>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/context.h"
#include "api/cpp_operations.h"
#include "api/operations.h"
#include "platform/worker_pool.h"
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

std::error_code system_error(int e) { return {e, std::system_category()}; }

kelvo::Result pack_files(Platform& platform, const std::string& source, const std::string& archive,
                         const kelvo::PackOptions& options = {}) {
    auto* files = static_cast<MemoryFileBackend*>(platform.files);
    auto size_of = [files](const std::string& p) -> std::optional<std::uint64_t> {
        if (!files->exists(p)) return std::nullopt;
        return files->contents(p).size();
    };
    return kelvo::engine::run_pack(platform, kelvo::PlainSource::from_file(source), kelvo::ArchiveSink::to_files(archive),
                                   options, size_of);
}

kelvo::Result unpack_files(Platform& platform, const std::string& archive, const std::string& target,
                           const kelvo::UnpackOptions& options = {}) {
    return kelvo::engine::run_unpack(platform, kelvo::ArchiveSource::from_files(archive), kelvo::PlainSink::to_file(target),
                                     options);
}

kelvo::ArchiveInfo info_of(MemoryFileBackend& files, const std::string& archive) {
    return kelvo::engine::run_read_info(
        files, [&files](const std::string& p) { return std::optional<std::uint64_t>(files.contents(p).size()); },
        kelvo::ArchiveSource::from_files(archive));
}

// An archive packed on the memory backend.
struct MemoryArchive {
    MemoryFileBackend files;
    std::unique_ptr<Platform> platform = std::make_unique<Platform>();
    std::string data;
    kelvo::Result packed;

    MemoryArchive(std::size_t size, std::uint64_t volume_size, const std::string& archive = "a.kel",
                  const std::string& password = "") {
        platform->files = &files;
        data = sample(size);
        files.put("source.txt", data);
        kelvo::PackOptions options;
        options.volume_size = volume_size;
        options.password = password;
        packed = pack_files(*platform, "source.txt", archive, options);
    }
};

// The fields of a Result on the memory backend's round trip, for several sizes.
struct RoundTripCase {
    std::size_t size;
    std::uint64_t volume_size;
};

class MemoryRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(MemoryRoundTrip, ReportsSizesAndVolumesAndRestoresTheData) {
    MemoryArchive a(GetParam().size, GetParam().volume_size);
    ASSERT_TRUE(a.packed.ok()) << a.packed.code;
    EXPECT_EQ(a.packed.plain_size, GetParam().size);
    EXPECT_FALSE(a.packed.error);
    // Every volume file the result counts is there, and their bytes add up to the stream.
    std::uint64_t total = 0;
    for (int i = 0; i < a.packed.volumes(); ++i) {
        std::string name = i == 0 ? "a.kel" : kelvo::volume_path("a.kel", i);
        ASSERT_TRUE(a.files.exists(name)) << name;
        total += a.files.contents(name).size();
    }
    EXPECT_FALSE(a.files.exists(kelvo::volume_path("a.kel", a.packed.volumes())));
    EXPECT_EQ(total, a.packed.packed_size + 40);

    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt");
    ASSERT_EQ(r.code, a.packed.code);
    EXPECT_EQ(r.plain_size, a.packed.plain_size);
    EXPECT_EQ(r.packed_size, a.packed.packed_size);
    EXPECT_EQ(as_string(a.files.contents("copy.txt")), a.data);
    EXPECT_EQ(a.files.open_handles(), 0u);
}

constexpr std::uint64_t LIBRARY_DEFAULT = kelvo::LIBRARY_DEFAULT_VOLUME_SIZE;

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
    ASSERT_EQ(pack_files(platform, "source.txt", "a.kel").code, 1);
    kelvo::ArchiveInfo info = info_of(files, "a.kel");
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.volume_size, kelvo::NO_SPLIT);
    EXPECT_TRUE(info.complete());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Options, TheFirstVersionsOptionsConvertToBothDirections) {
    kelvo::Options old;
    old.volume_size = 5000;
    old.password = "Tajne";
    old.caption = "Restore";
    int owner = 0;
    old.owner = &owner;
    old.overwrite = true;
    old.archive_fd = 7;
    int reports = 0;
    old.progress = [&reports](std::uint64_t, std::uint64_t) { ++reports; };  // returns nothing
    old.output = [](const std::uint8_t*, std::size_t) { return true; };
    const kelvo::PackOptions pack = old;
    EXPECT_EQ(pack.volume_size, 5000u);
    EXPECT_EQ(pack.password, "Tajne");
    EXPECT_TRUE(pack.overwrite);
    EXPECT_FALSE(pack.keep_partial);
    ASSERT_TRUE(pack.progress);
    EXPECT_TRUE(pack.progress(1, 2));  // a handler without a result never cancels
    const kelvo::UnpackOptions unpack = old;
    EXPECT_EQ(unpack.password, "Tajne");
    EXPECT_EQ(unpack.caption, "Restore");
    EXPECT_EQ(unpack.owner, &owner);
    EXPECT_TRUE(unpack.overwrite);
    EXPECT_EQ(unpack.archive_fd, 7);
    EXPECT_TRUE(unpack.output);
    EXPECT_TRUE(unpack.progress(1, 2));
    EXPECT_EQ(reports, 2);
    // The default of the first versions did not split either.
    EXPECT_EQ(kelvo::PackOptions(kelvo::Options{}).volume_size, kelvo::NO_SPLIT);
}
#pragma GCC diagnostic pop

TEST(Options, ProgressHandlersOfEveryShape) {
    kelvo::ProgressHandler none;
    EXPECT_FALSE(none);
    kelvo::ProgressHandler null_pointer = static_cast<bool (*)(std::uint64_t, std::uint64_t)>(nullptr);
    EXPECT_FALSE(null_pointer);
    kelvo::ProgressHandler empty_function = std::function<void(std::uint64_t, std::uint64_t)>();
    EXPECT_FALSE(empty_function);
    kelvo::ProgressHandler stops = [](std::uint64_t done, std::uint64_t) { return done < 10; };
    EXPECT_TRUE(stops(5, 0));
    EXPECT_FALSE(stops(10, 0));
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
    kelvo::PackOptions options;
    options.volume_size = 5000;
    options.progress = pack_log.handler();
    ASSERT_TRUE(pack_files(platform, "source.txt", "a.kel", options).ok());
    expect_block_progress(pack_log, size);

    ProgressLog unpack_log;
    kelvo::UnpackOptions unpack_options;
    unpack_options.progress = unpack_log.handler();
    ASSERT_TRUE(unpack_files(platform, "a.kel", "copy.txt", unpack_options).ok());
    expect_block_progress(unpack_log, size);
    // The platform's observer is the call's only while the call runs.
    EXPECT_EQ(platform.plain_progress.on_transfer, nullptr);
    EXPECT_EQ(platform.files, &files);
}

TEST(Progress, AThrowingCallbackStopsTheReportsButNotTheOperation) {
    MemoryArchive a(50000, kelvo::NO_SPLIT);
    ASSERT_TRUE(a.packed.ok());
    int calls = 0;
    kelvo::UnpackOptions options;
    options.progress = [&calls](std::uint64_t, std::uint64_t) {
        ++calls;
        throw std::runtime_error("display gone");
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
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
    kelvo::UnpackOptions options;
    options.caption = "Restore";
    int owner_token = 0;
    options.owner = &owner_token;
    options.prompt = [&](const kelvo::PromptRequest& request) {
        asked.push_back(request);
        if (asked.size() == 2) a.files.put("a.002", saved);  // the user finds the file at last
        return kelvo::PromptAnswer::retry;
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_EQ(r.code, a.packed.code);
    EXPECT_FALSE(r.error) << r.error.message();  // the open that failed before the retry is forgotten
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
    bool throws;        // a handler that throws counts as Cancel
    bool keep_partial;  // the partial target is kept only when asked for
};

class PromptCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(PromptCancel, EndsTheUnpackWithUserAbortedAndNamesTheVolume) {
    MemoryArchive a(30000, 1000);
    a.files.remove("a.003");
    int asked = 0;
    kelvo::UnpackOptions options;
    options.keep_partial = GetParam().keep_partial;
    bool throws = GetParam().throws;
    options.prompt = [&asked, throws](const kelvo::PromptRequest& request) {
        ++asked;
        EXPECT_EQ(request.caption, "Dekompresja");  // no caption given
        if (throws) throw std::runtime_error("no window");
        return kelvo::PromptAnswer::cancel;
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_EQ(r.code, KELVO_USER_ABORTED);
    EXPECT_FALSE(r.cancelled());
    EXPECT_EQ(r.error, system_error(ENOENT));
    EXPECT_EQ(r.path, "a.003");
    EXPECT_EQ(r.volume_path, "a.003");
    EXPECT_EQ(r.volume_index, 3);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(a.files.open_handles(), 0u);
    if (!GetParam().keep_partial) {
        EXPECT_FALSE(a.files.exists("copy.txt"));
        return;
    }
    // The target as far as it was written: the data of three volumes.
    ASSERT_TRUE(a.files.exists("copy.txt"));
    std::string partial = as_string(a.files.contents("copy.txt"));
    EXPECT_LT(partial.size(), a.data.size());
    EXPECT_EQ(partial, a.data.substr(0, partial.size()));
}

INSTANTIATE_TEST_SUITE_P(Answers, PromptCancel,
                         ::testing::Values(CancelCase{"cancel", false, false}, CancelCase{"throws", true, false},
                                           CancelCase{"cancel_keeping_the_target", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Prompt, ADiskDrivePromptAsksForTheDisk) {
    MemoryArchive a(30000, 1000, "A:\\BACKUP.DAT");
    ASSERT_GE(a.packed.volumes(), 2);
    a.files.remove("A:\\BACKUP.001");
    kelvo::PromptRequest seen;
    kelvo::UnpackOptions options;
    options.prompt = [&seen](const kelvo::PromptRequest& request) {
        seen = request;
        return kelvo::PromptAnswer::cancel;
    };
    EXPECT_EQ(unpack_files(*a.platform, "A:\\BACKUP.DAT", "copy", options).code, KELVO_USER_ABORTED);
    EXPECT_TRUE(seen.disk_prompt);
    EXPECT_EQ(seen.volume_path, "A:\\BACKUP.001");
    EXPECT_EQ(seen.text, "Prosz\u0119 w\u0142o\u017cy\u0107 dysk z plikiem \\BACKUP.001 do stacji A:");
}

// Exclusive creation: an existing file is never emptied without `overwrite`, and a failure
// removes only the files the call created.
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
        kelvo::PackOptions pack_options;
        pack_options.overwrite = overwrite;
        pack_options.volume_size = 1000;
        kelvo::UnpackOptions unpack_options;
        unpack_options.overwrite = overwrite;
        kelvo::Result r = c.unpacking ? unpack_files(*a.platform, "p.kel", "copy.txt", unpack_options)
                                      : pack_files(*a.platform, "source.txt", "a.kel", pack_options);
        if (overwrite) {
            EXPECT_TRUE(r.ok()) << r.code;
            EXPECT_NE(as_string(a.files.contents(c.existing)), "precious");
        } else {
            EXPECT_EQ(r.code, KELVO_TARGET_CREATE_ERROR);
            EXPECT_EQ(r.error, system_error(EEXIST));
            EXPECT_EQ(r.path, c.existing);
            EXPECT_EQ(as_string(a.files.contents(c.existing)), "precious");
            // What the pack created before it met the existing volume is gone again.
            if (!c.unpacking) {
                EXPECT_FALSE(a.files.exists(std::string(c.existing) == "a.kel" ? "a.001" : "a.kel"));
            }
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
    MemoryArchive a(150000, 30000);
    std::string received;
    std::size_t largest = 0;
    kelvo::UnpackOptions options;
    options.output = [&](const std::uint8_t* data, std::size_t size) {
        received.append(reinterpret_cast<const char*>(data), size);
        largest = std::max(largest, size);
        return true;
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "unused.txt", options);
    EXPECT_EQ(r.code, a.packed.code);
    EXPECT_EQ(received, a.data);
    EXPECT_LE(largest, 65536u);
    EXPECT_FALSE(a.files.exists("unused.txt"));
}

struct RefusingOutput {
    const char* name;
    int how;  // 0 returns false, 1 throws, 2 throws std::system_error
};

class OutputRefuses : public ::testing::TestWithParam<RefusingOutput> {};

TEST_P(OutputRefuses, EndsTheUnpackWithAWriteError) {
    MemoryArchive a(150000, kelvo::NO_SPLIT);  // three blocks
    int calls = 0;
    int how = GetParam().how;
    kelvo::UnpackOptions options;
    options.output = [&calls, how](const std::uint8_t*, std::size_t) {
        if (++calls < 3) return true;
        if (how == 1) throw std::runtime_error("disk full");
        if (how == 2) throw std::system_error(EPIPE, std::system_category());
        return false;
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "", options);
    EXPECT_EQ(r.code, KELVO_WRITE_ERROR);
    EXPECT_EQ(r.error, how == 2 ? system_error(EPIPE) : std::error_code());
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(a.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputRefuses,
                         ::testing::Values(RefusingOutput{"returns_false", 0}, RefusingOutput{"throws", 1},
                                           RefusingOutput{"throws_system_error", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file call of a pack and an unpack of several volumes failing: the code, the reason, the
// file, and what is left (nothing of the call's own, unless kept).
struct FailureCase {
    const char* name;
    bool unpacking;
    Fault fault;  // "LAST" in the path stands for the last volume
    int code;
    int error;            // errno of the failed call; 0: none
    const char* path;     // the file of the failed call
    const char* volume;   // Result::volume_path
};

constexpr int ARCHIVE_VOLUMES = 3;  // of the 9000 bytes below, in volumes of 1000

class ReportedFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    static std::string resolve(std::string path, const char* archive) {
        if (path == "LAST") return kelvo::volume_path(archive, ARCHIVE_VOLUMES - 1);
        return path;
    }
};

TEST_P(ReportedFailure, GivesTheCodeTheReasonAndRemovesWhatItWrote) {
    const FailureCase& c = GetParam();
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping the partial output" : "removing the partial output");
        MemoryArchive a(9000, 1000);
        ASSERT_EQ(a.packed.volumes(), ARCHIVE_VOLUMES);
        const std::vector<std::string> before = a.files.paths();
        Fault fault = c.fault;
        fault.path = resolve(fault.path, c.unpacking ? "a.kel" : "b.kel");
        a.files.reset_call_counts();
        a.files.inject(fault);
        kelvo::Result r;
        if (c.unpacking) {
            kelvo::UnpackOptions options;
            options.keep_partial = keep;
            r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
        } else {
            kelvo::PackOptions options;
            options.volume_size = 1000;
            options.keep_partial = keep;
            r = pack_files(*a.platform, "source.txt", "b.kel", options);
        }
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error, c.error != 0 ? system_error(c.error) : std::error_code()) << r.error.message();
        EXPECT_EQ(r.path, resolve(c.path, c.unpacking ? "a.kel" : "b.kel"));
        EXPECT_EQ(r.volume_path, resolve(c.volume, c.unpacking ? "a.kel" : "b.kel"));
        // An unpack knows the sizes once it has read the header; a failed pack reports none.
        const bool header_read = c.unpacking && !(fault.path == "a.kel" && (fault.call == FileCall::open || fault.call == FileCall::read));
        EXPECT_EQ(r.plain_size, header_read ? a.data.size() : 0u);
        EXPECT_EQ(a.files.open_handles(), 0u);
        EXPECT_EQ(a.files.stale_handle_calls(), 0u);
        // The archive and the source are never touched; the call's own files are gone unless kept.
        for (const std::string& p : before) EXPECT_TRUE(a.files.exists(p)) << p;
        std::vector<std::string> added;
        for (const std::string& p : a.files.paths())
            if (std::find(before.begin(), before.end(), p) == before.end()) added.push_back(p);
        if (!keep) {
            EXPECT_TRUE(added.empty()) << added.front();
        } else if (c.unpacking) {
            // A target is kept when it was created; what it holds is the start of the data.
            if (a.files.exists("copy.txt")) {
                std::string partial = as_string(a.files.contents("copy.txt"));
                EXPECT_EQ(partial, a.data.substr(0, partial.size()));
            }
        } else if (!added.empty()) {
            // Volume 0 keeps its placeholder in place of a header, unless the failure came after
            // the header (its close) or before the placeholder.
            std::vector<std::uint8_t> first = a.files.contents("b.kel");
            if (first.size() >= 40 && std::string(c.name) != "pack_header_close") {
                EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 40), std::vector<std::uint8_t>(40, 0));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReportedFailure,
    ::testing::Values(
        FailureCase{"pack_source_open", false, Fault{FileCall::open, "source.txt", 1, FaultKind::fail, 0, EACCES},
                    KELVO_SOURCE_OPEN_ERROR, EACCES, "source.txt", ""},
        FailureCase{"pack_first_volume_create", false, Fault{FileCall::create, "b.kel", 1, FaultKind::fail, 0, EROFS},
                    KELVO_TARGET_CREATE_ERROR, EROFS, "b.kel", "b.kel"},
        FailureCase{"pack_placeholder_write", false, Fault{FileCall::write, "b.kel", 1, FaultKind::fail, 0, ENOSPC},
                    KELVO_WRITE_ERROR, ENOSPC, "b.kel", "b.kel"},
        FailureCase{"pack_source_read", false, Fault{FileCall::read, "source.txt", 2}, KELVO_READ_ERROR, EIO,
                    "source.txt", "b.kel"},
        FailureCase{"pack_volume_write", false, Fault{FileCall::write, "b.001", 1, FaultKind::fail, 0, ENOSPC},
                    KELVO_WRITE_ERROR, ENOSPC, "b.001", "b.002"},  // written as b.002 is named
        FailureCase{"pack_volume_switch_close", false, Fault{FileCall::close, "b.001", 1}, KELVO_CLOSE_ERROR, EIO,
                    "b.001", "b.001"},
        FailureCase{"pack_volume_create", false, Fault{FileCall::create, "b.002", 1, FaultKind::fail, 0, EDQUOT},
                    KELVO_TARGET_CREATE_ERROR, EDQUOT, "b.002", "b.002"},
        FailureCase{"pack_source_close", false, Fault{FileCall::close, "source.txt", 1}, KELVO_CLOSE_ERROR, EIO,
                    "source.txt", "LAST"},
        FailureCase{"pack_last_volume_close", false, Fault{FileCall::close, "LAST", 1}, KELVO_CLOSE_ERROR, EIO, "LAST",
                    "LAST"},
        FailureCase{"pack_header_reopen", false, Fault{FileCall::open, "b.kel", 1, FaultKind::fail, 0, EACCES},
                    KELVO_TARGET_CREATE_ERROR, EACCES, "b.kel", "b.kel"},
        // Volume 0 takes three writes: the placeholder, its packed bytes, the header.
        FailureCase{"pack_header_write", false, Fault{FileCall::write, "b.kel", 3, FaultKind::fail, 0, ENOSPC},
                    KELVO_WRITE_ERROR, ENOSPC, "b.kel", "b.kel"},
        FailureCase{"pack_header_close", false, Fault{FileCall::close, "b.kel", 2}, KELVO_CLOSE_ERROR, EIO, "b.kel",
                    "b.kel"},
        FailureCase{"unpack_first_volume_open", true, Fault{FileCall::open, "a.kel", 1, FaultKind::fail, 0, EACCES},
                    KELVO_SOURCE_OPEN_ERROR, EACCES, "a.kel", "a.kel"},
        FailureCase{"unpack_header_read", true, Fault{FileCall::read, "a.kel", 1}, KELVO_READ_ERROR, EIO, "a.kel",
                    "a.kel"},
        FailureCase{"unpack_header_short", true, Fault{FileCall::read, "a.kel", 1, FaultKind::ends_early, 20},
                    KELVO_READ_ERROR, 0, "", "a.kel"},
        FailureCase{"unpack_target_create", true, Fault{FileCall::create, "copy.txt", 1, FaultKind::fail, 0, ENOENT},
                    KELVO_TARGET_CREATE_ERROR, ENOENT, "copy.txt", "a.kel"},
        FailureCase{"unpack_volume_short", true, Fault{FileCall::read, "a.001", 1, FaultKind::ends_early, 100},
                    KELVO_FILE_TOO_SHORT, 0, "", "a.001"},
        FailureCase{"unpack_volume_read", true, Fault{FileCall::read, "a.002", 1}, KELVO_READ_ERROR, EIO, "a.002",
                    "a.002"},
        FailureCase{"unpack_volume_switch_close", true, Fault{FileCall::close, "a.001", 1}, KELVO_CLOSE_ERROR, EIO,
                    "a.001", "a.001"},
        FailureCase{"unpack_target_write", true, Fault{FileCall::write, "copy.txt", 1, FaultKind::fail, 0, ENOSPC},
                    KELVO_WRITE_ERROR, ENOSPC, "copy.txt", "a.002"},
        FailureCase{"unpack_target_close", true, Fault{FileCall::close, "copy.txt", 1}, KELVO_CLOSE_ERROR, EIO,
                    "copy.txt", "LAST"},
        FailureCase{"unpack_last_volume_close", true, Fault{FileCall::close, "LAST", 1}, KELVO_CLOSE_ERROR, EIO, "LAST",
                    "LAST"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Failure, AFileThatCannotBeRemovedStaysAndTheResultIsTheFirstFailure) {
    MemoryArchive a(9000, 1000);
    a.files.inject(Fault{FileCall::create, "b.002", 1, FaultKind::fail, 0, ENOSPC});
    a.files.fail_removal("b.001");
    kelvo::PackOptions options;
    options.volume_size = 1000;
    kelvo::Result r = pack_files(*a.platform, "source.txt", "b.kel", options);
    EXPECT_EQ(r.code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(r.error, system_error(ENOSPC));
    EXPECT_FALSE(a.files.exists("b.kel"));
    EXPECT_TRUE(a.files.exists("b.001"));
}

TEST(Failure, AFileThatWasThereBeforeIsNeverRemoved) {
    // Only what the call brought into existence is its own: an archive it emptied with
    // `overwrite` stays, with the placeholder in place of its header.
    MemoryArchive a(9000, 1000);
    a.files.put("b.kel", "precious");
    a.files.reset_call_counts();
    a.files.inject(Fault{FileCall::read, "source.txt", 2});
    kelvo::PackOptions options;
    options.volume_size = 1000;
    options.overwrite = true;
    kelvo::Result r = pack_files(*a.platform, "source.txt", "b.kel", options);
    EXPECT_EQ(r.code, KELVO_READ_ERROR);
    EXPECT_TRUE(a.files.exists("b.kel"));
    EXPECT_FALSE(a.files.exists("b.001"));
    std::vector<std::uint8_t> left = a.files.contents("b.kel");
    ASSERT_GE(left.size(), 40u);
    EXPECT_EQ(std::vector<std::uint8_t>(left.begin(), left.begin() + 40), std::vector<std::uint8_t>(40, 0));
}

TEST(Failure, ACrcErrorRemovesTheTargetUnlessKept) {
    MemoryArchive a(20000, kelvo::NO_SPLIT);
    std::vector<std::uint8_t> archive = a.files.contents("a.kel");
    archive[16] ^= 0x01;  // the CRC, with the checksum made right again
    unsigned sum = 0x6B3D, key = 0xA7;
    for (int i = 0; i < 38; ++i) {
        sum = (sum + (archive[i] ^ key)) & 0xFFFF;
        key = (key + 0x3B) & 0xFF;
    }
    archive[38] = static_cast<std::uint8_t>(sum);
    archive[39] = static_cast<std::uint8_t>(sum >> 8);
    a.files.put("a.kel", archive);
    EXPECT_EQ(unpack_files(*a.platform, "a.kel", "copy.txt").code, KELVO_CRC_ERROR);
    EXPECT_FALSE(a.files.exists("copy.txt"));
    kelvo::UnpackOptions keep;
    keep.keep_partial = true;
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", keep);
    EXPECT_EQ(r.code, KELVO_CRC_ERROR);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(as_string(a.files.contents("copy.txt")), a.data);  // complete, but not what the header says
}

TEST(Failure, AWrongPasswordCreatesNothing) {
    MemoryArchive a(20000, 1000, "a.kel", "Tajne");
    kelvo::UnpackOptions options;
    options.password = "tajne";
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_EQ(r.code, KELVO_WRONG_PASSWORD);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(a.files.exists("copy.txt"));
    EXPECT_EQ(r.plain_size, a.data.size());
}

// Refusals before anything is touched.
TEST(Refusal, ArgumentsThatCannotBeStoredAreRefusedAndTouchNothing) {
    struct Case {
        const char* name;
        std::uint64_t volume_size;
        std::string password;
        int code;
    };
    const Case cases[] = {
        {"volume_of_40_bytes", 40, "", KELVO_OTHER_ERROR},
        {"volume_of_0_bytes", 0, "", KELVO_OTHER_ERROR},
        {"volume_above_32_bits", 0x100000000ull, "", KELVO_OTHER_ERROR},
        {"password_of_16_bytes", 1000, "0123456789abcdef", KELVO_WRONG_PASSWORD},
        {"password_of_20_bytes", 1000, "a password too long!", KELVO_WRONG_PASSWORD},
        {"unstorable_password", 1000, std::string(1, '\x1D'), KELVO_WRONG_PASSWORD},
        {"password_with_a_zero_byte", 1000, std::string("ab\0cd", 5), KELVO_WRONG_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFileBackend files;
        Platform platform;
        platform.files = &files;
        files.put("source.txt", sample(5000));
        kelvo::PackOptions options;
        options.volume_size = c.volume_size;
        options.password = c.password;
        kelvo::Result r = pack_files(platform, "source.txt", "a.kel", options);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error, std::errc::invalid_argument);
        EXPECT_TRUE(files.calls().empty());
    }
    // 15 bytes are stored whole.
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(5000));
    kelvo::PackOptions options;
    options.password = "0123456789abcde";
    ASSERT_TRUE(pack_files(platform, "source.txt", "a.kel", options).ok());
    kelvo::UnpackOptions unpack_options;
    unpack_options.password = "0123456789abcde";
    EXPECT_TRUE(unpack_files(platform, "a.kel", "copy.txt", unpack_options).ok());
}

TEST(Refusal, ASourceAboveTheFormatsLimitIsRefused) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", "small");
    auto huge = [](const std::string&) { return std::optional<std::uint64_t>(kelvo::MAX_PLAIN_SIZE + 1); };
    kelvo::Result r = kelvo::engine::run_pack(platform, kelvo::PlainSource::from_file("source.txt"),
                                              kelvo::ArchiveSink::to_files("a.kel"), {}, huge);
    EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
    EXPECT_EQ(r.error, std::errc::file_too_large);
    EXPECT_TRUE(files.calls().empty());
}

// Cancelling: from the progress handler at its first report, past a volume switch and at its
// last, and from another thread; the code, and nothing left behind.
struct CancelPoint {
    const char* name;
    bool unpacking;
    int report;  // the report at which the handler returns false; -1: the last one
    int level = kelvo::LEVEL_EXACT;  // of a pack (with two threads for the best level's workers)
    std::size_t size = 60000;         // the plain data (an unpack reports once per chunk of 64 KiB)
};

class Cancel : public ::testing::TestWithParam<CancelPoint> {};

TEST_P(Cancel, EndsWithTheCancelCodeAndLeavesNothing) {
    const CancelPoint& c = GetParam();
    MemoryArchive a(c.size, 4000);
    ASSERT_GE(a.packed.volumes(), 3);
    const std::vector<std::string> before = a.files.paths();
    const std::uint64_t total = a.data.size();
    int reports = 0;
    auto progress = [&](std::uint64_t done, std::uint64_t) {
        ++reports;
        return c.report < 0 ? done < total : reports < c.report;
    };
    kelvo::Result r;
    if (c.unpacking) {
        kelvo::UnpackOptions options;
        options.progress = progress;
        r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
    } else {
        kelvo::PackOptions options;
        options.volume_size = 4000;
        options.progress = progress;
        // The exact encoder reads 4 KiB per block, so that the fifth report comes after a
        // volume switch; the best level reads the source through it (and writes nothing before
        // its first chunk is whole).
        options.level = c.level;
        options.threads = c.level == kelvo::LEVEL_BEST ? 2 : 1;
        r = pack_files(*a.platform, "source.txt", "b.kel", options);
    }
    EXPECT_EQ(r.code, KELVO_USER_ABORTED);
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(r.path, "");
    if (c.report > 0) {
        EXPECT_EQ(reports, c.report);  // no report after the cancel
    }
    EXPECT_EQ(a.files.paths(), before);
    EXPECT_EQ(a.files.open_handles(), 0u);
    EXPECT_EQ(a.files.stale_handle_calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, Cancel,
                         ::testing::Values(CancelPoint{"pack_first_block", false, 1},
                                           CancelPoint{"pack_past_a_volume_switch", false, 5},
                                           CancelPoint{"pack_last_block", false, -1},
                                           CancelPoint{"best_pack_first_block", false, 1, kelvo::LEVEL_BEST},
                                           CancelPoint{"best_pack_fifth_block", false, 5, kelvo::LEVEL_BEST},
                                           CancelPoint{"best_pack_last_block", false, -1, kelvo::LEVEL_BEST},
                                           CancelPoint{"unpack_first_block", true, 1},
                                           CancelPoint{"unpack_past_a_volume_switch", true, 2, kelvo::LEVEL_EXACT, 150000},
                                           CancelPoint{"unpack_last_block", true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cancel, AStopRequestedFromAnotherThreadEndsThePackAtItsNextBlock) {
    MemoryArchive a(60000, 4000);
    std::stop_source stop;
    std::latch started(1), stopped(1);
    std::thread other([&] {
        started.wait();
        stop.request_stop();
        stopped.count_down();
    });
    int reports = 0;
    kelvo::PackOptions options;
    options.volume_size = 4000;
    options.stop = stop.get_token();
    // The exact encoder reads the source 4 KiB at a time: its second report comes while the
    // pack is still reading.
    options.level = kelvo::LEVEL_EXACT;
    options.progress = [&](std::uint64_t, std::uint64_t) {
        if (++reports == 2) {
            started.count_down();
            stopped.wait();
        }
    };
    kelvo::Result r = pack_files(*a.platform, "source.txt", "b.kel", options);
    other.join();
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(a.files.exists("b.kel"));
    EXPECT_FALSE(a.files.exists("b.001"));
}

TEST(Cancel, APromptIsNotAskedOnceCancelled) {
    MemoryArchive a(30000, 1000);
    a.files.remove("a.002");
    std::stop_source stop;
    int asked = 0;
    kelvo::UnpackOptions options;
    options.stop = stop.get_token();
    options.prompt = [&](const kelvo::PromptRequest&) {
        ++asked;
        stop.request_stop();  // the host's own "stop" while the question is shown
        return kelvo::PromptAnswer::retry;
    };
    kelvo::Result r = unpack_files(*a.platform, "a.kel", "copy.txt", options);
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(a.files.exists("copy.txt"));
}

TEST(Memory, TheMatchFindersMemoryFailingGivesOutOfMemory) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(1000));
    platform.memory.fail_allocation(1);
    kelvo::Result r = pack_files(platform, "source.txt", "a.kel");
    EXPECT_EQ(r.code, KELVO_OUT_OF_MEMORY);
    EXPECT_EQ(platform.memory.blocks_held(), 0u);
    EXPECT_EQ(files.open_handles(), 0u);
    EXPECT_EQ(files.paths(), std::vector<std::string>{"source.txt"});
}

TEST(Memory, AContextThatCannotBeAllocatedTouchesNoFile) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", sample(1000));
    files.put("a.kel", "old");
    g_fail_context_allocation = true;
    kelvo::Result pack = pack_files(platform, "source.txt", "b.kel");
    kelvo::Result unpack = unpack_files(platform, "a.kel", "copy.txt");
    g_fail_context_allocation = false;
    EXPECT_EQ(pack.code, KELVO_OUT_OF_MEMORY);
    EXPECT_EQ(unpack.code, KELVO_OUT_OF_MEMORY);
    EXPECT_TRUE(files.calls().empty());
    EXPECT_EQ(files.paths(), (std::vector<std::string>{"a.kel", "source.txt"}));
}

// Compression levels, threads and shared pools.
std::vector<std::uint8_t> pack_bytes(const std::string& data, const kelvo::PackOptions& options,
                                     kelvo::Result* result = nullptr) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", data);
    kelvo::Result r = pack_files(platform, "source.txt", "a.kel", options);
    if (result != nullptr) *result = r;
    EXPECT_TRUE(r.ok()) << r.code;
    return files.contents("a.kel");
}

std::vector<std::uint8_t> engine_pack(const std::string& data, int level) {
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", data);
    auto ctx = std::make_unique<kelvo::engine::Context>(platform);
    kelvo::engine::PackEncoding encoding;
    encoding.level = level;
    EXPECT_EQ(kelvo::engine::pack_operation(*ctx, "source.txt", "a.kel", -1, nullptr, encoding), 1);
    return files.contents("a.kel");
}

TEST(Levels, TheDefaultIsLevel6AndExactIsWhatTheCInterfaceWrites) {
    const std::string data = sample(300000);
    kelvo::PackOptions options;
    options.volume_size = kelvo::LIBRARY_DEFAULT_VOLUME_SIZE;  // what SPAKUJ(..., -1, ...) records
    EXPECT_EQ(options.level, kelvo::LEVEL_DEFAULT);
    EXPECT_EQ(kelvo::LEVEL_DEFAULT, 6);
    EXPECT_TRUE(pack_bytes(data, options) == engine_pack(data, 6));
    options.level = kelvo::LEVEL_EXACT;
    // pack_operation's own default is the exact encoder, as SPAKUJ runs it.
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", data);
    auto ctx = std::make_unique<kelvo::engine::Context>(platform);
    ASSERT_EQ(kelvo::engine::pack_operation(*ctx, "source.txt", "a.kel", -1, nullptr), 1);
    EXPECT_TRUE(pack_bytes(data, options) == files.contents("a.kel"));
    EXPECT_FALSE(pack_bytes(data, options) == engine_pack(data, 6));
}

TEST(Levels, UnknownLevelsAreRefusedAndTouchNothing) {
    for (int level : {-1, 10}) {
        MemoryFileBackend files;
        Platform platform;
        platform.files = &files;
        files.put("source.txt", sample(100));
        kelvo::PackOptions options;
        options.level = level;
        kelvo::Result r = pack_files(platform, "source.txt", "a.kel", options);
        EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
        EXPECT_EQ(r.error, std::errc::invalid_argument);
        EXPECT_TRUE(files.calls().empty());
    }
}

TEST(Levels, AnyThreadsAndAnyPoolGiveTheSameArchive) {
    const std::string data = sample(3 * 1024 * 1024 + 777);
    kelvo::PackOptions options;
    options.level = 4;
    const auto one = pack_bytes(data, options);
    kelvo::WorkerPool pool(2);
    EXPECT_EQ(pool.workers(), 2u);
    for (unsigned threads : {0u, 3u, 1000u}) {
        options.threads = threads;
        options.pool = nullptr;
        EXPECT_TRUE(pack_bytes(data, options) == one) << threads;
        options.pool = &pool;
        EXPECT_TRUE(pack_bytes(data, options) == one) << threads << " on the pool";
    }
}

TEST(Levels, ACancelWhileChunksEncodeEndsThePackAndLeavesNothing) {
    // Reports come per chunk read: the third comes while the first two encode.
    const std::string data = sample(5 * 1024 * 1024);
    MemoryFileBackend files;
    Platform platform;
    platform.files = &files;
    files.put("source.txt", data);
    int reports = 0;
    kelvo::PackOptions options;
    options.threads = 4;
    options.volume_size = 100000;
    options.progress = [&](std::uint64_t, std::uint64_t) { return ++reports < 3; };
    kelvo::Result r = pack_files(platform, "source.txt", "a.kel", options);
    EXPECT_TRUE(r.cancelled());
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(files.paths(), std::vector<std::string>{"source.txt"});
    EXPECT_EQ(files.open_handles(), 0u);
    EXPECT_EQ(files.stale_handle_calls(), 0u);
    EXPECT_EQ(platform.memory.blocks_held(), 0u);
}

TEST(WorkerPool, RunCallsEveryIndexOnceAndThrowsTheFirstFailureAfterAll) {
    kelvo::WorkerPool pool(3);
    std::vector<std::atomic<int>> calls(100);
    pool.run(calls.size(), 2, [&](std::size_t i) { ++calls[i]; });
    for (auto& c : calls) EXPECT_EQ(c.load(), 1);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(50, 0,
                          [&](std::size_t i) {
                              ++ran;
                              if (i % 10 == 3) throw std::runtime_error("task " + std::to_string(i));
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    pool.run(0, 1, [&](std::size_t) { ADD_FAILURE() << "no task to run"; });
}

TEST(WorkerPool, PacksOfManyFilesShareOneSetOfWorkers) {
    // More files at once than workers, each on every worker: the packs' chunks and the files
    // share the three threads, and each archive is the one a single thread makes.
    kelvo::WorkerPool pool(3);
    std::vector<std::string> data;
    for (unsigned i = 0; i < 6; ++i) data.push_back(sample(1024 * 1024 + 5000 * i, i + 1));
    std::vector<std::vector<std::uint8_t>> archives(data.size());
    pool.run(data.size(), 6, [&](std::size_t i) {
        kelvo::PackOptions options;
        options.threads = 0;
        options.pool = &pool;
        archives[i] = pack_bytes(data[i], options);
    });
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_TRUE(archives[i] == pack_bytes(data[i], {})) << i;
}

TEST(WorkerPool, WithoutThreadsEverythingRunsOnTheCallingThread) {
    kelvo::platform::WorkerPool::fail_thread_starts_from(1);
    kelvo::WorkerPool pool(4);
    kelvo::platform::WorkerPool::fail_thread_starts_from(0);
    EXPECT_EQ(pool.workers(), 0u);
    const std::string data = sample(2 * 1024 * 1024);
    std::vector<std::uint8_t> archive;
    const auto caller = std::this_thread::get_id();
    pool.run(1, 1, [&](std::size_t) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        kelvo::PackOptions options;
        options.threads = 4;
        options.pool = &pool;
        archive = pack_bytes(data, options);
    });
    EXPECT_TRUE(archive == pack_bytes(data, {}));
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
    kelvo::ArchiveInfo info = info_of(files, "big.kel");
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
    kelvo::PackOptions options;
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
    EXPECT_EQ(info.volume_count, static_cast<std::uint64_t>(packed.volumes()));
    EXPECT_TRUE(info.has_password);
    EXPECT_TRUE(info.complete());
    ASSERT_EQ(static_cast<int>(info.volumes.size()), packed.volumes());
    for (const auto& v : info.volumes) {
        EXPECT_TRUE(v.present);
        EXPECT_EQ(v.size, v.expected_size) << v.path;
    }
    EXPECT_EQ(info.volumes[1].path, path("in.001"));

    kelvo::UnpackOptions wrong;
    wrong.password = "tajne";
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("out.txt"), wrong).code, KELVO_WRONG_PASSWORD);
    EXPECT_FALSE(exists("out.txt"));
    kelvo::UnpackOptions right;
    right.password = "Tajne";
    EXPECT_EQ(kelvo::unpack(path("in.kel"), path("out.txt"), right).code, packed.code);
    EXPECT_EQ(read("out.txt"), data);
    // A second unpack over it is refused by default and leaves it alone.
    write("out.txt", "mine");
    kelvo::Result again = kelvo::unpack(path("in.kel"), path("out.txt"), right);
    EXPECT_EQ(again.code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(again.error, std::errc::file_exists);
    EXPECT_EQ(again.path, path("out.txt"));
    EXPECT_EQ(read("out.txt"), "mine");
}

// With overwrite, the C++ interface still never empties an input of the same call, and never
// removes it after the failure either.
TEST_F(PublicInterface, AnOutputOverItsOwnInputIsACreateErrorEvenWithOverwrite) {
    const std::string data = sample(30000);
    write("in.txt", data);
    kelvo::PackOptions options;
    options.volume_size = 3000;
    options.overwrite = true;
    kelvo::UnpackOptions unpack_options;
    unpack_options.overwrite = true;
    ASSERT_GE(kelvo::pack(path("in.txt"), path("in.kel"), options).volumes(), 3);
    ASSERT_EQ(::link(path("in.txt").c_str(), path("same.kel").c_str()), 0);
    const std::string volume2 = read("in.002");
    const kelvo::Result packed = kelvo::pack(path("in.txt"), path("same.kel"), options);
    EXPECT_EQ(packed.code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(packed.error, std::errc::device_or_resource_busy) << packed.error.message();
    const kelvo::Result unpacked = kelvo::unpack(path("in.kel"), path("in.002"), unpack_options);
    EXPECT_EQ(unpacked.code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(unpacked.error, std::errc::device_or_resource_busy) << unpacked.error.message();
    EXPECT_EQ(read("in.txt"), data);
    EXPECT_EQ(read("same.kel"), data);
    EXPECT_EQ(read("in.002"), volume2);
    EXPECT_TRUE(kelvo::unpack(path("in.kel"), path("out.txt"), unpack_options).ok());
    EXPECT_EQ(read("out.txt"), data);
}

TEST_F(PublicInterface, TheReasonOfAFailedSystemCallIsItsErrno) {
    write("in.txt", sample(5000));
    kelvo::Result r = kelvo::pack(path("in.txt"), path("no-such-directory/in.kel"));
    EXPECT_EQ(r.code, KELVO_TARGET_CREATE_ERROR);
    EXPECT_EQ(r.error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(r.path, path("no-such-directory/in.kel"));
    r = kelvo::pack(path("missing.txt"), path("in.kel"));
    EXPECT_EQ(r.code, KELVO_SOURCE_OPEN_ERROR);
    EXPECT_EQ(r.error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(r.path, path("missing.txt"));
    EXPECT_FALSE(exists("in.kel"));
    EXPECT_EQ(r.error.message(), "No such file or directory");
    // Refusals of the file layer's own carry a reason too.
    r = kelvo::pack(dir_, path("in.kel"));
    EXPECT_EQ(r.code, KELVO_SOURCE_OPEN_ERROR);
    EXPECT_EQ(r.error, std::errc::is_a_directory) << r.error.message();
    EXPECT_FALSE(exists("in.kel"));
}

TEST_F(PublicInterface, ReadInfoOnDamagedAndIncompleteArchives) {
    write("in.txt", sample(20000));
    kelvo::PackOptions options;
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
    kelvo::PackOptions split;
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
        kelvo::UnpackOptions options;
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
            EXPECT_EQ(r.error, std::errc::no_such_file_or_directory);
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
            kelvo::PackOptions options;
            options.volume_size = 4000 + 500 * i;
            options.password = numbered("p", i);
            packed[i] = kelvo::pack(path(numbered("f", i)), path(numbered("f", i, ".kel")), options).code;
            kelvo::UnpackOptions unpack_options;
            unpack_options.password = options.password;
            unpacked[i] = kelvo::unpack(path(numbered("f", i, ".kel")), path(numbered("g", i)), unpack_options).code;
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
