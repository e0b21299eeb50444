// The block encoder: block boundaries, the forms of its three tables, the bits of its length
// tables and distances, and where it stops when a write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress/block_encoder.h"
#include "container/bit_writer.h"
#include "support/bit_string.h"
#include "support/packing_context.h"
#include "support/stream_reader.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the encoder over `tokens` into the output file, as the compression loop would.
struct EncoderRun {
    // Stays 0 unless the context reports a failure.
    std::int16_t error_code = 0;
    Bytes stream;
    // Bytes handed to the output, which after a failed write can be more than the file holds.
    std::uint32_t packed_count = 0;
};

// A caller passes its own context to inject a failure beforehand or to look at the state
// afterwards; otherwise a local one serves for the single run.
EncoderRun encode(const std::vector<Token>& tokens, PackingContext* use = nullptr) {
    PackingContext local;
    PackingContext& pc = use ? *use : local;
    pc.open_output();
    engine::encoder_start(pc.encoder(), pc.writer());
    for (const Token& t : tokens) {
        engine::record_symbol(pc.encoder(), pc.huffman(), pc.writer(), pc.archive(), t.symbol, t.distance);
        // A failure ends the loop and also skips encoder_end below, so nothing more is sent after
        // it.
        if (pc.failed()) break;
    }
    if (!pc.failed()) engine::encoder_end(pc.encoder(), pc.huffman(), pc.writer(), pc.archive());
    EncoderRun out;
    out.error_code = pc.failed() ? pc.error().error_code : 0;
    // The file is closed before its contents are taken, so the result is what reached the file.
    pc.close_files();
    out.stream = pc.files.contents(ARCHIVE_PATH);
    out.packed_count = pc.volumes().packed_count;
    return out;
}

std::uint64_t plain_size_of(const std::vector<Token>& tokens) {
    std::uint64_t n = 0;
    // A literal stands for one byte. Match symbols start at 256 for length 3, so the length is the
    // symbol less 253: symbol 509 gives 256.
    for (const Token& t : tokens) n += t.symbol < 256 ? 1 : t.symbol - 253u;
    return n;
}

std::vector<unsigned> block_counts(const ReadStream& read) {
    std::vector<unsigned> out;
    for (const ReadBlock& b : read.blocks) out.push_back(b.count);
    return out;
}

// Runs the encoder and reads the stream back; the tokens must come out as they went in.
ReadStream encode_and_read(const std::vector<Token>& tokens) {
    // Tests that need the blocks go through here and so get the round trip checked as well. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EncoderRun run = encode(tokens);
    EXPECT_EQ(run.error_code, 0);
    EXPECT_EQ(run.packed_count, run.stream.size());
    ReadStream read = read_stream(run.stream, plain_size_of(tokens));
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.tokens == tokens) << "the stream holds other tokens";
    return read;
}

// ---------------------------------------------------------------------------------------------
// Whole streams, bit for bit.

TEST(EncoderStreamTest, NoTokenGivesOneEmptyBlockInSevenZeroBytes) {
    // The empty block is a 16-bit count followed by three single-form tables of 5 + 5, 9 + 9 and 4
    // + 4 bits, 52 in all. The closing field completes the seventh byte.
    EXPECT_EQ(encode({}).stream, Bytes(7, 0));
}

TEST(EncoderStreamTest, TheSingleLiteral0x41GivesItsSevenBytes) {
    // The count 1 takes the first two bytes. Nineteen zero bits follow, then 65 in nine bits,
    // 001000001, which lies across 0x04 and 0x10; eight zero bits for the distance table end the
    // block.
    EXPECT_EQ(encode({literal(0x41)}).stream, (Bytes{0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00}));
}

struct BitCase {
    const char* name;
    std::vector<Token> tokens;
    // The block's bits without the closing padding; bytes() completes the last byte.
    BitString expected;
};

