// The optimal length-limited code builder: complete codes within the limit, optimal against an
// exhaustive search on small alphabets, never worse than the exact encoder's Huffman builder,
// and the canonical code values of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "compress/huffman_builder.h"
#include "compress/length_limited_code.h"
#include "support/packed_stream_builder.h"

namespace kelvo::test {
namespace {

using engine::LengthLimitedCodeBuilder;

// Checks the length-limited code builder by the cost of its codes: the sum of count times length
// over all symbols. The tests get a set of lengths through build, check with complete_within that
// it fills the code space exactly, and compare its cost with an exhaustive search on small
// alphabets or with the Huffman builder on larger ones. Random inputs come from generators with
// fixed seeds, so a failing round can be repeated. The last test covers the step from lengths to
// code values and the completeness check.
struct Built {
    unsigned occurring = 0;
    std::vector<std::uint8_t> lengths;
};

// The lengths start as 0xEE, so an entry the builder fails to write shows up as a length above the
// limit instead of passing for an absent symbol's 0.
Built build(const std::vector<std::uint32_t>& counts, unsigned limit) {
    auto builder = std::make_unique<LengthLimitedCodeBuilder>();
    Built b;
    b.lengths.assign(counts.size(), 0xEE);
    b.occurring = engine::build_length_limited_code(*builder, counts.data(), static_cast<unsigned>(counts.size()),
                                                    limit, b.lengths.data());
    return b;
}

std::uint64_t cost(const std::vector<std::uint32_t>& counts, const std::vector<std::uint8_t>& lengths) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) sum += std::uint64_t{counts[i]} * lengths[i];
    return sum;
}

// Adds up code space in units of 2^-32, where a length L takes 2^(32-L). Lengths 1, 2, 2 give 2^31
// + 2^30 + 2^30 = 2^32, a complete code. The limit must be at most 32: the test against it comes
// first and keeps the shift count from going negative.
bool complete_within(const std::vector<std::uint8_t>& lengths, unsigned limit) {
    std::uint64_t space = 0;
    for (std::uint8_t L : lengths) {
        if (L > limit) return false;
        if (L != 0) space += std::uint64_t{1} << (32 - L);
    }
    return space == std::uint64_t{1} << 32;
}

// The cheapest complete code with lengths 1 to `limit` for the occurring symbols, by trying
// every assignment of lengths.
std::uint64_t brute_force_cost(const std::vector<std::uint32_t>& counts, unsigned limit) {
    std::vector<std::uint32_t> occurring;
    for (std::uint32_t c : counts)
        if (c != 0) occurring.push_back(c);
    std::uint64_t best = ~std::uint64_t{0};
    // With counts 1, 1, 2 and limit 2, full is 4; lengths 2, 2, 1 use 1 + 1 + 2 = 4 units and cost
    // 2 + 2 + 2 = 6, the minimum.
    std::vector<unsigned> lengths(occurring.size(), 1);
    // Kraft space in units of 2^-limit.
    const std::uint64_t full = std::uint64_t{1} << limit;
    auto search = [&](auto&& self, std::size_t i, std::uint64_t used, std::uint64_t sum) -> void {
        // Both values only grow with further symbols, so a branch that is overfull or already as
        // dear as the best code can be dropped without losing the optimum.
        if (used > full || sum >= best) return;
        if (i == occurring.size()) {
            if (used == full) best = sum;
            return;
        }
        for (unsigned L = 1; L <= limit; ++L)
            self(self, i + 1, used + (full >> L), sum + std::uint64_t{occurring[i]} * L);
    };
    search(search, 0, 0, 0);
    return best;
}

TEST(LengthLimitedCode, FewerThanTwoSymbolsGetTheSingleSymbolForm) {
    const struct {
        std::vector<std::uint32_t> counts;
        unsigned occurring;
    } cases[] = {{{0, 0, 0, 0}, 0}, {{0, 0, 7, 0}, 1}, {{1, 0, 0}, 1}};
    for (const auto& c : cases) {
        const Built b = build(c.counts, 16);
        EXPECT_EQ(b.occurring, c.occurring);
        // Holds for the one occurring symbol too: it gets length 0, and only the returned count
        // tells this case from an empty alphabet.
        for (std::uint8_t L : b.lengths) EXPECT_EQ(L, 0);
    }
}

TEST(LengthLimitedCode, TwoSymbolsGetOneBitEach) {
    const Built b = build({0, 1000000, 0, 1}, 16);
    EXPECT_EQ(b.occurring, 2u);
    EXPECT_EQ(b.lengths, (std::vector<std::uint8_t>{0, 1, 0, 1}));
}

