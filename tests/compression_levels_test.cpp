// The compression levels through whole pack operations on the memory backend: every level's
// archives unpack to their data, around every size that matters to the chunks and the window;
// the same bytes for any number of threads; the volume rule as the exact encoder keeps it; and
// every failure of the chunked driver (memory, reads, writes, volume switches, threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compress/chunk_encoder.h"
#include "compress/compression_levels.h"
#include "container/archive_header.h"
#include "platform/worker_pool.h"
#include "support/level_packing.h"
#include "support/operation_fixture.h"
#include "support/stream_reader.h"

namespace {

// The chunked driver's own allocations (its slots, their memory records, its pool) are
// `new (std::nothrow)`: these make the k-th such allocation of the thread that armed them fail.
thread_local unsigned t_nothrow_calls = 0;
thread_local unsigned t_fail_nothrow_at = 0;

bool refuse_this_allocation() noexcept { return t_fail_nothrow_at != 0 && ++t_nothrow_calls == t_fail_nothrow_at; }

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuse_this_allocation()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuse_this_allocation()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

namespace engine = kelvo::engine;
using kelvo::platform::FileCall;
using kelvo::platform::WorkerPool;
using kelvo::test::failing;
using kelvo::test::holds_placeholder;
using kelvo::test::MemoryOperation;
using kelvo::test::PackFailureCase;
using kelvo::test::packed_at_level;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSource = "data.bin";
constexpr const char* kArchive = "out.kel";
constexpr std::size_t kChunk = engine::CHUNK_SIZE;

std::int16_t pack_at(MemoryOperation& m, int level, unsigned threads, std::int32_t volume_size = -1) {
    return m.pack_at(kSource, kArchive, level, threads, volume_size);
}

// Text, noise and runs in turn, so that every chunk of a large input holds all three.
Bytes mixed_data(std::size_t size, std::uint32_t seed = 1) {
    Bytes out;
    out.reserve(size);
    std::uint32_t round = 0;
    while (out.size() < size) {
        const std::size_t piece = std::min<std::size_t>(size - out.size(), 20000 + (round * 7919) % 50000);
        Bytes part;
        switch (round % 3) {
            case 0: part = kelvo::test::sample_text(piece, seed + round); break;
            case 1: part = kelvo::test::sample_noise(piece, seed + round); break;
            default: part.assign(piece, static_cast<std::uint8_t>(round)); break;
        }
        out.insert(out.end(), part.begin(), part.end());
        ++round;
    }
    return out;
}

bool unpacks_to(const Bytes& archive, const Bytes& data) {
    MemoryOperation m;
    m.files.put(kArchive, archive);
    return m.unpack(kArchive, "back") == 1 && m.files.contents("back") == data;
}

const int kLevels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(CompressionLevels, EveryLevelUnpacksAtTheSizesThatMatter) {
    // The window's and the chunks' edges, and the smallest inputs.
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 8, 255, 4095, 4096, 4097, 4352, 8193, kChunk - 1, kChunk, kChunk + 1};
    for (int level : kLevels) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
            const Bytes data = mixed_data(size, static_cast<std::uint32_t>(size));
            const Bytes archive = packed_at_level(data, level, size > 8193 ? 3 : 1);
            EXPECT_TRUE(unpacks_to(archive, data));
        }
    }
}

TEST(CompressionLevels, AnEmptySourceGivesTheEmptyStream) {
    // As the exact encoder writes it: one empty block, 7 zero bytes.
    for (int level : kLevels) {
        const Bytes archive = packed_at_level({}, level, 1);
        ASSERT_EQ(archive.size(), 47u);
        EXPECT_TRUE(std::all_of(archive.begin() + 40, archive.end(), [](auto b) { return b == 0; }));
    }
}