std::vector<BitCase> bit_cases() {
    std::vector<BitCase> cases;

    // One literal ten times: count, both tables in the single-symbol form, an empty distance
    // table, and no bits for the tokens.
    cases.push_back({"OneLiteralRepeated", std::vector<Token>(10, literal(65)),
                     BitString().field(16, 10).zeros(5 + 5 + 9).field(9, 65).zeros(8)});

    // One match symbol with five distances of five classes: the symbol takes no bits, the
    // classes 0, 1, 2, 3, 12 (one each) get lengths 3, 2, 2, 2, 3.
    {
        std::vector<Token> t = {match(10, 0), match(10, 1), match(10, 2), match(10, 5), match(10, 4095)};
        BitString b;
        // Length 10 is symbol 263. It is the only symbol, so both the length-code table and the
        // symbol table take the single form: a zero count, then the symbol itself.
        b.field(16, 5).zeros(5 + 5 + 9).field(9, 263);
        // All 13 classes are listed, since class 12 is in use: four lengths, eight zeros for
        // classes 4 to 11, then the last length. This table has no zero-skip field.
        b.field(4, 13).text("011 010 010 010").text("000 000 000 000 000 000 000 000").text("011");
        // Codes are given out by length and then by class: 1, 2 and 3 get 00, 01 and 10, while 0
        // and 12 get 110 and 111. The bits below the highest one follow the code, so distance 5 =
        // 101 is class 3, code 10, then 01.
        b.text("110").text("00").text("01 0").text("10 01").text("111 11111111111");
        cases.push_back({"OneMatchSymbolManyDistances", t, b});
    }

    // Every byte value once: all lengths 8, so only length code 10 occurs and the length-code
    // table is single; the 256 length codes take no bits and each literal is its own byte.
    {
        std::vector<Token> t;
        BitString b;
        // A symbol length L is sent as length code L + 2, hence 10 for length 8. The field of 256
        // is the number of symbols listed, one past the last byte value.
        b.field(16, 256).zeros(5).field(5, 10).field(9, 256).zeros(8);
        for (unsigned v = 0; v < 256; ++v) {
            t.push_back(literal(static_cast<std::uint8_t>(v)));
            b.field(8, v);
        }
        cases.push_back({"EveryByteValueOnce", t, b});
    }

    // Symbols 0, 19, 39 and 60, once each: zero runs of 18, 19 and 20 between them.  Length codes
    // 0, 1, 2 and 4 occur 1, 2, 1 and 4 times, which gives them lengths 3, 2, 3 and 1.
    {
        std::vector<Token> t = {literal(0), literal(19), literal(39), literal(60)};
        BitString b;
        b.field(16, 4);
        // Five length codes are listed, 0 to 4. The two bits after the third length say how many
        // zero lengths are left out, here the one of code 3.
        b.field(5, 5).text("011 010 011").text("01").text("001");  // zero-skip 1 (symbol 3)
        b.field(9, 61);
        // The length codes 4, 1, 0 and 2 have the bit codes 0, 10, 110 and 111. Code 1 carries the
        // run less 3 in four bits, so 18 is 1111; code 2 carries the run less 20 in nine bits. A
        // run of 19 fits neither, so it is a single zero followed by a run of 18.
        b.text("0").text("10 1111");             // symbol 0, run of 18
        b.text("0").text("110 10 1111");         // symbol 19, run of 19
        b.text("0").text("111 000000000");       // symbol 39, run of 20
        b.text("0");                             // symbol 60
        b.zeros(8);                              // no match: distance table single, class 0
        b.text("00 01 10 11");                   // the four tokens
        cases.push_back({"ZeroRunsOf18And19And20", t, b});
    }
    return cases;
}

class EncoderBitsTest : public ::testing::TestWithParam<BitCase> {};

TEST_P(EncoderBitsTest, WritesExactlyTheseBits) {
    const BitCase& c = GetParam();
    EncoderRun run = encode(c.tokens);
    ASSERT_EQ(run.error_code, 0);
    // Comparing the bits as text makes a mismatch readable. The stream is then also read back,
    // which checks that the expected bits written by hand really stand for these tokens.
    EXPECT_EQ(bit_text(run.stream), bit_text(c.expected.bytes()));
    ReadStream read = read_stream(run.stream, plain_size_of(c.tokens));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.tokens == c.tokens);
}

