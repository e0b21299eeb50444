// The token block writer: blocks of every kind the stream allows, read back by the slow
// test-side reader (which checks the layout and keeps each table as it was sent) and decoded
// by the library's own decoder; its prices against the bits it writes; and its split of the
// zero runs against the exact encoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "compress/huffman_lengths.h"
#include "compress/packed_bits.h"
#include "compress/token_block_writer.h"
#include "support/memory_volume_stream.h"
#include "support/packed_stream_builder.h"
#include "support/stream_reader.h"

namespace kelvo::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The plain bytes a token list stands for (the first match reaches back into `history`).
Bytes expand(const std::vector<Token>& tokens, Bytes history = {}) {
    Bytes out = std::move(history);
    for (Token t : tokens) {
        if (token_symbol(t) < FIRST_MATCH_SYMBOL) {
            out.push_back(static_cast<std::uint8_t>(token_symbol(t)));
            continue;
        }
        const std::size_t from = out.size() - token_distance(t) - 1;
        for (unsigned k = 0; k < token_bytes(t); ++k) out.push_back(out[from + k]);
    }
    return out;
}

// Random tokens whose matches stay within the bytes before them; `literal_values` literal byte
// values (from 0) and matches of lengths 3 to `longest` at distance values below `farthest`.
std::vector<Token> random_tokens(std::mt19937& rng, std::size_t count, unsigned literal_values, unsigned longest,
                                 unsigned farthest, unsigned match_percent) {
    std::vector<Token> tokens;
    std::size_t produced = 0;
    while (tokens.size() < count) {
        const bool is_match = produced > 0 && std::uniform_int_distribution<unsigned>(0, 99)(rng) < match_percent;
        if (!is_match) {
            tokens.push_back(literal_token(static_cast<std::uint8_t>(std::uniform_int_distribution<unsigned>(0, literal_values - 1)(rng))));
            ++produced;
            continue;
        }
        const unsigned length = std::uniform_int_distribution<unsigned>(MATCH_MIN, longest)(rng);
        const unsigned reach = static_cast<unsigned>(std::min<std::size_t>(produced, farthest));
        const unsigned distance = std::uniform_int_distribution<unsigned>(0, reach - 1)(rng);
        tokens.push_back(match_token(length, distance));
        produced += length;
    }
    return tokens;
}

BlockCounts counts_of(const std::vector<Token>& tokens, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    BlockCounts c;
    for (std::size_t i = from; i < std::min(to, tokens.size()); ++i) c.add(tokens[i]);
    return c;
}

struct Written {
    Bytes stream;              // the bits, finished to whole bytes
    std::uint64_t bits = 0;
    std::vector<std::uint64_t> block_prices;
};

// Writes the tokens as blocks of at most `per_block`, each with the code `choose` gives it.
template <typename Choose>
Written write_blocks(const std::vector<Token>& tokens, std::size_t per_block, Choose choose) {
    Written w;
    w.stream.resize(packed_bytes_bound(expand(tokens).size(), tokens.size() / per_block + 1));
    PackedBits out;
    out.start(w.stream.data(), w.stream.size());
    for (std::size_t from = 0; from < tokens.size(); from += per_block) {
        const std::size_t to = std::min(tokens.size(), from + per_block);
        const BlockCounts counts = counts_of(tokens, from, to);
        BlockCode code = choose(counts);
        EXPECT_TRUE(block_code_is_valid(code));
        EXPECT_TRUE(block_code_covers(code, counts));
        BlockTables tables;
        plan_block_tables(code, tables);
        const std::uint64_t before = out.bit_count();
        write_token_block(out, tables, tokens.data() + from, static_cast<unsigned>(to - from));
        EXPECT_EQ(out.bit_count() - before, block_bits(tables, counts)) << "the price is the bits written";
        w.block_prices.push_back(block_bits(tables, counts));
    }
    out.finish();
    EXPECT_FALSE(out.overflowed);
    w.bits = out.bit_count();
    w.stream.resize(out.finished_bytes());
    return w;
}

BlockCode huffman_code(const BlockCounts& counts) {
    BlockCode code;
    build_block_code(counts, code);
    return code;
}

// The stream must read back as these tokens and decode, by the library's decoder, to their bytes.
void expect_round_trip(const Written& w, const std::vector<Token>& tokens) {
    const Bytes plain = expand(tokens);
    const test::ReadStream read = test::read_stream(w.stream, plain.size());
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.tokens.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_EQ(read.tokens[i].symbol, token_symbol(tokens[i])) << "token " << i;
        ASSERT_EQ(read.tokens[i].distance, token_symbol(tokens[i]) >= FIRST_MATCH_SYMBOL ? token_distance(tokens[i]) : 0u);
    }
    testing::MemoryVolumeStream volume(w.stream);
    const testing::ExpansionOutcome decoded = volume.expand(plain.size());
    EXPECT_EQ(decoded.code, 0);
    EXPECT_TRUE(decoded.plain == plain);
}

