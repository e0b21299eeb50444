// The fault sweep: every file call and every allocation of a pack and of an unpack of several
// volumes, made to fail in each way it can, one run per fault.
//
// A clean run records the calls in order.  Each recorded call is given its role in the
// operation (the placeholder write, a refill of volume 2, the close that ends volume 1, ...),
// and the role alone decides what the run with that one fault must return and exactly which
// files it must leave, with which bytes: the expected file set is built from the clean run's
// files and its log up to the faulted call, never from the faulted run.  Every run must also
// leave no handle open, make no call on a handle it had closed, and hold no memory block.  The
// prompts for a missing volume are swept the same way, at every volume switch, with each kind
// of answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "platform/windows1250.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::platform::FileCallRecord;
using kelvo::test::MemoryOperation;
using kelvo::test::sample_noise;
using kelvo::test::sample_text;

using Bytes = std::vector<std::uint8_t>;
using FileMap = std::map<std::string, Bytes>;

constexpr const char* kSource = "data.bin";
constexpr const char* kTarget = "restored.bin";
constexpr std::size_t kBufferSize = 8192;
// The block encoder tests for a failure after each token and after each code table; the
// longest stretch written between two tests is a symbol length table, well under this many
// bytes.  A buffer write that fails this far from its volume's end therefore cannot be followed
// by a volume switch before the operation stops, which keeps the expected files exact.
constexpr std::size_t kUntestedStretch = 2048;
const Bytes kSentinel = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

std::string volume_path(const std::string& archive, int n) {
    if (n == 0) return archive;
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", n % 1000);
    return archive.substr(0, archive.rfind('.')) + digits;
}

FileMap snapshot(const kelvo::platform::MemoryFileBackend& files) {
    FileMap out;
    for (const auto& path : files.paths()) out[path] = files.contents(path);
    return out;
}

Bytes prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))); }

// Compares file sets and says where they differ, without dumping megabytes of bytes.
::testing::AssertionResult same_files(const FileMap& expected, const FileMap& actual) {
    std::ostringstream why;
    for (const auto& [path, bytes] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) {
            why << path << " is missing; ";
            continue;
        }
        if (it->second == bytes) continue;
        std::size_t at = 0;
        while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
        why << path << " holds " << it->second.size() << " bytes, expected " << bytes.size()
            << ", first difference at " << at << "; ";
    }
    for (const auto& [path, bytes] : actual)
        if (expected.count(path) == 0) why << path << " exists (" << bytes.size() << " bytes) but should not; ";
    if (why.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why.str();
}

std::string describe(std::size_t index, const FileCallRecord& call) {
    std::ostringstream out;
    out << "call " << index << ": " << kelvo::platform::file_call_name(call.call) << " " << call.path;
    if (call.call == FileCall::read || call.call == FileCall::write) out << " (" << call.count << " -> " << call.result << ")";
    return out.str();
}

// One way of making a call go wrong.
struct Variant {
    FaultKind kind;
    std::uint32_t short_bytes;
    std::string name;
};

// Every fault a call can have: any call can fail; a write can also store fewer bytes than asked
// (none, or all but one); a read of an archive volume can also find the file ended (at once, or
// one byte before the clean run's count).
std::vector<Variant> variants_for(const FileCallRecord& call, bool volume_read) {
    std::vector<Variant> out{{FaultKind::fail, 0, "fails"}};
    if (call.call == FileCall::write) {
        out.push_back({FaultKind::short_write, 0, "stores nothing"});
        if (call.count > 1) out.push_back({FaultKind::short_write, call.count - 1, "stores all but one byte"});
    }
    if (call.call == FileCall::read && volume_read && call.result > 0) {
        out.push_back({FaultKind::ends_early, 0, "finds the end at once"});
        if (call.result > 1)
            out.push_back({FaultKind::ends_early, static_cast<std::uint32_t>(call.result - 1), "ends one byte early"});
    }
    return out;
}