// The case names become test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Blocks, EncoderBitsTest, ::testing::ValuesIn(bit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderStreamTest, ZeroRunsAreSentAsTheirLengthCodes) {
    ReadStream read = encode_and_read({literal(0), literal(19), literal(39), literal(60)});
    ASSERT_EQ(read.blocks.size(), 1u);
    // Pairs of length code and extra value: {1, 15} is a run of 3 + 15 = 18 zeros, {2, 0} a run of
    // 20, and {4, 0} a symbol of length 2.
    const std::vector<LengthCodeItem> expected = {{4, 0}, {1, 15}, {4, 0}, {0, 0}, {1, 15},
                                                  {4, 0}, {2, 0},  {4, 0}};
    EXPECT_EQ(read.blocks[0].length_code_items, expected);
}

TEST(EncoderStreamTest, EveryByteValueTwiceKeepsTheSingleLengthCodeForm) {
    std::vector<Token> t;
    for (int round = 0; round < 2; ++round)
        for (unsigned v = 0; v < 256; ++v) t.push_back(literal(static_cast<std::uint8_t>(255 - v)));
    // Doubling all the counts alike leaves the 256 lengths at 8, so the order of the tokens and
    // their number change the token bits but not the tables.
    ReadStream read = encode_and_read(t);
    ASSERT_EQ(read.blocks.size(), 1u);
    const ReadBlock& b = read.blocks[0];
    EXPECT_TRUE(b.length_codes.single);
    EXPECT_EQ(b.length_codes.single_symbol, 10u);
    EXPECT_EQ(b.symbol_count_field, 256u);
    EXPECT_EQ(b.token_bits, 512u * 8);
}

TEST(EncoderStreamTest, TheSymbolCountFieldEndsAtTheLastSymbolWithALength) {
    for (unsigned last : {1u, 100u, 255u, 256u, 300u, 509u}) {
        SCOPED_TRACE(last);
        // Values up to 255 are reached with a literal and higher ones with a match: 256 is length
        // 3 and 509 is length 256. Together with literal 0 there are two symbols, so the table is
        // written out and not in the single form.
        std::vector<Token> t = {literal(0), last < 256 ? literal(static_cast<std::uint8_t>(last)) : match(last - 253, 7)};
        t.push_back(literal(0));
        ReadStream read = encode_and_read(t);
        ASSERT_EQ(read.blocks.size(), 1u);
        EXPECT_EQ(read.blocks[0].symbol_count_field, last + 1);
        EXPECT_NE(read.blocks[0].symbol_lengths[last], 0);
    }
}

TEST(EncoderStreamTest, ALiteralOnlyBlockSendsClassZeroAsItsSingleDistance) {
    ReadStream read = encode_and_read({literal(1), literal(2), literal(3)});
    ASSERT_EQ(read.blocks.size(), 1u);
    EXPECT_TRUE(read.blocks[0].distances.single);
    EXPECT_EQ(read.blocks[0].distances.single_symbol, 0u);
    // Four bits for the zero count and four for class 0.
    EXPECT_EQ(read.blocks[0].distances.bits, 8u);
}

TEST(EncoderStreamTest, DistancesOfEveryClassComeBack) {
    std::vector<Token> t;
    // The class of a distance is its number of significant bits, so the values sit at class
    // borders: 1023 is class 10 and 1024 class 11, 2047 is class 11 and 2048 class 12.
    for (unsigned d : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 100u, 255u, 256u, 1023u, 1024u, 2047u, 2048u, 4094u, 4095u})
        t.push_back(match(3 + d % 254, d));
    t.push_back(literal(9));
    encode_and_read(t);
}

// ---------------------------------------------------------------------------------------------
// Block boundaries.