TEST(TokenBlockWriter, HuffmanBlocksOfEveryMixReadBackAndDecode) {
    struct Mix {
        unsigned literal_values, longest, farthest, match_percent;
        std::size_t per_block;
    };
    const Mix mixes[] = {
        {256, 256, 4096, 30, 4000},   // everything, distances up to 4096 back (value 4095)
        {4, 10, 8, 60, 777},          // few symbols, near matches
        {256, 3, 4096, 0, 20000},     // literals only
        {2, 256, 1, 90, 1000},        // two literals, long matches at distance value 0
        {1, 5, 2, 50, 300},           // one literal value
    };
    std::mt19937 rng(11);
    for (const Mix& m : mixes) {
        const auto tokens = random_tokens(rng, 20000, m.literal_values, m.longest, m.farthest, m.match_percent);
        expect_round_trip(write_blocks(tokens, m.per_block, huffman_code), tokens);
    }
}

TEST(TokenBlockWriter, OneBlockHoldsUpTo65535Tokens) {
    std::mt19937 rng(5);
    const auto tokens = random_tokens(rng, MAX_BLOCK_TOKENS, 200, 40, 4096, 20);
    const Written w = write_blocks(tokens, MAX_BLOCK_TOKENS, huffman_code);
    expect_round_trip(w, tokens);
    EXPECT_EQ(w.block_prices.size(), 1u);
    EXPECT_EQ(w.stream[0], 0xFF);
    EXPECT_EQ(w.stream[1], 0xFF);
}

TEST(TokenBlockWriter, SingleSymbolFormsTakeNoBitsPerToken) {
    // Every token the same literal: count, 5 + 5 + 9 zero bits and the symbol, 8 zero bits.
    std::vector<Token> same(1000, literal_token('x'));
    const Written w = write_blocks(same, 1000, huffman_code);
    expect_round_trip(w, same);
    EXPECT_EQ(w.bits, 16u + 5 + 5 + 9 + 9 + 4 + 4);
    const test::ReadStream read = test::read_stream(w.stream, 1000);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.blocks[0].symbols_single);
    EXPECT_EQ(read.blocks[0].symbols_single_symbol, static_cast<unsigned>('x'));
    EXPECT_EQ(read.blocks[0].token_bits, 0u);

    // Matches of one distance class: the distance table in its single-symbol form.
    std::vector<Token> one_class = {literal_token(1), literal_token(2)};
    for (int i = 0; i < 50; ++i) one_class.push_back(match_token(3 + i % 7, 1));
    const Written c = write_blocks(one_class, 100, huffman_code);
    expect_round_trip(c, one_class);
    const test::ReadStream read_c = test::read_stream(c.stream, expand(one_class).size());
    ASSERT_TRUE(read_c.ok) << read_c.error;
    EXPECT_TRUE(read_c.blocks[0].distances.single);
    EXPECT_EQ(read_c.blocks[0].distances.single_symbol, 1u);
}

TEST(TokenBlockWriter, TakesAnyCompleteCodeUpTo16Bits) {
    // Codes the tokens' counts would never give: random complete codes with deep leaves, over
    // all 510 symbols and all 13 classes, so that every length from 2 to 16 occurs (length 1
    // occurs in the two-literal mix above).
    std::mt19937 rng(3);
    const auto tokens = random_tokens(rng, 6000, 256, 256, 4096, 40);
    std::vector<unsigned> all_symbols(SYMBOL_COUNT), all_classes(DISTANCE_CLASS_COUNT);
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) all_symbols[s] = s;
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k) all_classes[k] = k;
    std::vector<unsigned> seen(MAX_CODE_LENGTH + 1);
    auto random_code = [&](const BlockCounts&) {
        BlockCode code;
        const auto symbols = testing::complete_lengths(SYMBOL_COUNT, all_symbols, &rng, 16);
        const auto classes = testing::complete_lengths(DISTANCE_CLASS_COUNT, all_classes, &rng, 16);
        std::copy(symbols.begin(), symbols.end(), code.symbol_lengths);
        std::copy(classes.begin(), classes.end(), code.distance_lengths);
        for (auto L : symbols) ++seen[L];
        return code;
    };
    expect_round_trip(write_blocks(tokens, 500, random_code), tokens);
    for (unsigned L = 2; L <= MAX_CODE_LENGTH; ++L) EXPECT_GT(seen[L], 0u) << "length " << L;
}

