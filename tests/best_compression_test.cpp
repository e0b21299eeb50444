// The best level: never a byte more than the exact encoder, on generated inputs of the sizes
// that matter to its chunks and to the exact encoder's blocks, and on the corpus; its guard's
// way writes exactly the exact encoder's stream; the same bytes for any number of threads; its
// archives unpack with the library's decoder and with a plain reference decoder; and every
// failure (memory, reads, writes, volume switches) ends the pack with its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/operations.h"
#include "compress/best_compression.h"
#include "compress/compression_levels.h"
#include "corpus.h"
#include "platform/worker_pool.h"
#include "support/corpus_files.h"
#include "support/exact_blocks.h"
#include "support/level_packing.h"
#include "support/operation_fixture.h"
#include "support/packing_context.h"
#include "support/reference_decoder.h"
#include "support/stream_reader.h"
#include "support/test_data.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::platform::FileCall;
using kelvo::platform::WorkerPool;
using kelvo::test::corpus_file;
using kelvo::test::failing;
using kelvo::test::MemoryOperation;
using kelvo::test::PackFailureCase;
using kelvo::test::packed_at_level;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSource = "data.bin";
constexpr const char* kArchive = "out.kel";
constexpr std::size_t kChunk = engine::BestCompression::CHUNK_TARGET;

struct Packed {
    std::int16_t error = 0;
    Bytes stream;
};

// The best level's packed stream of `data` (no header), as the pack operation has it written.
Packed best_stream(const Bytes& data, const engine::BestSettings& settings = {}, unsigned threads = 1,
                   WorkerPool* pool = nullptr) {
    kelvo::test::PackingContext pc;
    pc.put_source(data);
    pc.open_files();
    engine::BestCompression best;
    best.settings = settings;
    best.threads = threads;
    best.pool = pool;
    engine::compress_best(best, pc.compressor(), pc.plain(), pc.archive(), pc.platform.memory);
    Packed out;
    out.error = pc.failed() ? pc.error().error_code : 0;
    EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
    pc.close_files();
    out.stream = pc.files.contents(kelvo::test::ARCHIVE_PATH);
    return out;
}

// Text, noise, runs and far copies in turn.
Bytes mixed_data(std::size_t size, std::uint32_t seed = 1) {
    Bytes out;
    std::uint32_t round = 0;
    while (out.size() < size) {
        const std::size_t piece = std::min<std::size_t>(size - out.size(), 9000 + (round * 7919) % 60000);
        Bytes part;
        switch (round % 4) {
            case 0: part = kelvo::test::sample_text(piece, seed + round); break;
            case 1: part = kelvo::test::random_bytes(piece, seed + round); break;
            case 2: part.assign(piece, static_cast<std::uint8_t>(round)); break;
            default: part = kelvo::test::repetitive_bytes(piece, seed + round); break;
        }
        out.insert(out.end(), part.begin(), part.end());
        ++round;
    }
    return out;
}

bool reference_decodes(const Bytes& stream, const Bytes& data) {
    kelvo::testing::ReferenceDecoder decoder(stream);
    const kelvo::testing::ReferenceResult r = decoder.decode(data.size());
    return !r.damaged && r.plain == data;
}

// Inputs at the sizes that matter: nothing, a byte, the window, a chunk's end and the exact
// encoder's block ends around it; long runs, whose blocks of the exact encoder stand for more
// than a megabyte each; noise, whose blocks cost what the exact encoder's do.
struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputs() {
    std::vector<Input> v;
    v.push_back({"empty", {}});
    v.push_back({"one_byte", {0x41}});
    v.push_back({"three_bytes", {7, 7, 7}});
    v.push_back({"window", kelvo::test::repetitive_bytes(4097, 3)});
    v.push_back({"text_chunk_minus_one", kelvo::test::sample_text(kChunk - 1, 4)});
    v.push_back({"text_chunk", kelvo::test::sample_text(kChunk, 5)});
    v.push_back({"noise_chunk_plus_one", kelvo::test::random_bytes(kChunk + 1, 6)});
    v.push_back({"noise_three_chunks", kelvo::test::random_bytes(3 * kChunk + 17, 7)});
    v.push_back({"mixed", mixed_data(5 * kChunk + 999, 8)});
    v.push_back({"repetitive", kelvo::test::repetitive_bytes(700000, 9)});
    v.push_back({"zeros_3_megabytes", Bytes(3 << 20, 0)});
    Bytes pattern;
    while (pattern.size() < 2500000) pattern.push_back(static_cast<std::uint8_t>("abcab"[pattern.size() % 5]));
    v.push_back({"pattern", pattern});
    return v;
}