struct BoundaryCase {
    const char* name;
    std::vector<Token> tokens;
    // The token counts of the blocks, in the order of the stream.
    std::vector<unsigned> blocks;
};

// Eight literals and their flag byte make 9 bytes a group. The margin of 16360 is first reached
// after 1818 groups, 16362 bytes, so a full block holds 1818 x 8 = 14544 tokens.
std::vector<Token> literal_run(unsigned n) {
    std::vector<Token> t;
    for (unsigned i = 0; i < n; ++i) t.push_back(literal(static_cast<std::uint8_t>(i * 31 + i / 7)));
    return t;
}

// A match takes 3 bytes, so a group is 25. After 655 groups, 16375 bytes, the block is full with
// 5240 tokens. Lengths stay within 3 to 256 and distances within 0 to 4095.
std::vector<Token> match_run(unsigned n) {
    std::vector<Token> t;
    for (unsigned i = 0; i < n; ++i) t.push_back(match(3 + (i * 7) % 254, (i * 37) % 4096));
    return t;
}

// Seven literals and one match per group: 11 bytes a group, so a block is sent when the 1489th
// group starts (flag byte at 11 x 1488 = 16368), after 1488 x 8 = 11904 tokens.
std::vector<Token> mixed_run(unsigned n) {
    std::vector<Token> t;
    for (unsigned i = 0; i < n; ++i)
        t.push_back(i % 8 == 7 ? match(3 + i % 200, i % 4096) : literal(static_cast<std::uint8_t>(i)));
    return t;
}

// The last two cases pin down the moment of sending: a full block is sent when the next group
// starts, not when its last token is recorded, so exactly 14544 literals leave no empty block
// behind.
const BoundaryCase kBoundaryCases[] = {
    {"FortyThousandLiterals", literal_run(40000), {14544, 14544, 10912}},
    {"TwentyThousandMatches", match_run(20000), {5240, 5240, 5240, 4280}},
    {"SevenLiteralsAndAMatchPerGroup", mixed_run(30000), {11904, 11904, 6192}},
    {"ExactlyOneFullBlockOfLiterals", literal_run(14544), {14544}},
    {"OneLiteralPastAFullBlock", literal_run(14545), {14544, 1}},
};

class BlockBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BlockBoundaryTest, BlocksEndWhereTheBufferMarginIsReached) {
    const BoundaryCase& c = GetParam();
    ReadStream read = encode_and_read(c.tokens);
    EXPECT_EQ(block_counts(read), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockBoundaryTest, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockSplitTest, RandomTokenMixesSplitIntoWholeGroupsWithinTheBuffer) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<Token> t;
        const unsigned n = 1 + rng() % 60000;
        // The share runs from 0 to 100 percent, so rounds of literals alone or matches alone are
        // possible.
        const unsigned match_share = rng() % 101;
        // The round number also picks narrow or wide ranges, 16 or 4096 distances and 5 or 256
        // byte values, which varies the codes while the record sizes stay the same.
        for (unsigned i = 0; i < n; ++i) {
            if (rng() % 100 < match_share)
                t.push_back(match(3 + rng() % 254, rng() % (round % 2 ? 4096 : 16)));
            else
                t.push_back(literal(static_cast<std::uint8_t>(rng() % (round % 3 ? 256 : 5))));
        }
        ReadStream read = encode_and_read(t);
        // Every block but the last holds whole groups of eight, and no block's records, with
        // their flag bytes, pass 16384 bytes; the next group would have started at or above 16360.
        std::size_t at = 0;
        for (std::size_t b = 0; b < read.blocks.size(); ++b) {
            const unsigned count = read.blocks[b].count;
            unsigned bytes = 0;
            // A flag byte opens each group of eight; a literal's record is 1 byte and a match's 3.
            for (unsigned i = 0; i < count; ++i) bytes += (i % 8 == 0 ? 1 : 0) + (t[at + i].symbol < 256 ? 1 : 3);
            // The bound is tight: a group may start at 16359 at the latest, and its largest size
            // is 1 + 8 x 3 = 25 bytes, which ends at 16384.
            EXPECT_LE(bytes, 16384u);
            // The last block is left out because it ends wherever the tokens do, possibly in the
            // middle of a group.
            if (b + 1 < read.blocks.size()) {
                EXPECT_EQ(count % 8, 0u);
                EXPECT_GE(bytes, 16360u);
            }
            at += count;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The table writers on their own.

struct SmallTableCase {
    const char* name;
    std::vector<std::uint8_t> lengths;  // the rest of the alphabet has length 0
    unsigned alphabet;
    // The number of bits in the leading count field.
    unsigned width;
    // The two-bit skip field follows once this many lengths are written; -1 leaves it out.
    int zero_skip_index;
    const char* bits;
};

// Lengths up to 6 take three bits. From 7 on, a length L is L - 4 one-bits and a closing zero: 7
// is 1110, and 16 is twelve ones and a zero. With a count of three the skip field is still
// written, as 11, since three zeros follow the last length.
const SmallTableCase kSmallTableCases[] = {
    {"SixSevenSixteen", {6, 7, 16}, 13, 4, -1, "0011 110 1110 1111111111110"},
    {"CountThreeStillHasTheSkipField", {1, 2, 2}, 19, 5, 3, "00011 001 010 010 11"},
    {"SkipOfThreeThenMore", {2, 2, 2, 0, 0, 0, 3, 3}, 19, 5, 3, "01000 010 010 010 11 011 011"},
    {"SkipOfOne", {1, 0, 0, 0, 2, 2}, 19, 5, 3, "00110 001 000 000 01 010 010"},
    {"SkipOfNone", {2, 2, 2, 2}, 19, 5, 3, "00100 010 010 010 00 010"},
    {"ZerosBeforeTheSkipAreWritten", {0, 0, 1, 0, 1}, 19, 5, 3, "00101 000 000 001 01 001"},
    {"DistanceTableHasNoSkipField", {2, 2, 2, 0, 0, 0, 3, 3}, 13, 4, -1, "1000 010 010 010 000 000 000 011 011"},
    {"AllZero", {}, 13, 4, -1, "0000"},
    {"TrailingZerosAreCut", {3, 3}, 19, 5, 3, "00010 011 011"},
    {"OnlyTheLastSymbol", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 13, 4, -1,
     "1101 000 000 000 000 000 000 000 000 000 000 000 000 101"},
};

class SmallTableTest : public ::testing::TestWithParam<SmallTableCase> {};

TEST_P(SmallTableTest, WritesTheCountLengthsAndSkipField) {
    const SmallTableCase& c = GetParam();
    PackingContext pc;
    pc.open_output();
    engine::encoder_start(pc.encoder(), pc.writer());
    // The lengths behind the case's own must be 0, because the count is found by cutting zeros
    // from the end of the alphabet.
    std::fill(std::begin(pc.encoder().small_lengths), std::end(pc.encoder().small_lengths), 0);
    std::copy(c.lengths.begin(), c.lengths.end(), pc.encoder().small_lengths);
    engine::write_small_lengths(pc.encoder(), pc.writer(), pc.archive(), c.alphabet, c.width, c.zero_skip_index);
    // Completes the last byte with zero bits, as bytes() does for the expected text.
    engine::write_bits(pc.writer(), pc.archive(), 7, 0);
    pc.close_files();
    EXPECT_EQ(bit_text(pc.files.contents(ARCHIVE_PATH)), bit_text(BitString().text(c.bits).bytes()));
}

INSTANTIATE_TEST_SUITE_P(Tables, SmallTableTest, ::testing::ValuesIn(kSmallTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DistanceCase {
    unsigned d;
    const char* bits;  // the class's code (4 bits here: the class number) and the extra bits
};

// For 100 = 1100100 in binary the class is 7, sent as 0111, and the six bits below the highest
// one, 100100, follow. Distances 0 and 1 have no such bits.
const DistanceCase kDistanceCases[] = {
    {0, "0000"},           {1, "0001"},           {2, "0010 0"},
    {3, "0010 1"},         {4, "0011 00"},        {7, "0011 11"},
    {100, "0111 100100"},  {2048, "1100 00000000000"}, {4095, "1100 11111111111"},
};

TEST(WriteDistanceTest, WritesTheClassCodeAndTheBitsBelowTheHighestOne) {
    for (const DistanceCase& c : kDistanceCases) {
        SCOPED_TRACE(c.d);
        PackingContext pc;
        pc.open_output();
        engine::encoder_start(pc.encoder(), pc.writer());
        for (unsigned k = 0; k < 13; ++k) {
            // Filling the code table by hand with four-bit codes equal to the class number makes
            // the class readable in the output and keeps the test independent of how codes are
            // built.
            pc.encoder().small_lengths[k] = 4;
            pc.encoder().small_codes[k] = static_cast<std::uint16_t>(k);
        }
        engine::write_distance(pc.encoder(), pc.writer(), pc.archive(), static_cast<std::uint16_t>(c.d));
        engine::write_bits(pc.writer(), pc.archive(), 7, 0);
        pc.close_files();
        EXPECT_EQ(bit_text(pc.files.contents(ARCHIVE_PATH)), bit_text(BitString().text(c.bits).bytes()));
    }
}

TEST(WriteDistanceTest, WithASingleClassOnlyTheExtraBitsAreWritten) {
    PackingContext pc;
    pc.open_output();
    engine::encoder_start(pc.encoder(), pc.writer());
    // Zero lengths are how the encoder holds a table with a single class: the class code then adds
    // no bits, and 4095 leaves just its eleven extra bits.
    std::fill(std::begin(pc.encoder().small_lengths), std::end(pc.encoder().small_lengths), 0);
    pc.encoder().small_codes[12] = 0;
    engine::write_distance(pc.encoder(), pc.writer(), pc.archive(), 4095);
    engine::write_bits(pc.writer(), pc.archive(), 7, 0);
    pc.close_files();
    EXPECT_EQ(bit_text(pc.files.contents(ARCHIVE_PATH)), bit_text(BitString().text("11111111111").bytes()));
}

struct RunCountCase {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> runs;  // (length, how many symbols) from symbol 0
    std::vector<std::pair<unsigned, unsigned>> freqs;  // (length code, count); the rest are 0
};

// A length L counts under code L + 2. In the first case the runs of one and two zeros count three
// times under code 0, and the runs of 3 and 18 once each under code 1. A run of 20 or more counts
// once under code 2, however long.
const RunCountCase kRunCountCases[] = {
    {"SingleZerosAndShortRuns",
     {{5, 1}, {0, 1}, {5, 1}, {0, 2}, {5, 1}, {0, 3}, {5, 1}, {0, 18}, {5, 1}},
     {{7, 5}, {0, 3}, {1, 2}}},
    {"NineteenCountsBothCodes", {{1, 1}, {0, 19}, {1, 1}}, {{3, 2}, {0, 1}, {1, 1}}},
    {"TwentyAndMoreAreLongRuns", {{16, 1}, {0, 20}, {16, 1}, {0, 300}, {16, 1}}, {{18, 3}, {2, 2}}},
    {"LeadingRunUpToTheLastSymbol", {{0, 509}, {2, 1}}, {{2, 1}, {4, 1}}},
    {"TrailingZerosAreNotCounted", {{3, 2}, {0, 400}}, {{5, 2}}},
    {"NoLengthAtAll", {{0, 510}}, {}},
};

TEST(CountLengthCodeFreqsTest, CountsEachLengthAndRunAsItWillBeWritten) {
    for (const RunCountCase& c : kRunCountCases) {
        SCOPED_TRACE(c.name);
        PackingContext pc;
        std::uint8_t* lengths = pc.encoder().symbol_lengths;
        std::fill(lengths, lengths + 510, 0);
        unsigned at = 0;
        for (auto [L, n] : c.runs)
            for (unsigned i = 0; i < n; ++i) lengths[at++] = static_cast<std::uint8_t>(L);
        ASSERT_LE(at, 510u);
        // Leftover values in the table show that the function clears the counts itself before
        // adding to them.
        std::fill(std::begin(pc.encoder().length_code_freq), std::end(pc.encoder().length_code_freq), 0xAB);
        engine::count_length_code_freqs(pc.encoder());
        std::vector<unsigned> expected(19, 0);
        for (auto [code, n] : c.freqs) expected[code] = n;
        std::vector<unsigned> got(pc.encoder().length_code_freq, pc.encoder().length_code_freq + 19);
        EXPECT_EQ(got, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures of the output.

struct WriteFailureCase {
    unsigned failing_write;  // the nth write of the output file
};

class EncoderWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(EncoderWriteFailureTest, StopsAtTheNextTestAndKeepsWhatWasWrittenBefore) {
    const unsigned nth = GetParam().failing_write;
    const std::vector<Token> tokens = literal_run(40000);
    const EncoderRun whole = encode(tokens);
    ASSERT_EQ(whole.error_code, 0);
    // The whole stream must be longer than nth buffers of 8192 bytes, or the chosen write would
    // not occur while tokens are being encoded.
    ASSERT_GT(whole.stream.size(), 8192u * nth);

    PackingContext pc;
    // Injected before encode() opens the output, so the count of writes starts with the file's
    // first.
    pc.files.inject({platform::FileCall::write, ARCHIVE_PATH, nth});
    EncoderRun run = encode(tokens, &pc);
    EXPECT_EQ(run.error_code, engine::RESULT_WRITE_ERROR);
    // Writing stopped within the token that filled the buffer: at most two more bytes of that
    // field were handed in after the failed write.
    EXPECT_GE(run.packed_count, 8192u * nth);
    EXPECT_LE(run.packed_count, 8192u * nth + 2);
    // The file holds the buffers written before the failure, as they were in the whole stream.
    const Bytes expected(whole.stream.begin(), whole.stream.begin() + 8192 * (nth - 1));
    EXPECT_EQ(run.stream, expected);
    EXPECT_EQ(pc.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Writes, EncoderWriteFailureTest,
                         ::testing::Values(WriteFailureCase{1}, WriteFailureCase{2}, WriteFailureCase{4}),
                         [](const auto& info) { return "Write" + std::to_string(info.param.failing_write); });

TEST(EncoderFailureTest, AnEarlyReturnLeavesTheBlockCountsInPlace) {
    PackingContext pc;
    pc.files.inject({platform::FileCall::write, ARCHIVE_PATH, 1});
    pc.open_output();
    engine::encoder_start(pc.encoder(), pc.writer());
    // 14544 literals fill a block and one more starts the next group, which sends it. The loop
    // does not test for failure, and the failing call is its last.
    for (const Token& t : literal_run(14545))
        engine::record_symbol(pc.encoder(), pc.huffman(), pc.writer(), pc.archive(), t.symbol, t.distance);
    // The 14545th token sent the first block, whose writing failed part way.
    EXPECT_TRUE(pc.failed());
    EXPECT_EQ(pc.error().error_code, engine::RESULT_WRITE_ERROR);
    unsigned counted = 0;
    // The sum is the 14544 tokens of the block and the one that triggered it, so the counts were
    // neither cleared nor left short by the failure.
    for (unsigned s = 0; s < 510; ++s) counted += pc.encoder().symbol_freq[s];
    EXPECT_EQ(counted, 14545u) << "the counts of the failed block were cleared";
    pc.close_files();
    // The file was created, but its first write failed, so it exists and is empty.
    EXPECT_TRUE(pc.files.exists(ARCHIVE_PATH));
    EXPECT_TRUE(pc.files.contents(ARCHIVE_PATH).empty());
}

}  // namespace
}  // namespace kelvo::test