TEST(TokenBlockWriter, ZeroRunsOfEveryLengthAreSentWhole) {
    // Codes with one run of r zero lengths among the symbol lengths, r from 1 to 300: the
    // table must read back exactly, whatever split of the run the writer chose.
    for (unsigned r = 1; r <= 300; ++r) {
        std::vector<unsigned> used;
        for (unsigned s = 0; s < 40; ++s) used.push_back(s);
        for (unsigned s = 40 + r; s < 40 + r + 24 && s < SYMBOL_COUNT; ++s) used.push_back(s);
        const auto lengths = testing::complete_lengths(SYMBOL_COUNT, used);
        BlockCode code;
        std::copy(lengths.begin(), lengths.end(), code.symbol_lengths);
        std::vector<Token> tokens;
        for (unsigned s : used)
            tokens.push_back(s < FIRST_MATCH_SYMBOL ? literal_token(static_cast<std::uint8_t>(s)) : match_token(s - 253, 0));
        const Written w = write_blocks(tokens, tokens.size(), [&](const BlockCounts&) { return code; });
        const test::ReadStream read = test::read_stream(w.stream, expand(tokens).size());
        ASSERT_TRUE(read.ok) << "run " << r << ": " << read.error;
        ASSERT_EQ(read.blocks.size(), 1u);
        EXPECT_TRUE(std::equal(lengths.begin(), lengths.end(), read.blocks[0].symbol_lengths.begin())) << "run " << r;
    }
}

// Bits of the symbol length table and the length-code table as the exact encoder would send
// them (its split of the zero runs, a Huffman code of the length codes).
std::uint64_t standard_length_tables_bits(const BlockCode& code) {
    const std::vector<std::uint8_t> lengths(code.symbol_lengths, code.symbol_lengths + SYMBOL_COUNT);
    const unsigned n = testing::used_count(lengths);
    const auto items = testing::length_items(lengths, n, nullptr);
    std::uint32_t freq[LENGTH_CODE_COUNT] = {};
    for (const auto& item : items) ++freq[item.code];
    std::uint8_t code_lengths[LENGTH_CODE_COUNT];
    unsigned single = 0;
    const unsigned used = limited_code_lengths(freq, LENGTH_CODE_COUNT, code_lengths, single);
    std::uint64_t bits = SYMBOL_FIELD_BITS;
    for (const auto& item : items) bits += (used >= 2 ? code_lengths[item.code] : 0) + testing::length_item_extra_bits(item.code);
    if (used < 2) return bits + 10;
    const unsigned m = testing::used_count(std::vector<std::uint8_t>(code_lengths, code_lengths + LENGTH_CODE_COUNT));
    bits += 5;
    for (unsigned i = 0; i < m; ++i) {
        bits += code_lengths[i] <= 6 ? 3 : code_lengths[i] - 3u;
        if (i == 2) {
            bits += 2;
            unsigned z = 0;
            while (z < 3 && (i + 1 + z >= m || code_lengths[i + 1 + z] == 0)) ++z;
            i += z;
        }
    }
    return bits;
}

TEST(TokenBlockWriter, ItsZeroRunSplitIsNeverDearerThanTheExactEncoders) {
    std::mt19937 rng(9);
    unsigned cheaper = 0;
    for (int round = 0; round < 200; ++round) {
        // Sparse alphabets with runs of zeros of many lengths.
        const unsigned literal_values = std::uniform_int_distribution<unsigned>(2, 256)(rng);
        const auto tokens = random_tokens(rng, 3000, literal_values, std::uniform_int_distribution<unsigned>(3, 256)(rng),
                                          4096, std::uniform_int_distribution<unsigned>(0, 60)(rng));
        const BlockCode code = huffman_code(counts_of(tokens));
        BlockTables tables;
        plan_block_tables(code, tables);
        // The head less the count field and the distance table (which has no choices).
        const std::vector<std::uint8_t> classes(code.distance_lengths, code.distance_lengths + DISTANCE_CLASS_COUNT);
        testing::StreamBitWriter distance_table;
        if (std::all_of(classes.begin(), classes.end(), [](auto L) { return L == 0; }))
            testing::put_single_table(distance_table, 4, code.single_distance_class);
        else
            testing::put_small_table(distance_table, 4, std::vector<std::uint8_t>(classes.begin(), classes.begin() + testing::used_count(classes)));
        const std::uint64_t planned = tables.bits - 16 - distance_table.bit_count();
        const std::uint64_t standard = standard_length_tables_bits(code);
        EXPECT_LE(planned, standard) << "round " << round;
        cheaper += planned < standard;
    }
    EXPECT_GT(cheaper, 0u) << "the planned split never found anything cheaper";
}

TEST(TokenBlockWriter, PackedBitsHoldFieldsOfUpTo32BitsInOrder) {
    Bytes buffer(16);
    PackedBits out;
    out.start(buffer.data(), buffer.size());
    out.put(3, 0b101);
    out.put(32, 0xDEADBEEF);
    out.put(0, 0);
    out.put(13, 0x1ABC);
    out.finish();
    EXPECT_EQ(out.bit_count(), 48u);
    ASSERT_EQ(out.finished_bytes(), 6u);
    // 101 11011110101011011011111011101111 1101010111100
    const Bytes expected = {0xBB, 0xD5, 0xB7, 0xDD, 0xFA, 0xBC};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));

    // A store past the capacity is dropped and told.
    Bytes small(3);
    PackedBits tight;
    tight.start(small.data(), small.size());
    tight.put(32, 1);
    tight.finish();
    EXPECT_TRUE(tight.overflowed);
}

}  // namespace
}  // namespace kelvo::engine