// The nth call of this kind on this path, counted from 1, as the backend counts them.
unsigned ordinal_of(const std::vector<FileCallRecord>& log, std::size_t index) {
    unsigned n = 0;
    for (std::size_t i = 0; i <= index; ++i)
        if (log[i].call == log[index].call && log[i].path == log[index].path) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Scenarios.

struct Scenario {
    std::string name;
    Bytes data;
    std::int32_t volume_size;
    const char* password;
    std::string archive;
    int min_volumes;
};

Bytes mixed_data(std::size_t text_size, std::size_t noise_size, std::uint32_t seed) {
    Bytes data = sample_text(text_size, seed);
    Bytes noise = sample_noise(noise_size, seed + 1);
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2), noise.begin(), noise.end());
    return data;
}

std::uint32_t packed_size_alone(const Bytes& data) {
    MemoryOperation probe;
    probe.files.put(kSource, data);
    if (probe.pack(kSource, "probe.kel") != 1) return 0;
    engine::ArchiveHeader h;
    std::memcpy(h.bytes, probe.files.contents("probe.kel").data(), engine::HEADER_SIZE);
    return engine::read_archive_header_fields(h).packed_size;
}

// True when no buffer write of a volume of this size lies within kUntestedStretch bytes of the
// volume's end (the bytes of volume 0 are counted from its start, header included).
bool clear_of_buffer_ends(std::uint64_t volume_size) {
    for (std::uint64_t start : {std::uint64_t{40}, std::uint64_t{0}}) {
        std::uint64_t tail = (volume_size - start) % kBufferSize;
        if (tail == 0 || tail < kUntestedStretch) return false;
    }
    return true;
}

// A stream that ends exactly at the end of its last full volume, so that the pack leaves an
// empty last volume and the unpack opens it.
Scenario ending_on_a_volume_end() {
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        Bytes data = mixed_data(30000 + seed * 97, 40000, seed);
        std::uint64_t total = 40ull + packed_size_alone(data);
        for (std::uint64_t v = total / 3; v >= 4096; --v) {
            if (total % v != 0 || !clear_of_buffer_ends(v)) continue;
            return {"ends_on_a_volume_end", data, static_cast<std::int32_t>(v), nullptr, "set.arc", 4};
        }
    }
    return {"ends_on_a_volume_end", {}, 0, nullptr, "set.arc", 4};
}

const char* const kScenarioNames[] = {"three_volumes_with_password", "ends_on_a_volume_end", "empty_source"};

// Built on first use, not while the tests are listed.
const Scenario& scenario_at(std::size_t index) {
    static const std::vector<Scenario> all = {
        {kScenarioNames[0], mixed_data(50000, 30000, 3), 20000, "Tajne1", "out.kel", 3},
        ending_on_a_volume_end(),
        {kScenarioNames[2], {}, -1, nullptr, "empty.kel", 1},
    };
    return all.at(index);
}

// A clean pack and unpack of a scenario, with their logs.
struct CleanRuns {
    std::int16_t volumes = 0;
    std::uint32_t pack_allocations = 0;
    std::vector<FileCallRecord> pack_log;
    FileMap packed;  // the files after the pack, source included
    std::vector<FileCallRecord> unpack_log;
};

CleanRuns clean_runs(const Scenario& s) {
    CleanRuns out;
    MemoryOperation m;
    m.files.put(kSource, s.data);
    out.volumes = m.pack(kSource, s.archive.c_str(), s.volume_size, s.password);
    out.pack_allocations = m.platform.memory.allocations();
    out.pack_log = m.files.calls();
    out.packed = snapshot(m.files);
    m.files.clear_calls();
    m.files.put(kTarget, kSentinel);
    if (m.unpack(s.archive.c_str(), kTarget, s.password) == out.volumes) out.unpack_log = m.files.calls();
    return out;
}

class FaultSweep : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        const Scenario& s = scenario();
        ASSERT_FALSE(s.data.empty() && s.volume_size != -1) << "no data fits the scenario";
        clean_ = clean_runs(s);
        ASSERT_GE(clean_.volumes, s.min_volumes);
        ASSERT_FALSE(clean_.unpack_log.empty()) << "the clean unpack failed";
        for (int n = 0; n < clean_.volumes; ++n) ASSERT_EQ(clean_.packed.count(volume_path(s.archive, n)), 1u) << n;
    }
    const Scenario& scenario() const { return scenario_at(GetParam()); }
    int volume_number(const std::string& path) const {
        for (int n = 0; n < clean_.volumes; ++n)
            if (volume_path(scenario().archive, n) == path) return n;
        return -1;
    }
    // The clean pack's files, volume 0 with its placeholder instead of the header.
    Bytes with_placeholder(const std::string& path) const {
        Bytes bytes = clean_.packed.at(path);
        if (path == scenario().archive) std::fill(bytes.begin(), bytes.begin() + engine::HEADER_SIZE, 0);
        return bytes;
    }
    CleanRuns clean_;
};

