// The Huffman code builder: lengths and canonical codes, the tie rules that fix them, the
// length limit, and the results that tell a built code from a single symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "compress/huffman_builder.h"

namespace kelvo::test {
namespace {

using engine::build_huffman_code;

// One build on a fresh builder, with the frequency array sized as the encoder sizes it.
template <typename Count>
struct Build {
    std::uint16_t root = 0;
    std::vector<Count> freq;
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
};

template <typename Count>
Build<Count> build(const std::vector<Count>& counts) {
    auto builder = std::make_unique<engine::HuffmanBuilder>();
    const unsigned n = static_cast<unsigned>(counts.size());
    Build<Count> b;
    b.freq = counts;
    b.freq.resize(2 * n - 1, 0);
    b.lengths.assign(n, 0xEE);
    b.codes.assign(n, 0xEEEE);
    b.root = build_huffman_code(*builder, n, b.freq.data(), b.lengths.data(), b.codes.data());
    EXPECT_EQ(builder->walk_depth, 0);
    return b;
}

std::string code_text(std::uint16_t code, unsigned length) {
    std::string s;
    for (unsigned i = length; i > 0; --i) s.push_back(((code >> (i - 1)) & 1) ? '1' : '0');
    return s;
}

template <typename Count>
std::vector<std::string> code_texts(const Build<Count>& b) {
    std::vector<std::string> out;
    for (std::size_t s = 0; s < b.lengths.size(); ++s) out.push_back(code_text(b.codes[s], b.lengths[s]));
    return out;
}

std::vector<std::uint32_t> fibonacci(unsigned n) {
    std::vector<std::uint32_t> f = {1, 1};
    while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Examples whose lengths and codes are fixed by the tie rules.

struct CodeCase {
    const char* name;
    std::vector<std::uint16_t> counts;
    std::vector<std::uint8_t> lengths;
    std::vector<std::string> codes;
};

const CodeCase kCodeCases[] = {
    {"TwoSymbols", {3, 9}, {1, 1}, {"0", "1"}},
    {"TwoSymbolsAmongUnused", {0, 0, 4, 0, 1, 0}, {0, 0, 1, 0, 1, 0}, {"", "", "0", "", "1", ""}},
    {"FiveOneOneTwo", {5, 1, 1, 2}, {1, 3, 3, 2}, {"0", "110", "111", "10"}},
    // Symbols 0 and 4 leave the heap first and take the long codes, although symbol 0 ends up
    // at depth 2 of the tree.
    {"FiveEqual", {1, 1, 1, 1, 1}, {3, 2, 2, 2, 3}, {"110", "00", "01", "10", "111"}},
    // The node of weight 4 made in the second pass sinks past two children of weight 4 and stops
    // above the left one; taking the right one would change which leaves pair next.
    {"SinkingPastEqualChildren",
     {1, 4, 5, 1, 2, 5, 4, 3, 4},
     {5, 3, 2, 5, 4, 3, 3, 3, 3},
     {"11110", "010", "00", "11111", "1110", "011", "100", "101", "110"}},
};

class CodeExampleTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeExampleTest, GivesTheLengthsAndCanonicalCodes) {
    const CodeCase& c = GetParam();
    Build<std::uint16_t> b = build(c.counts);
    EXPECT_EQ(b.lengths, c.lengths);
    EXPECT_EQ(code_texts(b), c.codes);
    EXPECT_GE(b.root, c.counts.size());
    std::uint32_t sum = 0;
    for (auto v : c.counts) sum += v;
    EXPECT_EQ(b.freq[b.root], sum) << "the root's weight is the number of symbols counted";
}

INSTANTIATE_TEST_SUITE_P(Examples, CodeExampleTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Fewer than two symbols: no code is built.

TEST(NoCodeTest, NoSymbolGivesRootZeroAndNoLengths) {
    Build<std::uint16_t> b = build(std::vector<std::uint16_t>(510, 0));
    EXPECT_EQ(b.root, 0);
    EXPECT_EQ(b.codes[0], 0);
    EXPECT_EQ(std::count(b.lengths.begin(), b.lengths.end(), 0), 510);
}

TEST(NoCodeTest, OneSymbolIsTheResultWithTheEmptyCode) {
    for (unsigned s : {0u, 1u, 65u, 255u, 509u}) {
        SCOPED_TRACE(s);
        std::vector<std::uint16_t> counts(510, 0);
        counts[s] = 777;
        Build<std::uint16_t> b = build(counts);
        EXPECT_EQ(b.root, s);
        EXPECT_EQ(b.codes[s], 0);
        EXPECT_EQ(b.freq[b.root], 777) << "the single symbol's count is the block's token count";
        EXPECT_EQ(std::count(b.lengths.begin(), b.lengths.end(), 0), 510);
    }
}

// ---------------------------------------------------------------------------------------------
// The length limit.

struct LimitCase {
    const char* name;
    bool reversed;
};

class FibonacciTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FibonacciTest, TwentyFiveFibonacciCountsAreCutToSixteenBits) {
    // The 25th count is 75025: the counts are kept whole, which needs the wide instantiation.
    std::vector<std::uint32_t> counts = fibonacci(25);
    std::vector<std::uint8_t> expected(12, 16);
    expected.push_back(14);
    for (int L = 12; L >= 1; --L) expected.push_back(static_cast<std::uint8_t>(L));
    if (GetParam().reversed) {
        std::reverse(counts.begin(), counts.end());
        std::reverse(expected.begin(), expected.end());
    }
    Build<std::uint32_t> b = build(counts);
    EXPECT_EQ(b.lengths, expected);
    std::uint32_t kraft = 0;
    for (auto L : b.lengths) kraft += 1u << (16 - L);
    EXPECT_EQ(kraft, 65536u);
}

INSTANTIATE_TEST_SUITE_P(Orders, FibonacciTest,
                         ::testing::Values(LimitCase{"InSymbolOrder", false}, LimitCase{"Reversed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Properties over many count sets.

// The cost of an optimal prefix code without a length limit.
std::uint64_t optimal_cost(const std::vector<std::uint32_t>& counts) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> q;
    for (auto c : counts)
        if (c) q.push(c);
    std::uint64_t cost = 0;
    while (q.size() > 1) {
        auto a = q.top();
        q.pop();
        auto b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

struct CheckedCode {
    std::uint64_t cost = 0;
    unsigned max_length = 0;
};

// Checks that the lengths form a complete code of at most 16 bits, that the codes are the
// canonical ones, and that heavier symbols never get longer codes.
template <typename Count>
CheckedCode check_code(const std::vector<Count>& counts, const Build<Count>& b) {
    CheckedCode out;
    const std::size_t n = counts.size();
    const auto occurring = std::count_if(counts.begin(), counts.end(), [](Count c) { return c != 0; });
    std::uint32_t kraft = 0;
    unsigned used = 0;
    for (std::size_t s = 0; s < n; ++s) {
        // With fewer than two symbols no code is built and every length is 0.
        EXPECT_EQ(b.lengths[s] != 0, occurring >= 2 && counts[s] != 0) << "symbol " << s;
        EXPECT_LE(b.lengths[s], 16);
        if (b.lengths[s]) {
            kraft += 1u << (16 - b.lengths[s]);
            ++used;
            out.cost += std::uint64_t{counts[s]} * b.lengths[s];
            out.max_length = std::max<unsigned>(out.max_length, b.lengths[s]);
        }
    }
    if (used >= 2) {
        EXPECT_EQ(kraft, 65536u);
    }
    // Canonical: ordering the symbols by (length, symbol) gives consecutive code values, each
    // length starting at the previous one's end doubled.
    std::vector<std::size_t> order;
    for (std::size_t s = 0; s < n; ++s)
        if (b.lengths[s]) order.push_back(s);
    std::sort(order.begin(), order.end(), [&](auto x, auto y) {
        return b.lengths[x] != b.lengths[y] ? b.lengths[x] < b.lengths[y] : x < y;
    });
    std::uint32_t next = 0;
    unsigned length = order.empty() ? 0 : b.lengths[order[0]];
    for (std::size_t s : order) {
        next <<= (b.lengths[s] - length);
        length = b.lengths[s];
        EXPECT_EQ(b.codes[s], next) << "symbol " << s;
        ++next;
    }
    for (std::size_t x = 0; x < n; ++x)
        for (std::size_t y = 0; y < n; ++y)
            if (counts[x] && counts[y] && counts[x] < counts[y]) {
                EXPECT_GE(b.lengths[x], b.lengths[y]) << x << " " << y;
            }
    return out;
}

// Random counts of one block: their sum stays within the 14544 tokens a block holds.
std::vector<std::uint16_t> block_counts(std::mt19937& rng, unsigned n, unsigned density, unsigned largest) {
    std::vector<std::uint16_t> counts(n, 0);
    unsigned budget = 14544;
    for (auto& c : counts) {
        if (budget == 0 || rng() % 100 >= density) continue;
        c = static_cast<std::uint16_t>(1 + rng() % std::min(budget, largest));
        budget -= c;
    }
    return counts;
}

TEST(CodePropertyTest, RandomCountsGiveCompleteCanonicalCodesOfOptimalCost) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const unsigned n = (round % 3 == 0) ? 510 : (round % 3 == 1 ? 19 : 13);
        SCOPED_TRACE(round);
        std::vector<std::uint16_t> counts = block_counts(rng, n, 1 + rng() % 100, round % 2 ? 30 : 3000);
        Build<std::uint16_t> b = build(counts);
        CheckedCode checked = check_code(counts, b);
        std::vector<std::uint32_t> wide(counts.begin(), counts.end());
        if (checked.max_length < 16) {
            EXPECT_EQ(checked.cost, optimal_cost(wide));
        }
    }
}

TEST(CodePropertyTest, SkewedCountsStayWithinSixteenBits) {
    // Nineteen Fibonacci counts (10945 in all, within a block's limits) make a tree of depth
    // 18, eighteen of them one of depth 17; spread over the alphabet in any order.
    for (unsigned n : {19u, 200u, 510u}) {
        for (unsigned k : {18u, 19u}) {
            SCOPED_TRACE(n * 100 + k);
            const std::vector<std::uint32_t> fib = fibonacci(k);
            std::vector<std::uint16_t> counts(n, 0);
            for (unsigned i = 0; i < k; ++i) counts[(i * 7) % n] = static_cast<std::uint16_t>(fib[i]);
            Build<std::uint16_t> b = build(counts);
            CheckedCode checked = check_code(counts, b);
            EXPECT_EQ(checked.max_length, 16u);
        }
    }
}

TEST(CodePropertyTest, SixteenAndThirtyTwoBitCountsAgreeWithinABlocksLimits) {
    // Every count and sum of a block stays below 14545, where the width makes no difference.
    std::mt19937 rng(77);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint16_t> narrow = block_counts(rng, 510, 66, 400);
        std::vector<std::uint32_t> wide(narrow.begin(), narrow.end());
        Build<std::uint16_t> a = build(narrow);
        Build<std::uint32_t> b = build(wide);
        ASSERT_EQ(a.root, b.root);
        ASSERT_EQ(a.lengths, b.lengths) << round;
        for (std::size_t s = 0; s < 510; ++s)
            if (a.lengths[s]) {
                ASSERT_EQ(a.codes[s], b.codes[s]) << round << " " << s;
            }
    }
}

TEST(CodePropertyTest, ARebuildOnTheSameBuilderIgnoresThePreviousBuild) {
    // The three builds of a block share the builder's working data; each must start afresh.
    auto builder = std::make_unique<engine::HuffmanBuilder>();
    std::vector<std::uint16_t> big(1019, 0);
    for (unsigned i = 0; i < 510; ++i) big[i] = static_cast<std::uint16_t>(1 + i % 17);
    std::vector<std::uint8_t> big_len(510);
    std::vector<std::uint16_t> big_code(510);
    build_huffman_code(*builder, 510, big.data(), big_len.data(), big_code.data());

    std::vector<std::uint16_t> small(19, 0);
    for (unsigned i = 0; i < 19; i += 2) small[i] = static_cast<std::uint16_t>(i + 1);
    std::vector<std::uint16_t> small_freq(small);
    small_freq.resize(37, 0);
    std::vector<std::uint8_t> len(19);
    std::vector<std::uint16_t> code(19);
    build_huffman_code(*builder, 19, small_freq.data(), len.data(), code.data());

    Build<std::uint16_t> fresh = build(small);
    EXPECT_EQ(len, fresh.lengths);
    for (std::size_t s = 0; s < 19; ++s)
        if (fresh.lengths[s]) {
            EXPECT_EQ(code[s], fresh.codes[s]) << s;
        }
}

// ---------------------------------------------------------------------------------------------
// Canonical codes from lengths alone.

TEST(CanonicalCodeTest, LengthsOneTwoThreeThreeGiveTheTextbookCodes) {
    auto builder = std::make_unique<engine::HuffmanBuilder>();
    const std::uint8_t len[4] = {1, 2, 3, 3};
    std::fill(std::begin(builder->length_count), std::end(builder->length_count), 0);
    builder->length_count[1] = 1;
    builder->length_count[2] = 1;
    builder->length_count[3] = 2;
    std::uint16_t code[4] = {};
    engine::assign_canonical_codes(*builder, 4, len, code);
    EXPECT_EQ(code_text(code[0], 1), "0");
    EXPECT_EQ(code_text(code[1], 2), "10");
    EXPECT_EQ(code_text(code[2], 3), "110");
    EXPECT_EQ(code_text(code[3], 3), "111");
}

TEST(CanonicalCodeTest, AmongEqualLengthsTheSmallerSymbolGetsTheSmallerCode) {
    auto builder = std::make_unique<engine::HuffmanBuilder>();
    const std::uint8_t len[7] = {3, 2, 3, 0, 2, 3, 3};
    std::fill(std::begin(builder->length_count), std::end(builder->length_count), 0);
    builder->length_count[2] = 2;
    builder->length_count[3] = 4;
    std::uint16_t code[7] = {};
    engine::assign_canonical_codes(*builder, 7, len, code);
    const std::vector<std::string> expected = {"100", "00", "101", "", "01", "110", "111"};
    for (unsigned s = 0; s < 7; ++s) EXPECT_EQ(code_text(code[s], len[s]), expected[s]) << s;
}

}  // namespace
}  // namespace kelvo::test