TEST(LengthLimitedCode, OptimalAgainstExhaustiveSearchOnSmallAlphabets) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        const unsigned n = 3 + rng() % 6;  // 3 to 8 symbols, some of them absent
        std::vector<std::uint32_t> counts(n);
        unsigned occurring = 0;
        for (auto& c : counts) {
            const unsigned kind = rng() % 4;
            // A quarter of the symbols are absent on average. Counts of 1 to 3 produce many ties,
            // and powers of two up to 2^19 produce skewed trees in which a small limit really
            // binds.
            c = kind == 0 ? 0 : kind == 1 ? 1 + rng() % 3 : kind == 2 ? 1 + rng() % 1000 : 1u << (rng() % 20);
            occurring += c != 0;
        }
        if (occurring < 3) continue;
        // Fewer bits than this cannot give every occurring symbol a code: 5 symbols need 3 bits,
        // since 2^2 = 4 is too few and 2^3 = 8 is enough.
        unsigned smallest_limit = 1;
        while ((1u << smallest_limit) < occurring) ++smallest_limit;
        for (unsigned limit = smallest_limit; limit <= smallest_limit + 3; ++limit) {
            const Built b = build(counts, limit);
            ASSERT_EQ(b.occurring, occurring);
            ASSERT_TRUE(complete_within(b.lengths, limit)) << "round " << round << " limit " << limit;
            // The cost cannot reveal a length given to an absent symbol, because its count of 0
            // cancels the product.
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(b.lengths[i] == 0, counts[i] == 0);
            ASSERT_EQ(cost(counts, b.lengths), brute_force_cost(counts, limit)) << "round " << round << " limit " << limit;
        }
    }
}

// The exact encoder's builder, whose correction of long codes need not be optimal.
std::uint64_t huffman_builder_cost(const std::vector<std::uint32_t>& counts) {
    auto h = std::make_unique<engine::HuffmanBuilder>();
    std::vector<std::uint32_t> freq(counts);
    // A binary tree with n leaves has 2n - 1 nodes, so 19 counts become 37 entries. The counts
    // must not be empty, or the size would wrap around. The builder works on this copy, since the
    // cost is taken from the original counts.
    freq.resize(2 * counts.size() - 1);
    std::vector<std::uint8_t> lengths(counts.size());
    std::vector<std::uint16_t> codes(counts.size());
    engine::build_huffman_code(*h, static_cast<unsigned>(counts.size()), freq.data(), lengths.data(), codes.data());
    return cost(counts, lengths);
}

TEST(LengthLimitedCode, DeepTreesAreLimitedTo16BitsAndBeatTheCorrection) {
    // Fibonacci counts make a tree as deep as there are symbols, far beyond 16.
    std::vector<std::uint32_t> fib(40);
    fib[0] = fib[1] = 1;
    for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
    std::vector<std::uint32_t> counts(engine::SYMBOL_COUNT, 0);
    // Spreads the 40 counts over the alphabet with absent symbols between them; the highest index
    // used is 39 * 11 = 429.
    for (std::size_t i = 0; i < fib.size(); ++i) counts[i * 11] = fib[i];
    const Built b = build(counts, 16);
    EXPECT_TRUE(complete_within(b.lengths, 16));
    EXPECT_LE(cost(counts, b.lengths), huffman_builder_cost(counts));

    // Every symbol of the largest alphabet, with counts spread over many magnitudes.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Adding 1 keeps a symbol present when the shift, by up to 31 bits, leaves nothing of the
        // random value.
        for (auto& c : counts) c = 1 + (rng() >> (rng() % 32));
        const Built all = build(counts, 16);
        EXPECT_TRUE(complete_within(all.lengths, 16));
        EXPECT_LE(cost(counts, all.lengths), huffman_builder_cost(counts));
    }
}

TEST(LengthLimitedCode, WithoutABindingLimitItCostsWhatHuffmanCosts) {
    std::mt19937 rng(99);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::uint32_t> counts(19);
        for (auto& c : counts) c = rng() % 3 == 0 ? 0 : 1 + rng() % 50;
        // Guarantees two occurring symbols. The counts sum to at most 2 + 17 * 50 = 852, while a
        // Huffman tree 17 levels deep needs at least 4181 (a Fibonacci number), so the 16-bit
        // limit cannot bind and both costs must agree.
        counts[0] = counts[1] = 1;
        const Built b = build(counts, 16);
        EXPECT_EQ(cost(counts, b.lengths), huffman_builder_cost(counts));
    }
}

TEST(LengthLimitedCode, CanonicalValuesAreTheStreamsCodes) {
    // A complete set with gaps: in sixteenths, three lengths of 3 take 6, two of 2 take 8 and two
    // of 4 take 2, together 16.
    const std::vector<std::uint8_t> lengths = {3, 0, 2, 3, 2, 0, 4, 4, 3};
    std::vector<std::uint16_t> values(lengths.size(), 0xEEEE);
    engine::assign_canonical_code_values(lengths.data(), static_cast<unsigned>(lengths.size()), values.data());
    const auto expected = testing::canonical_codes(lengths);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] == 0) {
            EXPECT_EQ(values[i], 0);
            continue;
        }
        EXPECT_EQ(values[i], expected[i].value) << i;
    }
    EXPECT_TRUE(engine::is_complete_code(lengths.data(), static_cast<unsigned>(lengths.size())));
    // The first set fills 5/4 of the code space and the second 3/4; the third has lengths above
    // 16.
    const std::uint8_t overfull[] = {1, 1, 2};
    const std::uint8_t short_of_full[] = {1, 2};
    const std::uint8_t too_long[] = {1, 17, 17};
    EXPECT_FALSE(engine::is_complete_code(overfull, 3));
    EXPECT_FALSE(engine::is_complete_code(short_of_full, 2));
    EXPECT_FALSE(engine::is_complete_code(too_long, 3));
}

}  // namespace
}  // namespace kelvo::test
