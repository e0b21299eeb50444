// Block costs: the exact encoder's bits for its blocks, priced from their tokens, are the bits of
// its stream; the optimal codes are complete, within 16 bits, and never dearer for the tokens
// than the exact encoder's; and the block splitter cuts where a block's tokens change and where
// a block would hold too many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "compress/best_chunk_encoder.h"
#include "compress/block_cost.h"
#include "compress/block_splitter.h"
#include "compress/exact_token_records.h"
#include "support/exact_blocks.h"
#include "support/test_data.h"

namespace kelvo::test {
namespace {

using engine::Token;

TEST(BlockCost, TheExactEncodersBlocksCostTheBitsOfItsStream) {
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0x41}, repetitive_bytes(70000, 1), random_bytes(50000, 2), std::vector<std::uint8_t>(2000000, 'z'),
        repetitive_bytes(300000, 3)};
    auto huffman = std::make_unique<engine::HuffmanBuilder>();
    for (const auto& data : inputs) {
        const ExactBlocks b = exact_blocks(data);
        ASSERT_FALSE(b.block_tokens.empty());
        const std::uint64_t bits = engine::exact_chunk_bits(*huffman, chunk_tokens(b));
        // The stream is the blocks' bits, completed to a byte.
        EXPECT_EQ((bits + 7) / 8, b.stream.size()) << data.size() << " bytes";
    }
}

TEST(BlockCost, OptimalCodesAreCompleteAndNoDearerForTheTokens) {
    const std::vector<std::vector<std::uint8_t>> inputs = {repetitive_bytes(60000, 4), random_bytes(20000, 5),
                                                           std::vector<std::uint8_t>(100000, 0)};
    auto builder = std::make_unique<engine::LengthLimitedCodeBuilder>();
    auto huffman = std::make_unique<engine::HuffmanBuilder>();
    for (const auto& data : inputs) {
        const ExactBlocks b = exact_blocks(data);
        engine::ExactRecordReader reader(b.records.data());
        for (std::uint32_t n : b.block_tokens) {
            engine::SymbolCounts counts;
            for (std::uint32_t i = 0; i < n; ++i) counts.add(reader.read());
            engine::BlockLengths optimal, exact;
            engine::choose_optimal_codes(*builder, counts, optimal);
            engine::choose_exact_codes(*huffman, counts, exact);
            const bool single = std::all_of(std::begin(optimal.symbol), std::end(optimal.symbol), [](auto L) { return L == 0; });
            EXPECT_TRUE(single || engine::is_complete_code(optimal.symbol, engine::SYMBOL_COUNT));
            for (unsigned s = 0; s < engine::SYMBOL_COUNT; ++s) {
                if (counts.symbol[s] != 0 && !single) {
                    EXPECT_NE(optimal.symbol[s], 0) << s;
                }
            }
            EXPECT_LE(engine::block_token_bits(optimal, counts), engine::block_token_bits(exact, counts));
        }
    }
}

std::vector<Token> literals(std::size_t n, unsigned first, unsigned spread, std::uint32_t seed) {
    std::vector<Token> t(n);
    std::uint32_t x = seed;
    for (auto& token : t) {
        x = x * 1103515245u + 12345u;
        token = engine::literal_token(static_cast<std::uint8_t>(first + (x >> 16) % spread));
    }
    return t;
}

std::vector<std::uint32_t> split(const std::vector<Token>& tokens) {
    auto splitter = std::make_unique<engine::BlockSplitter>();
    std::vector<std::uint32_t> ends(tokens.size() / engine::BlockSplitter::MIN_TOKENS + 1);
    const unsigned n = engine::split_into_blocks(*splitter, tokens.data(), static_cast<std::uint32_t>(tokens.size()),
                                                 ends.data());
    ends.resize(n);
    return ends;
}

TEST(BlockSplitter, CutsWhereTheTokensChangeAndNowhereElse) {
    // One kind of tokens throughout: one block.
    const std::vector<Token> same = literals(40000, 'a', 16, 1);
    EXPECT_EQ(split(same), (std::vector<std::uint32_t>{40000}));

    // Two halves with no byte value in common: a cut in the middle, where they meet.
    std::vector<Token> two = literals(20000, 'a', 8, 2);
    const std::vector<Token> second = literals(20000, 'q', 8, 3);
    two.insert(two.end(), second.begin(), second.end());
    const std::vector<std::uint32_t> ends = split(two);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], 20000u);
    EXPECT_EQ(ends[1], 40000u);
}

TEST(BlockSplitter, NoBlockHoldsMoreThan65535Tokens) {
    for (const std::size_t n : {65535u, 65536u, 131070u, 131071u, 196608u}) {
        const std::vector<std::uint32_t> ends = split(literals(n, 0, 256, 4));
        std::uint32_t start = 0;
        for (std::uint32_t end : ends) {
            EXPECT_GT(end, start);
            EXPECT_LE(end - start, engine::MAX_BLOCK_TOKENS);
            start = end;
        }
        EXPECT_EQ(start, n);
        // Even noise is not cut into more blocks than it needs.
        EXPECT_EQ(ends.size(), (n + 65534) / 65535) << n;
    }
}

}  // namespace
}  // namespace kelvo::test