TEST(BestCompression, NeverLongerThanTheExactEncoderAndDecodable) {
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const kelvo::test::PackOutcome exact = kelvo::test::compress_bytes(in.data);
        ASSERT_EQ(exact.error_code, 0);
        const Packed best = best_stream(in.data);
        ASSERT_EQ(best.error, 0);
        EXPECT_LE(best.stream.size(), exact.stream.size());
        EXPECT_TRUE(reference_decodes(best.stream, in.data));
    }
}

TEST(BestCompression, TheGuardsWayIsTheExactEncodersStream) {
    // Every chunk sent as the exact encoder's blocks: the chunks, the plain bytes rebuilt from
    // the tokens, the block ends and the tables all have to be the exact encoder's for this.
    engine::BestSettings exact_only;
    exact_only.exact_blocks_only = true;
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const Bytes exact = kelvo::test::compress_bytes(in.data).stream;
        for (unsigned threads : {1u, 3u}) {
            const Packed guarded = best_stream(in.data, exact_only, threads);
            EXPECT_EQ(guarded.error, 0);
            EXPECT_TRUE(guarded.stream == exact) << threads << " threads";
        }
    }
}

// Where the best level's chunks end: the first end of an exact encoder's block at or past
// CHUNK_TARGET bytes of each chunk.
std::vector<std::size_t> chunk_ends(const Bytes& data) {
    const kelvo::test::ExactBlocks exact = kelvo::test::exact_blocks(data);
    engine::ExactRecordReader reader(exact.records.data());
    std::vector<std::size_t> ends;
    std::size_t position = 0, chunk_start = 0;
    for (std::uint32_t n : exact.block_tokens) {
        for (std::uint32_t i = 0; i < n; ++i) position += engine::token_bytes(reader.read());
        if (position - chunk_start >= kChunk) {
            ends.push_back(position);
            chunk_start = position;
        }
    }
    return ends;
}