// ---------------------------------------------------------------------------------------------
// Pack.

enum class PackRole {
    source_open, volume_create, placeholder, source_read, buffer_write, switch_flush, final_flush,
    switch_close, source_close, last_close, reopen, header_write, header_close,
};

const char* role_name(PackRole r) {
    switch (r) {
        case PackRole::source_open: return "source open";
        case PackRole::volume_create: return "volume create";
        case PackRole::placeholder: return "placeholder write";
        case PackRole::source_read: return "source read";
        case PackRole::buffer_write: return "full buffer write";
        case PackRole::switch_flush: return "flush at a volume switch";
        case PackRole::final_flush: return "final flush";
        case PackRole::switch_close: return "close at a volume switch";
        case PackRole::source_close: return "source close";
        case PackRole::last_close: return "close of the last volume";
        case PackRole::reopen: return "reopen of volume 0";
        case PackRole::header_write: return "header write";
        case PackRole::header_close: return "close after the header";
    }
    return "?";
}

std::vector<PackRole> pack_roles(const std::vector<FileCallRecord>& log, const std::string& archive) {
    std::vector<PackRole> roles;
    bool source_closed = false, reopened = false, placeholder_done = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const FileCallRecord& c = log[i];
        const bool source = c.path == kSource;
        switch (c.call) {
            case FileCall::open: roles.push_back(source ? PackRole::source_open : PackRole::reopen); reopened = !source; break;
            case FileCall::create: roles.push_back(PackRole::volume_create); break;
            case FileCall::read: roles.push_back(PackRole::source_read); break;
            case FileCall::write:
                if (reopened) roles.push_back(PackRole::header_write);
                else if (!placeholder_done && c.path == archive) { roles.push_back(PackRole::placeholder); placeholder_done = true; }
                else if (c.count == kBufferSize) roles.push_back(PackRole::buffer_write);
                else if (i + 1 < log.size() && log[i + 1].call == FileCall::close && log[i + 1].path == c.path && !source_closed &&
                         i + 2 < log.size() && log[i + 2].call == FileCall::create)
                    roles.push_back(PackRole::switch_flush);
                else roles.push_back(PackRole::final_flush);
                break;
            case FileCall::close:
                if (source) { roles.push_back(PackRole::source_close); source_closed = true; }
                else if (reopened) roles.push_back(PackRole::header_close);
                else if (source_closed) roles.push_back(PackRole::last_close);
                else roles.push_back(PackRole::switch_close);
                break;
        }
    }
    return roles;
}

