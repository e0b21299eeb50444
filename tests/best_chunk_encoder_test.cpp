// The best level's encoder of one chunk: its blocks decode to the chunk, take fewer bits than the
// exact encoder's, and cost what they are written with; where it cannot do better the guard
// writes the exact encoder's blocks; incompressible bytes go in the flat code.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/best_chunk_encoder.h"
#include "support/exact_blocks.h"
#include "support/reference_decoder.h"
#include "support/test_data.h"

namespace kelvo::test {
namespace {

struct Encoded {
    engine::BestChunkResult result;
    std::vector<std::uint8_t> stream;  // the chunk's blocks, completed to a byte
    std::uint64_t bit_count = 0;
};

// Encodes `data` as one chunk without history.
Encoded encode(const std::vector<std::uint8_t>& data, const engine::BestSettings& settings = {}) {
    const ExactBlocks exact = exact_blocks(data);
    auto w = std::make_unique<engine::BestWorkspace>(settings);
    std::vector<std::uint8_t> buffer(engine::packed_bytes_bound(data.size(), exact.block_tokens.size()));
    engine::PackedBits bits;
    engine::PackedBlockOutput out(bits, buffer.data(), buffer.size());
    Encoded e;
    e.result = engine::encode_best_chunk(*w, data.data(), static_cast<std::uint32_t>(data.size()), 0,
                                         chunk_tokens(exact), out);
    bits.finish();
    EXPECT_FALSE(bits.overflowed);
    e.bit_count = bits.bit_count();
    e.stream.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bits.finished_bytes()));
    return e;
}

bool decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& data) {
    testing::ReferenceDecoder decoder(stream);
    const testing::ReferenceResult r = decoder.decode(data.size());
    return !r.damaged && r.plain == data;
}

TEST(BestChunkEncoder, WritesFewerBitsThanTheExactEncoderAndWhatItCounts) {
    const std::vector<std::vector<std::uint8_t>> inputs = {repetitive_bytes(200000, 1), repetitive_bytes(150000, 2)};
    for (const auto& data : inputs) {
        const Encoded e = encode(data);
        EXPECT_FALSE(e.result.exact_blocks);
        EXPECT_LT(e.result.bits, e.result.exact_bits);
        EXPECT_EQ(e.result.bits, e.bit_count);
        EXPECT_TRUE(decodes_to(e.stream, data));
    }
}

TEST(BestChunkEncoder, WhereItCannotDoBetterTheGuardWritesTheExactEncodersBlocks) {
    // Two equal bytes: a block of two literals, each table in the single-symbol form and the
    // tokens in no bits, as small as a block can be; the exact encoder's is the same, so it is
    // not smaller.
    const std::vector<std::uint8_t> one = {0x41, 0x41};
    const Encoded e = encode(one);
    EXPECT_TRUE(e.result.exact_blocks);
    EXPECT_EQ(e.result.bits, e.result.exact_bits);
    const ExactBlocks exact = exact_blocks(one);
    EXPECT_EQ(e.stream, exact.stream);
}

TEST(BestChunkEncoder, TheExactEncodersBlocksComeOutBitForBit) {
    engine::BestSettings exact_only;
    exact_only.exact_blocks_only = true;
    const std::vector<std::vector<std::uint8_t>> inputs = {repetitive_bytes(250000, 3), random_bytes(40000, 4)};
    for (const auto& data : inputs) {
        const Encoded e = encode(data, exact_only);
        EXPECT_TRUE(e.result.exact_blocks);
        EXPECT_EQ(e.result.bits, e.result.exact_bits);
        EXPECT_EQ(e.stream, exact_blocks(data).stream);
    }
}

TEST(BestChunkEncoder, IncompressibleBytesGoInTheFlatCode) {
    // Each block's tables take a few dozen bits: no symbol lengths but one length code.
    const std::vector<std::uint8_t> noise = random_bytes(140000, 5);
    const Encoded e = encode(noise);
    EXPECT_FALSE(e.result.exact_blocks);
    EXPECT_TRUE(decodes_to(e.stream, noise));
    // Three blocks (65535 tokens each at the most) of 8 bits a byte and 43 bits of tables.
    EXPECT_LE(e.result.bits, 8 * noise.size() + 3 * 43);
}

}  // namespace
}  // namespace kelvo::test