TEST(BestCompression, MatchesReachTheWholeWindowAcrossChunks) {
    // Noise, then the same noise again after exactly 4096 bytes: the copy can only be had at the
    // largest distance value, 4095, which the exact encoder never uses.  The pairs lie around
    // where chunks end, so that some copy begins in one chunk and goes on in the next, whose
    // matches reach it only through the chunk's history.
    // Noise goes out as literals, a block of the exact encoder per 14544 of them, ten blocks to
    // a chunk.
    constexpr std::size_t chunk_of_noise = 10 * 14544 + 40;
    Bytes data = kelvo::test::random_bytes(chunk_of_noise - 2500 - 4096, 60);
    std::vector<std::size_t> copies;
    for (std::uint32_t round = 0; round < 5; ++round) {
        const Bytes noise = kelvo::test::random_bytes(4096, 50 + round);
        data.insert(data.end(), noise.begin(), noise.end());
        copies.push_back(data.size());
        data.insert(data.end(), noise.begin(), noise.end());
        const Bytes filler = kelvo::test::random_bytes(chunk_of_noise - 2 * 4096, 70 + round);
        data.insert(data.end(), filler.begin(), filler.end());
    }
    unsigned straddling = 0;
    for (std::size_t end : chunk_ends(data))
        for (std::size_t copy : copies) straddling += end > copy && end < copy + 4096;
    ASSERT_EQ(straddling, copies.size());

    const Packed best = best_stream(data);
    ASSERT_EQ(best.error, 0);
    const kelvo::test::ReadStream read = kelvo::test::read_stream(best.stream, data.size());
    ASSERT_TRUE(read.ok) << read.error;
    std::size_t position = 0, far_bytes = 0;
    std::vector<std::size_t> found;
    for (const auto& t : read.tokens) {
        if (t.symbol >= 256 && t.distance == 4095) {
            if (found.empty() || found.back() + 4096 < position) found.push_back(position);
            far_bytes += t.symbol - 253u;
        }
        position += t.symbol < 256 ? 1 : t.symbol - 253u;
    }
    ASSERT_EQ(found.size(), copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(found[i], copies[i]);
    EXPECT_GE(far_bytes, 4096 * copies.size() - 100);
    EXPECT_TRUE(reference_decodes(best.stream, data));
}

TEST(BestCompression, TheSameBytesForAnyNumberOfThreads) {
    const Bytes data = mixed_data(9 * kChunk + 4321, 11);
    const Bytes one = best_stream(data).stream;
    ASSERT_TRUE(reference_decodes(one, data));
    for (unsigned threads : {2u, 3u, 8u}) EXPECT_TRUE(best_stream(data, {}, threads).stream == one) << threads;
    WorkerPool shared(2);
    EXPECT_TRUE(best_stream(data, {}, 6, &shared).stream == one);
    WorkerPool::fail_thread_starts_from(1);
    const Bytes without_threads = best_stream(data, {}, 4).stream;
    WorkerPool::fail_thread_starts_from(0);
    EXPECT_TRUE(without_threads == one);
}

TEST(BestCompression, NoCorpusFileIsLongerThanTheExactEncoders) {
    for (const auto& file : kelvo::corpus::corpus_files()) {
        SCOPED_TRACE(file.name);
        const Bytes& data = corpus_file(file.name);
        const Bytes exact = packed_at_level(data, engine::EXACT_LEVEL, 1);
        const Bytes best = packed_at_level(data, engine::BEST_LEVEL, 3);
        EXPECT_LE(best.size(), exact.size());
        MemoryOperation m;
        m.files.put(kArchive, best);
        EXPECT_EQ(m.unpack(kArchive, "back"), 1);
        EXPECT_TRUE(m.files.contents("back") == data);
    }
}

TEST(BestCompression, SplitAndPasswordedArchivesUnpack) {
    const Bytes data = mixed_data(3 * kChunk + 77, 12);
    MemoryOperation m;
    m.files.put(kSource, data);
    const std::int16_t volumes = m.pack_at(kSource, kArchive, engine::BEST_LEVEL, 2, 50000, "sekret");
    ASSERT_GT(volumes, 2);
    EXPECT_EQ(m.unpack(kArchive, "back", "sekret"), volumes);
    EXPECT_TRUE(m.files.contents("back") == data);
}

std::int16_t pack_best_in_memory(MemoryOperation& m, unsigned threads) {
    return m.pack_at(kSource, kArchive, engine::BEST_LEVEL, threads);
}

TEST(BestCompression, AFailedAllocationGivesMinus9OrFewerWorkersAndTheSameBytes) {
    const Bytes data = mixed_data(5 * kChunk);
    MemoryOperation unhindered;
    unhindered.files.put(kSource, data);
    ASSERT_EQ(pack_best_in_memory(unhindered, 1), 1);
    const Bytes archive = unhindered.files.contents(kArchive);
    for (unsigned threads : {1u, 3u}) {
        // The blocks in their order: three per slot (one more than the two workers, or one on the
        // operation's thread alone), one per workspace, the exact encoder's match finder's seven.
        const unsigned slots = threads == 1 ? 1 : engine::BestCompression::MAX_WORKERS + 1;
        const unsigned workspaces = threads == 1 ? 1 : engine::BestCompression::MAX_WORKERS;
        const unsigned first_workspace = 3 * slots + 1, first_finder = first_workspace + workspaces;
        for (unsigned k = 1; k <= first_finder + 6; ++k) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", allocation " + std::to_string(k));
            MemoryOperation m;
            m.files.put(kSource, data);
            m.platform.memory.fail_allocation(k);
            // Only the first slot, the first workspace and the finder cannot be done without.
            const bool needed = k <= 3 || k == first_workspace || k >= first_finder;
            EXPECT_EQ(pack_best_in_memory(m, threads), needed ? engine::RESULT_OUT_OF_MEMORY : 1);
            if (!needed) {
                EXPECT_TRUE(m.files.contents(kArchive) == archive);
            }
            EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
            EXPECT_EQ(m.files.open_handles(), 0u);
        }
        MemoryOperation m;
        m.files.put(kSource, data);
        m.platform.memory.fail_allocation(first_finder + 7);
        EXPECT_EQ(pack_best_in_memory(m, threads), 1);
    }
}

class BestFailures : public ::testing::TestWithParam<PackFailureCase> {};

// A failure ends the pack with its code, while chunks are encoding or not; the source is not
// read after it, and no memory or handle is left; volume 0 keeps its zeroed placeholder.
TEST_P(BestFailures, EndThePackWithTheirCode) {
    const Bytes data = mixed_data(8 * kChunk + 1000, 8);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        kelvo::test::expect_pack_fails_as(GetParam(), data, engine::BEST_LEVEL, threads, kSource, kArchive);
    }
}

// The exact encoder reads 4352 bytes, then 4096 at a time.
INSTANTIATE_TEST_SUITE_P(
    Rows, BestFailures,
    ::testing::Values(PackFailureCase{"first_read", -1, failing(FileCall::read, kSource, 1), engine::RESULT_READ_ERROR},
                      PackFailureCase{"read_in_the_second_chunk", -1, failing(FileCall::read, kSource, 40),
                                      engine::RESULT_READ_ERROR},
                      PackFailureCase{"read_of_the_last_bytes", -1, failing(FileCall::read, kSource, 256),
                                      engine::RESULT_READ_ERROR},
                      PackFailureCase{"buffer_write", -1, failing(FileCall::write, kArchive, 5),
                                      engine::RESULT_WRITE_ERROR},
                      PackFailureCase{"next_volume_create", 30000, failing(FileCall::create, "out.003", 1),
                                      engine::RESULT_TARGET_CREATE},
                      PackFailureCase{"volume_close_on_switch", 30000, failing(FileCall::close, "out.001", 1),
                                      engine::RESULT_CLOSE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