TEST_P(FaultSweep, PackWithOneFaultAtEveryCall) {
    const Scenario& s = scenario();
    const auto& log = clean_.pack_log;
    const auto roles = pack_roles(log, s.archive);
    const Bytes header = prefix(clean_.packed.at(s.archive), engine::HEADER_SIZE);

    // The geometry that keeps the expected files exact (see kUntestedStretch).
    {
        std::map<std::string, std::uint64_t> written;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].call != FileCall::write || roles[i] == PackRole::header_write) continue;
            written[log[i].path] += log[i].count;
            if (roles[i] == PackRole::buffer_write && volume_number(log[i].path) + 1 < clean_.volumes) {
                ASSERT_GE(clean_.packed.at(log[i].path).size() - written[log[i].path], kUntestedStretch) << describe(i, log[i]);
            }
        }
    }

    for (std::size_t k = 0; k < log.size(); ++k) {
        const FileCallRecord& call = log[k];
        const PackRole role = roles[k];
        for (const Variant& variant : variants_for(call, false)) {
            SCOPED_TRACE(describe(k, call) + ", " + role_name(role) + ", " + variant.name);
            // A source that ends early is a shorter source, not a failure: tried below.
            MemoryOperation m;
            m.files.put(kSource, s.data);
            m.files.inject(Fault{call.call, call.path, ordinal_of(log, k), variant.kind, variant.short_bytes});
            const std::int16_t result = m.pack(kSource, s.archive.c_str(), s.volume_size, s.password);
            EXPECT_EQ(m.files.open_handles(), 0u);
            EXPECT_EQ(m.files.stale_handle_calls(), 0u);
            EXPECT_EQ(m.platform.memory.blocks_held(), 0u);

            // What the volumes hold at the fault: the bytes written to each before it, plus what
            // the faulted call itself stored.
            std::map<std::string, std::size_t> written;
            std::map<std::string, bool> created;
            for (std::size_t i = 0; i < k; ++i) {
                if (log[i].call == FileCall::create) created[log[i].path] = true;
                if (log[i].call == FileCall::write && roles[i] != PackRole::header_write) written[log[i].path] += log[i].count;
            }
            const std::size_t stored = variant.kind == FaultKind::short_write ? variant.short_bytes : 0;
            FileMap expected{{kSource, s.data}};
            for (const auto& [path, yes] : created) expected[path] = prefix(with_placeholder(path), written[path]);

            std::int16_t code = 0;
            const bool short_buffered = variant.kind == FaultKind::short_write &&
                                        (role == PackRole::buffer_write || role == PackRole::switch_flush || role == PackRole::final_flush);
            if (short_buffered) {
                // The file buffer counts only HFILE_ERROR as a failed write: the pack succeeds
                // with the same header, and the volume simply lacks the bytes the write did not
                // store.  Unpacking that archive must then fail, never return the wrong data.
                expected = clean_.packed;
                Bytes& v = expected[call.path];
                const std::size_t at = written[call.path];
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(at + stored), v.begin() + static_cast<std::ptrdiff_t>(at + call.count));
                EXPECT_EQ(result, clean_.volumes);
                EXPECT_TRUE(same_files(expected, snapshot(m.files)));
                m.files.put(kTarget, kSentinel);
                const std::int16_t back = m.unpack(s.archive.c_str(), kTarget, s.password);
                if (s.data.empty() && stored >= 2) {
                    // The stream of an empty file is never decoded: its first two bytes suffice.
                    EXPECT_EQ(back, clean_.volumes);
                    EXPECT_TRUE(m.files.contents(kTarget).empty());
                } else {
                    EXPECT_TRUE(back == engine::RESULT_FILE_TOO_SHORT || back == engine::RESULT_DAMAGED_FILE ||
                                back == engine::RESULT_CRC_ERROR) << "unpack of the short archive gave " << back;
                }
                EXPECT_EQ(m.files.open_handles(), 0u);
                EXPECT_EQ(m.files.stale_handle_calls(), 0u);
                continue;
            }
            switch (role) {
                case PackRole::source_open: code = engine::RESULT_SOURCE_OPEN; break;
                case PackRole::volume_create: code = engine::RESULT_TARGET_CREATE; break;
                case PackRole::placeholder:
                    code = engine::RESULT_WRITE_ERROR;
                    expected[call.path] = Bytes(stored, 0);
                    break;
                case PackRole::source_read: code = engine::RESULT_READ_ERROR; break;
                case PackRole::buffer_write:
                case PackRole::final_flush: code = engine::RESULT_WRITE_ERROR; break;
                case PackRole::switch_flush:
                    // The switch goes on after a failed flush: the next volume is created, and the
                    // operation stops before anything is written to it.
                    code = engine::RESULT_WRITE_ERROR;
                    expected[volume_path(s.archive, volume_number(call.path) + 1)] = {};
                    break;
                case PackRole::switch_close:
                case PackRole::source_close:
                case PackRole::last_close: code = engine::RESULT_CLOSE_ERROR; break;
                case PackRole::reopen: code = engine::RESULT_TARGET_CREATE; break;
                case PackRole::header_write: {
                    code = engine::RESULT_WRITE_ERROR;
                    Bytes& v0 = expected[s.archive];
                    std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(stored), v0.begin());
                    break;
                }
                case PackRole::header_close:
                    code = engine::RESULT_CLOSE_ERROR;
                    expected = clean_.packed;  // the header is in place; only its close failed
                    break;
            }
            EXPECT_EQ(result, code);
            EXPECT_TRUE(same_files(expected, snapshot(m.files)));
        }
    }
}

