// The chunk joiner: a chunk's bits land on the archive's stream exactly as the bit writer would
// put them one field at a time, whatever the bits pending before them, across the file buffer's
// ends and volume switches, and it stops at a failed write.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "compress/chunk_joiner.h"
#include "container/bit_writer.h"
#include "support/memory_context.h"

namespace {

using namespace kelvo::engine;
using kelvo::platform::Fault;
using kelvo::platform::FileCall;
using kelvo::test::MemoryContext;

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// An archive on a fresh volume 0 of `volume_size` bytes (the 40-byte header counted, as in a pack).
class Archive {
public:
    explicit Archive(std::uint32_t volume_size) {
        std::string name = "a.kel";
        EXPECT_TRUE(split_archive_path(mc.volumes(), name.c_str()));
        mc.volumes().volume_size = volume_size;
        mc.volumes().volume_index = 0;
        mc.volumes().output_handle = buffer_create(mc.buffer(), mc.platform(), volume_file_name(mc.volumes(), 0), 0);
        mc.volumes().packed_count = 0;
        mc.volumes().volume_mark = static_cast<std::uint32_t>(-41);
        bit_writer_start(mc.writer());
    }
    void bits(unsigned n, std::uint16_t v) { write_bits(mc.writer(), mc.archive(), n, v); }
    void join(const std::vector<std::uint8_t>& bytes, std::uint64_t bit_count) {
        write_packed_bits(mc.writer(), mc.archive(), bytes.data(), bit_count);
    }
    // Every volume's bytes, in order, after the last partial byte is closed off.
    std::vector<std::string> finish() {
        bits(7, 0);
        buffer_flush(mc.buffer(), mc.platform(), mc.error(), mc.volumes().output_handle);
        kelvo::platform::_lclose(mc.platform(), mc.volumes().output_handle);
        std::vector<std::string> volumes;
        for (std::int16_t i = 0; i <= mc.volumes().volume_index; ++i)
            volumes.push_back(mc.contents(volume_file_name(mc.volumes(), i)));
        return volumes;
    }
    MemoryContext mc;
};

struct JoinCase {
    const char* name;
    std::uint64_t bit_count;
    std::uint32_t volume_size;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class ChunkJoiner : public ::testing::TestWithParam<JoinCase> {};

// The reference: the same bits through the bit writer, eight at a time and then the tail.
TEST_P(ChunkJoiner, WritesWhatTheBitWriterWouldForEveryPendingBitCount) {
    const JoinCase& c = GetParam();
    const std::vector<std::uint8_t> chunk = random_bytes(static_cast<std::size_t>((c.bit_count + 7) / 8), 7);
    for (unsigned pending = 0; pending < 8; ++pending) {
        SCOPED_TRACE("bits pending before the chunk: " + std::to_string(pending));
        Archive joined(c.volume_size), reference(c.volume_size);
        joined.bits(pending, 0x55 & ((1u << pending) - 1));
        reference.bits(pending, 0x55 & ((1u << pending) - 1));
        joined.join(chunk, c.bit_count);
        for (std::uint64_t i = 0; i < c.bit_count / 8; ++i) reference.bits(8, chunk[i]);
        if (const unsigned tail = c.bit_count % 8; tail != 0)
            reference.bits(tail, static_cast<std::uint16_t>(chunk[c.bit_count / 8] >> (8 - tail)));
        EXPECT_EQ(joined.mc.volumes().packed_count, reference.mc.volumes().packed_count);
        EXPECT_EQ(joined.mc.writer().free_bits, reference.mc.writer().free_bits);
        EXPECT_FALSE(failed(joined.mc.error()));
        EXPECT_EQ(joined.finish(), reference.finish());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkJoiner,
    ::testing::Values(JoinCase{"Nothing", 0, 0xFFFFFFFFu}, JoinCase{"FewerBitsThanAByte", 5, 0xFFFFFFFFu},
                      JoinCase{"OneWordAndATail", 67, 0xFFFFFFFFu},
                      JoinCase{"WordsAndBytesAfterThem", 8 * 8 * 9 + 8 * 5 + 3, 0xFFFFFFFFu},
                      JoinCase{"AcrossTheFileBuffersEnds", 8 * (3 * FILE_BUFFER_SIZE + 13) + 6, 0xFFFFFFFFu},
                      JoinCase{"AcrossVolumeSwitches", 8 * 20000 + 1, 4999}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails ends the joining: its code is recorded, the volume holds the bytes written
// before it, and nothing more is asked of the file.
TEST(ChunkJoinerFailure, StopsAtTheFirstFailedWrite) {
    Archive a(0xFFFFFFFFu);
    a.bits(3, 0b101);
    a.mc.files().inject(Fault{FileCall::write, "a.kel", 2});
    const std::vector<std::uint8_t> chunk = random_bytes(5 * FILE_BUFFER_SIZE, 3);
    a.join(chunk, 8 * chunk.size());
    EXPECT_TRUE(failed(a.mc.error()));
    EXPECT_EQ(a.mc.error().error_code, RESULT_WRITE_ERROR);
    EXPECT_EQ(a.mc.count_calls(FileCall::write, "a.kel"), 2u);
    EXPECT_EQ(a.mc.contents("a.kel").size(), FILE_BUFFER_SIZE);
}

}  // namespace