TEST(CompressionLevels, MatchesReachAcrossChunksAndUseTheWholeWindow) {
    // The same 3000 bytes of noise before and after every chunk boundary, exactly 4096 bytes
    // apart: the copy after the boundary can only be found in the history its chunk starts
    // with, at the largest distance value, 4095, which no other match uses.
    // Zeros elsewhere, so that the archive stays small.
    Bytes data(3 * kChunk, 0);
    const Bytes motif = kelvo::test::sample_noise(3000, 99);
    std::vector<std::size_t> copies;
    for (std::size_t boundary = kChunk; boundary < data.size(); boundary += kChunk) {
        const Bytes noise = kelvo::test::sample_noise(2 * 4096, static_cast<std::uint32_t>(boundary));
        std::copy(noise.begin(), noise.end(), data.begin() + static_cast<std::ptrdiff_t>(boundary - 4096));
        std::copy(motif.begin(), motif.end(), data.begin() + static_cast<std::ptrdiff_t>(boundary - 3500));
        std::copy(motif.begin(), motif.end(), data.begin() + static_cast<std::ptrdiff_t>(boundary + 596));
        copies.push_back(boundary + 596);
    }
    // Level 9 cuts its chunks where the exact encoder's blocks end, not every CHUNK_SIZE bytes
    // (best_compression_test covers its window).
    for (int level : kLevels) {
        if (level == engine::BEST_LEVEL) continue;
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes archive = packed_at_level(data, level, 2);
        EXPECT_TRUE(unpacks_to(archive, data));
        const kelvo::test::ReadStream read =
            kelvo::test::read_stream(Bytes(archive.begin() + 40, archive.end()), data.size());
        ASSERT_TRUE(read.ok) << read.error;
        // Where each stretch of matches at distance value 4095 starts, and the bytes it covers.
        std::size_t position = 0;
        std::vector<std::size_t> found;
        std::size_t covered = 0;
        bool in_copy = false;
        for (const auto& t : read.tokens) {
            const bool far = t.symbol >= 256 && t.distance == 4095;
            if (far && !in_copy) found.push_back(position);
            if (far) covered += t.symbol - 253u;
            in_copy = far;
            position += t.symbol < 256 ? 1 : t.symbol - 253u;
        }
        // Noise is searched sparsely, so a copy may be found a few bytes after its start.
        ASSERT_EQ(found.size(), copies.size());
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_GE(found[i], copies[i]);
            EXPECT_LT(found[i], copies[i] + 64);
        }
        EXPECT_GT(covered, 2900 * copies.size());
    }
}

TEST(CompressionLevels, TheSameBytesForAnyNumberOfThreads) {
    const Bytes data = mixed_data(3 * kChunk + 12345);
    WorkerPool shared(4);
    for (int level : kLevels) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes one = packed_at_level(data, level, 1);
        EXPECT_TRUE(unpacks_to(one, data));
        for (unsigned threads : {2u, 3u, 8u}) EXPECT_TRUE(packed_at_level(data, level, threads) == one) << threads;
        // Chunks of a pool shared with other work, more at once than it has workers.
        EXPECT_TRUE(packed_at_level(data, level, 6, &shared) == one);
    }
}

TEST(CompressionLevels, WithoutAnyThreadTheCallEncodesItself) {
    const Bytes data = mixed_data(2 * kChunk + 5);
    const Bytes one = packed_at_level(data, 6, 1);
    WorkerPool::fail_thread_starts_from(1);
    const Bytes without = packed_at_level(data, 6, 4);
    WorkerPool::fail_thread_starts_from(3);
    const Bytes with_two = packed_at_level(data, 6, 4);
    WorkerPool::fail_thread_starts_from(0);
    EXPECT_TRUE(without == one);
    EXPECT_TRUE(with_two == one);
}

TEST(CompressionLevels, VolumesFollowTheRuleOfTheExactEncoder) {
    const Bytes data = mixed_data(kChunk + 70000, 3);
    for (int level : {1, 6}) {
        for (std::int32_t volume_size : {41, 1000, 65536}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", volume size " + std::to_string(volume_size));
            MemoryOperation m;
            m.files.put(kSource, data);
            const std::int16_t volumes = pack_at(m, level, 3, volume_size);
            const std::uint64_t packed = packed_at_level(data, level, 1).size() - 40;
            const std::uint64_t expected = (40 + packed) / static_cast<std::uint32_t>(volume_size) + 1;
            if (expected > 1000) {
                EXPECT_EQ(volumes, engine::RESULT_TARGET_CREATE);
                continue;
            }
            ASSERT_EQ(volumes, static_cast<std::int16_t>(expected));
            for (int v = 0; v + 1 < volumes; ++v)
                EXPECT_EQ(m.files.contents(engine::volume_file_name(m.ctx->archive.volumes, static_cast<std::int16_t>(v))).size(),
                          static_cast<std::size_t>(volume_size));
            EXPECT_EQ(m.unpack(kArchive, "back"), volumes);
            EXPECT_TRUE(m.files.contents("back") == data);
        }
    }
}

