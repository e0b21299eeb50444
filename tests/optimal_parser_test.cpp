// The optimal parse: its tokens reproduce the bytes, its price is the shortest path (checked
// against a search over every distance and length), long stretches go window by window, a parse
// that would take too many tokens stops on a token boundary, and a unit ends where the
// candidates fill their room.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "compress/optimal_parser.h"
#include "compress/parse_prices.h"

namespace kelvo::test {
namespace {

using engine::BinaryTreeMatcher;
using engine::Token;
using engine::OptimalParser;
using engine::ParsePrices;

// Bytes with matches of many lengths and distances.
std::vector<std::uint8_t> matchy_data(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        const unsigned kind = rng() % 3;
        if (kind == 0 || data.size() < 8) {
            for (unsigned i = 0, n = 1 + rng() % 12; i < n; ++i) data.push_back(static_cast<std::uint8_t>('a' + rng() % 6));
        } else if (kind == 1) {
            const std::size_t back = 1 + rng() % std::min<std::size_t>(data.size(), 4200);
            for (unsigned i = 0, n = 3 + rng() % 40; i < n; ++i) data.push_back(data[data.size() - back]);
        } else {
            data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
        }
    }
    data.resize(size);
    return data;
}

// Replays tokens after data[0..from) and compares with data[from..to).
::testing::AssertionResult reproduces(const std::vector<std::uint8_t>& data, std::uint32_t from, std::uint32_t to,
                                      const Token* tokens, std::uint32_t n) {
    std::vector<std::uint8_t> out(data.begin(), data.begin() + from);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Token t = tokens[i];
        const unsigned symbol = engine::token_symbol(t);
        if (symbol < 256) {
            if (engine::token_distance(t) != 0) return ::testing::AssertionFailure() << "literal with a distance";
            out.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol >= 510) return ::testing::AssertionFailure() << "symbol " << symbol;
        const std::size_t back = std::size_t{engine::token_distance(t)} + 1;
        if (back > 4096 || back > out.size()) return ::testing::AssertionFailure() << "distance " << back;
        for (unsigned k = 0; k < engine::token_bytes(t); ++k) out.push_back(out[out.size() - back]);
    }
    if (out.size() != to) return ::testing::AssertionFailure() << "covers " << out.size() << ", not " << to;
    for (std::uint32_t i = from; i < to; ++i)
        if (out[i] != data[i]) return ::testing::AssertionFailure() << "byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

std::uint64_t price_of(const ParsePrices& p, const Token* tokens, std::uint32_t n) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Token t = tokens[i];
        sum += engine::token_symbol(t) < 256 ? p.literal[engine::token_symbol(t)]
                                             : p.length[engine::token_bytes(t)] + p.distance(engine::token_distance(t));
    }
    return sum;
}

// The cheapest parse of data[from..to) over every distance up to 4096 and every length.
std::uint64_t brute_force_price(const std::vector<std::uint8_t>& data, std::uint32_t from, std::uint32_t to,
                                const ParsePrices& p) {
    const std::uint32_t n = to - from;
    std::vector<std::uint64_t> cost(n + 1, ~std::uint64_t{0});
    cost[0] = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t pos = from + i;
        cost[i + 1] = std::min(cost[i + 1], cost[i] + p.literal[data[pos]]);
        for (std::uint32_t d = 1; d <= 4096 && d <= pos; ++d) {
            unsigned len = 0;
            while (len < 256 && i + len < n && data[pos - d + len] == data[pos + len]) ++len;
            for (unsigned L = 3; L <= len; ++L) cost[i + L] = std::min(cost[i + L], cost[i] + p.length[L] + p.distance(d - 1));
        }
    }
    return cost[n];
}

struct Parse {
    std::vector<Token> tokens;
    std::uint64_t price = 0;
    std::uint32_t parsed_to = 0;
};

// Collects [from, to) after feeding the matcher data[0..from), then parses it.
Parse collect_and_parse(OptimalParser& parser, BinaryTreeMatcher& matcher, const std::vector<std::uint8_t>& data,
                        std::uint32_t from, std::uint32_t to, const ParsePrices& prices,
                        std::uint32_t max_tokens = OptimalParser::UNIT_POSITIONS) {
    const std::uint32_t end = static_cast<std::uint32_t>(data.size());
    matcher.reset();
    for (std::uint32_t p = from > 4096 ? from - 4096 : 0; p < from; ++p) matcher.skip(data.data(), p, end);
    EXPECT_EQ(parser.collect(matcher, data.data(), from, to, end), to);
    Parse r;
    r.tokens.resize(std::min(to - from, max_tokens));
    const std::uint32_t n =
        parser.parse(data.data(), from, to, prices, r.tokens.data(), r.price, max_tokens, r.parsed_to);
    r.tokens.resize(n);
    return r;
}