// A source read that finds the file ended early packs the shorter file: the archive unpacks to
// exactly the bytes that were read.
TEST_P(FaultSweep, PackOfASourceThatEndsEarlyKeepsWhatWasRead) {
    const Scenario& s = scenario();
    const auto& log = clean_.pack_log;
    std::size_t read_so_far = 0;
    for (std::size_t k = 0; k < log.size(); ++k) {
        if (log[k].call != FileCall::read) continue;
        for (std::uint32_t delivered : {0u, static_cast<std::uint32_t>(log[k].result) / 2}) {
            if (static_cast<std::int32_t>(delivered) >= log[k].result) continue;
            SCOPED_TRACE(describe(k, log[k]) + ", ends after " + std::to_string(delivered) + " bytes");
            MemoryOperation m;
            m.files.put(kSource, s.data);
            m.files.inject(Fault{FileCall::read, kSource, ordinal_of(log, k), FaultKind::ends_early, delivered});
            const std::int16_t volumes = m.pack(kSource, s.archive.c_str(), s.volume_size, s.password);
            ASSERT_GE(volumes, 1);
            EXPECT_EQ(m.files.open_handles(), 0u);
            EXPECT_EQ(m.files.stale_handle_calls(), 0u);
            EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
            EXPECT_EQ(m.unpack(s.archive.c_str(), kTarget, s.password), volumes);
            EXPECT_TRUE(m.files.contents(kTarget) == prefix(s.data, read_so_far + delivered));
        }
        read_so_far += static_cast<std::size_t>(log[k].result);
    }
}

TEST_P(FaultSweep, PackWithEveryAllocationFailing) {
    const Scenario& s = scenario();
    ASSERT_GT(clean_.pack_allocations, 0u);
    for (unsigned k = 1; k <= clean_.pack_allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        MemoryOperation m;
        m.files.put(kSource, s.data);
        m.platform.memory.fail_allocation(k);
        EXPECT_EQ(m.pack(kSource, s.archive.c_str(), s.volume_size, s.password), engine::RESULT_OUT_OF_MEMORY);
        EXPECT_EQ(m.files.open_handles(), 0u);
        EXPECT_EQ(m.files.stale_handle_calls(), 0u);
        EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
        // The memory is obtained before the first source byte is read: volume 0 holds the
        // placeholder alone.
        EXPECT_TRUE(same_files({{kSource, s.data}, {s.archive, Bytes(engine::HEADER_SIZE, 0)}}, snapshot(m.files)));
    }
}

// ---------------------------------------------------------------------------------------------
// Unpack.

enum class UnpackRole {
    first_open, header_read, target_create, volume_read, switch_close, volume_open, target_write, target_close, last_close,
};

const char* role_name(UnpackRole r) {
    switch (r) {
        case UnpackRole::first_open: return "open of volume 0";
        case UnpackRole::header_read: return "header read";
        case UnpackRole::target_create: return "target create";
        case UnpackRole::volume_read: return "volume refill";
        case UnpackRole::switch_close: return "close at a volume switch";
        case UnpackRole::volume_open: return "open of a later volume";
        case UnpackRole::target_write: return "chunk write";
        case UnpackRole::target_close: return "target close";
        case UnpackRole::last_close: return "close of the last volume";
    }
    return "?";
}

std::vector<UnpackRole> unpack_roles(const std::vector<FileCallRecord>& log, const std::string& archive) {
    std::vector<UnpackRole> roles;
    bool header_read = false, target_closed = false;
    for (const FileCallRecord& c : log) {
        const bool target = c.path == kTarget;
        switch (c.call) {
            case FileCall::open: roles.push_back(c.path == archive && roles.empty() ? UnpackRole::first_open : UnpackRole::volume_open); break;
            case FileCall::create: roles.push_back(UnpackRole::target_create); break;
            case FileCall::read:
                roles.push_back(header_read ? UnpackRole::volume_read : UnpackRole::header_read);
                header_read = true;
                break;
            case FileCall::write: roles.push_back(UnpackRole::target_write); break;
            case FileCall::close:
                if (target) { roles.push_back(UnpackRole::target_close); target_closed = true; }
                else roles.push_back(target_closed ? UnpackRole::last_close : UnpackRole::switch_close);
                break;
        }
    }
    return roles;
}