TEST(CompressionLevels, UnknownLevelsAreRefusedBeforeAnythingIsTouched) {
    for (int level : {-1, 10, 100}) {
        MemoryOperation m;
        m.files.put(kSource, mixed_data(1000));
        EXPECT_EQ(pack_at(m, level, 1), engine::RESULT_OTHER_ERROR);
        EXPECT_FALSE(m.files.exists(kArchive));
        EXPECT_TRUE(m.files.calls().empty());
    }
}

TEST(CompressionLevels, MemoryForFewerChunksInFlightGivesTheSameBytes) {
    // Three blocks per slot (input, output, workspace), nine slots with three threads: a block
    // that cannot be had ends the slots there, down to one.  Only without a single slot does
    // the pack fail, with -9, releasing what it had.
    const Bytes data = mixed_data(3 * kChunk + 200000);
    const Bytes expected = packed_at_level(data, 6, 1);
    for (unsigned k = 1; k <= 13; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        MemoryOperation m;
        m.files.put(kSource, data);
        m.platform.memory.fail_allocation(k);
        const std::int16_t result = pack_at(m, 6, 3);
        EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
        EXPECT_EQ(m.files.open_handles(), 0u);
        if (k <= 3) {
            EXPECT_EQ(result, engine::RESULT_OUT_OF_MEMORY);
            EXPECT_TRUE(holds_placeholder(m.files.contents(kArchive)));
            EXPECT_FALSE(m.files.exists("out.001"));
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(m.files.contents(kArchive) == expected);
        }
    }
}

// The same for the driver's own records on the heap: no crash, -9, nothing held.
TEST(CompressionLevels, EveryRecordThatCannotBeAllocatedGivesMinus9) {
    for (unsigned k = 1; k <= 3; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        MemoryOperation m;
        m.files.put(kSource, mixed_data(200000));
        t_nothrow_calls = 0;
        t_fail_nothrow_at = k;
        const std::int16_t code = pack_at(m, 6, 3);
        t_fail_nothrow_at = 0;
        EXPECT_EQ(code, engine::RESULT_OUT_OF_MEMORY);
        EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
        EXPECT_EQ(m.files.open_handles(), 0u);
    }
}

class ChunkedFailures : public ::testing::TestWithParam<PackFailureCase> {};

// A failure while chunks are encoding on workers ends the pack with its code; nothing more is
// read or written after it, and no memory or handle is left.
TEST_P(ChunkedFailures, EndThePackWithTheirCode) {
    const Bytes data = mixed_data(3 * kChunk + 1000, 8);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // Nothing held, the placeholder in volume 0, the source read in order up to the failure
        // and no further.
        kelvo::test::expect_pack_fails_as(GetParam(), data, 6, threads, kSource, kArchive);
    }
}

// A chunk is one read: read 2 is the second chunk's, read 4 the last one's.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChunkedFailures,
    ::testing::Values(PackFailureCase{"first_read", -1, failing(FileCall::read, kSource, 1), engine::RESULT_READ_ERROR},
                      PackFailureCase{"read_of_the_second_chunk", -1, failing(FileCall::read, kSource, 2),
                                      engine::RESULT_READ_ERROR},
                      PackFailureCase{"read_of_the_last_chunk", -1, failing(FileCall::read, kSource, 4),
                                      engine::RESULT_READ_ERROR},
                      PackFailureCase{"buffer_write", -1, failing(FileCall::write, kArchive, 20),
                                      engine::RESULT_WRITE_ERROR},
                      PackFailureCase{"next_volume_create", 100000, failing(FileCall::create, "out.003", 1),
                                      engine::RESULT_TARGET_CREATE},
                      PackFailureCase{"volume_close_on_switch", 100000, failing(FileCall::close, "out.001", 1),
                                      engine::RESULT_CLOSE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