TEST(OptimalParser, FindsTheShortestPathOverEveryMatch) {
    // With distance prices that grow with the distance, the nearest distance of each length is
    // the cheapest, so the parse over the finder's candidates must find the true optimum.
    ParsePrices prices;
    engine::default_prices(prices);
    std::mt19937 rng(3);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (unsigned b = 0; b < 256; ++b) prices.literal[b] = 16 * (6 + rng() % 5) + rng() % 16;
        for (unsigned L = 3; L <= 256; ++L) prices.length[L] = 16 * (3 + rng() % 8) + rng() % 16;
        const std::vector<std::uint8_t> data = matchy_data(6000, seed);
        // No positions skipped inside long matches: every position is searched.
        auto matcher = std::make_unique<BinaryTreeMatcher>(1u << 30, 256);
        auto parser = std::make_unique<OptimalParser>(257);
        const std::uint32_t from = seed % 2 ? 0 : 4500, to = from + 1500;
        const Parse r = collect_and_parse(*parser, *matcher, data, from, to, prices);
        ASSERT_TRUE(reproduces(data, from, to, r.tokens.data(), static_cast<std::uint32_t>(r.tokens.size())));
        EXPECT_EQ(r.parsed_to, to);
        EXPECT_EQ(r.price, price_of(prices, r.tokens.data(), static_cast<std::uint32_t>(r.tokens.size())));
        EXPECT_EQ(r.price, brute_force_price(data, from, to, prices)) << "seed " << seed;
    }
}

TEST(OptimalParser, LongStretchesGoWindowByWindowAndStillReproduce) {
    ParsePrices prices;
    engine::default_prices(prices);
    constexpr std::size_t window = OptimalParser::DP_WINDOW;
    for (const std::size_t size : {window - 1, window + 1, 3 * window + 777}) {
        std::vector<std::uint8_t> data = matchy_data(size, static_cast<unsigned>(size));
        // Long runs across the window ends, whose inner positions are not searched.
        for (std::size_t at = OptimalParser::DP_WINDOW - 700; at + 2000 < data.size(); at += OptimalParser::DP_WINDOW)
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at) + 2000, 'z');
        auto matcher = std::make_unique<BinaryTreeMatcher>(32, 256);
        auto parser = std::make_unique<OptimalParser>(64);
        const std::uint32_t to = static_cast<std::uint32_t>(data.size());
        const Parse r = collect_and_parse(*parser, *matcher, data, 0, to, prices);
        ASSERT_TRUE(reproduces(data, 0, to, r.tokens.data(), static_cast<std::uint32_t>(r.tokens.size()))) << size;
        EXPECT_EQ(r.price, price_of(prices, r.tokens.data(), static_cast<std::uint32_t>(r.tokens.size())));
        // The runs go as matches, not as the literals a window that starts inside one would need.
        std::size_t literal_z = 0;
        for (const Token t : r.tokens) literal_z += t == engine::literal_token('z');
        EXPECT_LT(literal_z, 8 * (size / OptimalParser::DP_WINDOW + 1)) << size;
    }
}

TEST(OptimalParser, AParseOverItsTokenLimitStopsOnATokenBoundary) {
    ParsePrices prices;
    engine::default_prices(prices);
    std::vector<std::uint8_t> data(100000);
    std::mt19937 rng(8);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());  // nearly all literals
    auto matcher = std::make_unique<BinaryTreeMatcher>(32, 256);
    auto parser = std::make_unique<OptimalParser>(256);
    const std::uint32_t whole = static_cast<std::uint32_t>(
        collect_and_parse(*parser, *matcher, data, 0, 100000, prices).tokens.size());
    for (const std::uint32_t limit : {1u, 1000u, 65535u, whole - 1, whole}) {
        const Parse r = collect_and_parse(*parser, *matcher, data, 0, 100000, prices, limit);
        if (limit >= whole) {
            EXPECT_EQ(r.parsed_to, 100000u);
            EXPECT_EQ(r.tokens.size(), whole);
        } else {
            EXPECT_EQ(r.tokens.size(), limit);
            EXPECT_LT(r.parsed_to, 100000u);
        }
        EXPECT_TRUE(reproduces(data, 0, r.parsed_to, r.tokens.data(), static_cast<std::uint32_t>(r.tokens.size())));
    }
}

TEST(OptimalParser, AUnitEndsWhereTheCandidatesFillTheirRoom) {
    // Every position of a long stretch of a two-byte pattern with stray changes has several
    // candidates, more than the room holds for the whole stretch.
    std::vector<std::uint8_t> data;
    std::mt19937 rng(4);
    while (data.size() < OptimalParser::CANDIDATE_CAPACITY) {
        for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>('a' + i % 2));
        data.push_back(static_cast<std::uint8_t>('c' + rng() % 3));
    }
    const std::uint32_t end = static_cast<std::uint32_t>(data.size());
    auto matcher = std::make_unique<BinaryTreeMatcher>(32, 256);
    auto parser = std::make_unique<OptimalParser>(256);
    matcher->reset();
    const std::uint32_t first_end = parser->collect(*matcher, data.data(), 0, end, end);
    ASSERT_LT(first_end, end);
    EXPECT_LE(parser->candidate_count(), OptimalParser::CANDIDATE_CAPACITY);
    ParsePrices prices;
    engine::default_prices(prices);
    std::vector<Token> tokens(first_end);
    std::uint64_t price;
    std::uint32_t parsed_to;
    std::uint32_t n = parser->parse(data.data(), 0, first_end, prices, tokens.data(), price, first_end, parsed_to);
    EXPECT_EQ(parsed_to, first_end);
    EXPECT_TRUE(reproduces(data, 0, first_end, tokens.data(), n));
    // The next unit goes on from there with the same finder.
    const std::uint32_t second_end = parser->collect(*matcher, data.data(), first_end, end, end);
    EXPECT_GT(second_end, first_end);
    tokens.resize(second_end - first_end);
    n = parser->parse(data.data(), first_end, second_end, prices, tokens.data(), price, second_end - first_end, parsed_to);
    EXPECT_EQ(parsed_to, second_end);
    EXPECT_TRUE(reproduces(data, first_end, second_end, tokens.data(), n));
}

}  // namespace
}  // namespace kelvo::test