TEST_P(FaultSweep, UnpackWithOneFaultAtEveryCall) {
    const Scenario& s = scenario();
    const auto& log = clean_.unpack_log;
    const auto roles = unpack_roles(log, s.archive);
    FileMap archive_files = clean_.packed;
    archive_files.erase(kSource);

    for (std::size_t k = 0; k < log.size(); ++k) {
        const FileCallRecord& call = log[k];
        const UnpackRole role = roles[k];
        if (role == UnpackRole::volume_read) {
            ASSERT_GT(call.result, 0) << describe(k, call) << ": every refill of a clean run delivers bytes";
        }
        for (const Variant& variant : variants_for(call, role == UnpackRole::header_read || role == UnpackRole::volume_read)) {
            SCOPED_TRACE(describe(k, call) + ", " + role_name(role) + ", " + variant.name);
            MemoryOperation m;
            for (const auto& [path, bytes] : archive_files) m.files.put(path, bytes);
            m.files.put(kTarget, kSentinel);
            m.files.inject(Fault{call.call, call.path, ordinal_of(log, k), variant.kind, variant.short_bytes});
            const std::int16_t result = m.unpack(s.archive.c_str(), kTarget, s.password);
            EXPECT_EQ(m.files.open_handles(), 0u);
            EXPECT_EQ(m.files.stale_handle_calls(), 0u);
            EXPECT_EQ(m.platform.memory.blocks_held(), 0u);

            // The target holds the chunks written before the fault (and what a short chunk write
            // stored); before it is created, the earlier file of its name is untouched.
            bool created = false;
            std::size_t written = 0;
            for (std::size_t i = 0; i < k; ++i) {
                if (log[i].call == FileCall::create) created = true;
                if (log[i].call == FileCall::write) written += log[i].count;
            }
            if (variant.kind == FaultKind::short_write) written += variant.short_bytes;
            FileMap expected = archive_files;
            expected[kTarget] = created ? prefix(s.data, written) : kSentinel;

            std::int16_t code = 0;
            std::size_t prompts = 0;
            switch (role) {
                case UnpackRole::first_open: code = engine::RESULT_SOURCE_OPEN; break;
                case UnpackRole::header_read: code = engine::RESULT_READ_ERROR; break;
                case UnpackRole::target_create: code = engine::RESULT_TARGET_CREATE; break;
                case UnpackRole::volume_read:
                    code = variant.kind == FaultKind::fail ? engine::RESULT_READ_ERROR : engine::RESULT_FILE_TOO_SHORT;
                    // Every packed byte of a stream is read, since the bit reader keeps 16 bits
                    // ahead of the last code, except in the stream of an empty file: nothing is
                    // decoded from it, and starting the reader takes only its first two bytes.
                    if (s.data.empty() && variant.kind == FaultKind::ends_early && variant.short_bytes >= 2) {
                        code = clean_.volumes;
                        expected[kTarget] = {};
                    } else if (variant.kind == FaultKind::ends_early && variant.short_bytes > 0) {
                        // The refill delivered all but its last byte, and the expansion goes on
                        // until it asks for that byte: some time before the next call on a
                        // volume.  Any chunk the clean run wrote in between may be in the target.
                        std::size_t next = k + 1;
                        while (next < log.size() && log[next].call == FileCall::write) ++next;
                        std::size_t at_most = written;
                        std::vector<std::size_t> lengths{written};
                        for (std::size_t i = k + 1; i < next; ++i) lengths.push_back(at_most += log[i].count);
                        const Bytes target = m.files.contents(kTarget);
                        bool one_of_them = false;
                        for (std::size_t n : lengths) one_of_them = one_of_them || target == prefix(s.data, n);
                        EXPECT_TRUE(one_of_them) << "target of " << target.size() << " bytes, expected " << written << " to "
                                                 << at_most;
                        expected[kTarget] = target;
                    }
                    break;
                case UnpackRole::switch_close: code = engine::RESULT_CLOSE_ERROR; break;
                case UnpackRole::volume_open:
                    // The volume cannot be opened: the user is asked, and the fixture answers Cancel.
                    code = engine::RESULT_USER_ABORTED;
                    prompts = 1;
                    break;
                case UnpackRole::target_write: code = engine::RESULT_WRITE_ERROR; break;
                case UnpackRole::target_close:
                case UnpackRole::last_close:
                    code = engine::RESULT_CLOSE_ERROR;
                    expected[kTarget] = s.data;
                    break;
            }
            EXPECT_EQ(result, code);
            EXPECT_EQ(m.prompt_texts.size(), prompts);
            EXPECT_EQ(m.beeps, prompts);
            EXPECT_TRUE(same_files(expected, snapshot(m.files)));
        }
    }
}

// At every volume switch the next volume cannot be opened at first, and the prompt is answered
// in each way: Cancel ends the unpack with -13 and the target as far as it was written; Retry
// (OK on a floppy path) and a box that fails (0) try again and complete the unpack.
struct PromptCase {
    std::string name;
    int answer;
    bool floppy;
};

class PromptSweep : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptSweep, AtEveryVolumeSwitch) {
    const PromptCase& pc = GetParam();
    const Scenario& s = scenario_at(0);
    const std::string archive = pc.floppy ? "A:\\PACK.KEL" : s.archive;
    MemoryOperation base;
    base.files.put(kSource, s.data);
    const std::int16_t volumes = base.pack(kSource, archive.c_str(), s.volume_size, s.password);
    ASSERT_GE(volumes, 3);
    FileMap files = snapshot(base.files);
    files.erase(kSource);

    for (int n = 1; n < volumes; ++n) {
        const std::string missing = volume_path(archive, n);
        SCOPED_TRACE(missing);
        // How much of the target exists when volume n is asked for: the chunks written before the
        // open of that volume in a clean run.
        MemoryOperation clean;
        for (const auto& [path, bytes] : files) clean.files.put(path, bytes);
        ASSERT_EQ(clean.unpack(archive.c_str(), kTarget, s.password), volumes);
        std::size_t before = 0;
        for (const auto& c : clean.files.calls()) {
            if (c.call == FileCall::open && c.path == missing) break;
            if (c.call == FileCall::write && c.path == kTarget) before += c.count;
        }

        MemoryOperation m;
        for (const auto& [path, bytes] : files) m.files.put(path, bytes);
        m.files.inject(Fault{FileCall::open, missing, 1, FaultKind::fail, 0});
        m.prompt_answers = {pc.answer};
        const std::int16_t result = m.unpack(archive.c_str(), kTarget, s.password, "Odtwarzanie");
        EXPECT_EQ(m.files.open_handles(), 0u);
        EXPECT_EQ(m.files.stale_handle_calls(), 0u);
        ASSERT_EQ(m.prompt_texts.size(), 1u);
        EXPECT_EQ(m.beeps, 1u);
        EXPECT_EQ(m.prompt_captions[0], "Odtwarzanie");
        if (pc.floppy) {
            const auto format = kelvo::platform::cp1250(u8"Proszę włożyć dysk z plikiem ");
            EXPECT_EQ(m.prompt_texts[0], std::string(format.c_str()) + missing.substr(2) + " do stacji A:");
            EXPECT_EQ(m.prompt_styles[0], 0x0041u);
        } else {
            const auto format = kelvo::platform::cp1250(u8"Błąd przy próbie otwarcia pliku ");
            EXPECT_EQ(m.prompt_texts[0], std::string(format.c_str()) + missing);
            EXPECT_EQ(m.prompt_styles[0], 0x0035u);
        }
        FileMap expected = files;
        if (pc.answer == kelvo::platform::IDCANCEL) {
            EXPECT_EQ(result, engine::RESULT_USER_ABORTED);
            expected[kTarget] = prefix(s.data, before);
            // Nothing after the cancel touches the missing volume or a later one.
            bool after_cancel = false;
            for (const auto& c : m.files.calls()) {
                if (c.call == FileCall::open && c.path == missing) {
                    after_cancel = true;
                } else if (after_cancel) {
                    EXPECT_EQ(c.call, FileCall::close) << c.path;
                }
            }
        } else {
            EXPECT_EQ(result, volumes);
            expected[kTarget] = s.data;
        }
        EXPECT_TRUE(same_files(expected, snapshot(m.files)));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PromptSweep,
                         ::testing::Values(PromptCase{"cancel", 2, false}, PromptCase{"retry", 4, false},
                                           PromptCase{"failing_box", 0, false}, PromptCase{"floppy_cancel", 2, true},
                                           PromptCase{"floppy_ok", 1, true}, PromptCase{"floppy_failing_box", 0, true}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::Range<std::size_t>(0, 3),
                         [](const auto& info) { return std::string(kScenarioNames[info.param]); });

}  // namespace
