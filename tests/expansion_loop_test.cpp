// The expansion loop: chunks of every size, matches across chunk boundaries and into the
// history kept in front of a chunk, the fast loop's copies at every short distance, failures of
// the volume file, and the whole decoder compared with a plain reference decoder on random
// valid and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decompress/decoder_tables.h"
#include "decompress/expansion_loop.h"
#include "support/memory_volume_stream.h"
#include "support/packed_stream_builder.h"
#include "support/reference_decoder.h"
#include "support/stream_bit_writer.h"

namespace {

using namespace kelvo::engine;
using namespace kelvo::testing;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;

std::vector<unsigned> range(unsigned from, unsigned to) {
    std::vector<unsigned> v;
    for (unsigned k = from; k < to; ++k) v.push_back(k);
    return v;
}

// A stream of one or more blocks for a token list, with a code that has every literal and every
// match length (the literal code balanced, 9 or 10 bits) and every distance class.
std::vector<std::uint8_t> stream_for(const std::vector<Token>& tokens, std::size_t block_size = 14544) {
    static const CodeTable symbols = CodeTable::general(complete_lengths(kSymbols, range(0, kSymbols)));
    static const CodeTable distances = CodeTable::general(complete_lengths(kDistanceClasses, range(0, kDistanceClasses)));
    StreamBitWriter w;
    for (std::size_t k = 0; k < tokens.size(); k += block_size) {
        const std::size_t end = std::min(tokens.size(), k + block_size);
        write_block(w, symbols, distances, std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(k),
                                                               tokens.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return w.bytes();  // the last byte completed with zero bits
}

std::vector<Token> random_literals(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Token> tokens;
    for (std::size_t k = 0; k < count; ++k) tokens.push_back(Token::literal(rng() & 0xFF));
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// The streams of known bytes

TEST(GoldenStreams, EmptyPlainDataNeedsNoDecoding) {
    const std::vector<std::uint8_t> stream(7, 0);
    MemoryVolumeStream volume(stream);
    const ExpansionOutcome out = volume.expand(0);
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.plain.empty());
    EXPECT_TRUE(out.chunk_sizes.empty());
}

TEST(GoldenStreams, TheSingleByte41) {
    const std::vector<std::uint8_t> stream = {0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00};
    MemoryVolumeStream volume(stream);
    const ExpansionOutcome out = volume.expand(1);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.plain, std::vector<std::uint8_t>{0x41});
    // The test-side writer produces the same 7 bytes for this block.
    StreamBitWriter w;
    write_block(w, CodeTable::single_symbol(kSymbols, 0x41), CodeTable::single_symbol(kDistanceClasses, 0),
                {Token::literal(0x41)});
    EXPECT_EQ(w.bytes(), stream);
}

// ---------------------------------------------------------------------------------------------
// Chunks and matches

struct PlainCase {
    std::string name;
    std::vector<Token> tokens;
    std::vector<unsigned> chunk_sizes;
    std::size_t block_size = 14544;  // tokens per block
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

std::vector<Token> concat(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<PlainCase> plain_cases() {
    return {
        {"OneByte", random_literals(1, 1), {1}},
        {"Size4095", random_literals(4095, 2), {4095}},
        {"Size4096", random_literals(4096, 3), {4096}},
        {"Size4097", random_literals(4097, 4), {4096, 1}},
        {"Size8192", random_literals(8192, 5), {4096, 4096}},
        {"Size10000", random_literals(10000, 6), {4096, 4096, 1808}},
        {"MatchStartsTwoBeforeAChunkEnd", concat(random_literals(4094, 7), {Token::match(10, 3), Token::literal(9)}),
         {4096, 9}},
        {"Run256OfALiteralAcrossABoundary",
         concat(random_literals(4000, 8), {Token::literal('q'), Token::match(256, 0), Token::literal('r')}), {4096, 162}},
        {"Distance4095ReadsTheByteAboutToBeOverwritten", concat(random_literals(4200, 9), {Token::match(200, 4095)}),
         {4096, 304}},
        {"MatchIntoThePreviousChunk",
         concat(random_literals(4100, 10), {Token::match(50, 100), Token::match(256, 4000), Token::match(3, 1)}),
         {4096, 313}},
        {"MatchEndsExactlyAtAChunkEnd", concat(random_literals(4086, 11), {Token::match(10, 2000), Token::literal(1)}),
         {4096, 1}},
        {"OverlappingMatchRepeatsAPattern", concat(random_literals(5, 12), {Token::match(256, 4), Token::match(256, 4)}),
         {517}},
        {"MatchesAcrossManyChunks",
         concat(random_literals(3000, 13), std::vector<Token>(200, Token::match(256, 2999))),
         {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 952}},
        {"BlocksOfOneToken", concat(random_literals(300, 14), {Token::match(100, 299)}), {400}, 1},
    };
}

class ExpandsPlainData : public ::testing::TestWithParam<PlainCase> {};

TEST_P(ExpandsPlainData, ChunkByChunk) {
    const PlainCase& c = GetParam();
    const std::vector<std::uint8_t> expected = plain_of(c.tokens);
    MemoryVolumeStream volume(stream_for(c.tokens, c.block_size));
    const ExpansionOutcome out = volume.expand(expected.size());
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.chunk_sizes, c.chunk_sizes);
    ASSERT_EQ(out.plain.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) ASSERT_EQ(out.plain[p], expected[p]) << "plain byte " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandsPlainData, ::testing::ValuesIn(plain_cases()),
                         [](const auto& info) { return info.param.name; });

// The pending copy between calls: a match that starts 2 bytes before the end of a chunk leaves
// 8 bytes to copy, which the next call writes at the start of its chunk, from the history the
// previous chunk left in front of it, before decoding anything.
TEST(ExpandChunk, AMatchCutByTheChunkEndContinuesTheNextChunk) {
    std::vector<Token> tokens = random_literals(4094, 21);
    tokens.push_back(Token::match(10, 3));
    tokens.push_back(Token::literal('z'));
    const std::vector<std::uint8_t> plain = plain_of(tokens);
    MemoryVolumeStream volume(stream_for(tokens));
    Context& ctx = volume.ctx();
    begin_expansion(ctx.decompressor, ctx.archive, ctx.op.chunk_buffer);
    expand_chunk(ctx.decompressor, ctx.archive, 4096, ctx.op.chunk_buffer);
    ASSERT_FALSE(failed(ctx.error));
    EXPECT_EQ(ctx.decompressor.expansion.copy_remaining, 8);
    EXPECT_EQ(ctx.decompressor.expansion.copy_distance, 4);  // distance value 3
    EXPECT_EQ(ctx.decompressor.tables.block_remaining, 1);  // the literal 'z' is not decoded yet
    expand_chunk(ctx.decompressor, ctx.archive, 9, ctx.op.chunk_buffer);
    ASSERT_FALSE(failed(ctx.error));
    const std::uint8_t* chunk = chunk_of(ctx.op.chunk_buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk, chunk + 9), std::vector<std::uint8_t>(plain.begin() + 4096, plain.end()));
    EXPECT_EQ(ctx.decompressor.expansion.copy_remaining, 0);
}

TEST(ExpandChunk, AChunkEndingWithAMatchLeavesNoPendingCopy) {
    std::vector<Token> tokens = random_literals(4086, 22);
    tokens.push_back(Token::match(10, 2000));
    tokens.push_back(Token::literal('y'));
    MemoryVolumeStream volume(stream_for(tokens));
    Context& ctx = volume.ctx();
    begin_expansion(ctx.decompressor, ctx.archive, ctx.op.chunk_buffer);
    expand_chunk(ctx.decompressor, ctx.archive, 4096, ctx.op.chunk_buffer);
    EXPECT_EQ(ctx.decompressor.expansion.copy_remaining, 0);
    EXPECT_EQ(ctx.decompressor.tables.block_remaining, 1);
    expand_chunk(ctx.decompressor, ctx.archive, 1, ctx.op.chunk_buffer);
    EXPECT_EQ(chunk_of(ctx.op.chunk_buffer)[0], 'y');
    EXPECT_FALSE(failed(ctx.error));
}

// A damaged stream may copy from before the first byte: the buffer was cleared, so it reads
// zeros, whatever the buffer held before and on every run.
TEST(BeginExpansion, ClearsTheWindowSoCopiesFromBeforeTheStartReadZeros) {
    const std::vector<Token> tokens = {Token::literal(7), Token::match(20, 4000), Token::literal(8), Token::match(5, 1)};
    const std::vector<std::uint8_t> stream = stream_for(tokens);
    std::vector<std::uint8_t> expected = {7};
    expected.insert(expected.end(), 20, 0);
    expected.push_back(8);
    expected.insert(expected.end(), {0, 8, 0, 8, 0});
    for (std::uint8_t left_over : {0x00, 0xEE, 0x07}) {
        SCOPED_TRACE(int{left_over});
        MemoryVolumeStream volume(stream);
        std::memset(volume.ctx().op.chunk_buffer, left_over, sizeof volume.ctx().op.chunk_buffer);
        const ExpansionOutcome out = volume.expand(expected.size());
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.plain, expected);
    }
}

TEST(ExpandChunk, RequestsOfNothingOrMoreThanAChunkProduceNothing) {
    const std::vector<Token> tokens = random_literals(100, 23);
    MemoryVolumeStream volume(stream_for(tokens));
    Context& ctx = volume.ctx();
    begin_expansion(ctx.decompressor, ctx.archive, ctx.op.chunk_buffer);
    std::memset(ctx.op.chunk_buffer, 0xC4, sizeof ctx.op.chunk_buffer);
    const BitReader before = ctx.decompressor.reader;

    expand_chunk(ctx.decompressor, ctx.archive, 0, ctx.op.chunk_buffer);
    EXPECT_FALSE(failed(ctx.error));
    EXPECT_EQ(ctx.decompressor.reader.bit_window, before.bit_window);
    EXPECT_EQ(ctx.decompressor.tables.block_remaining, 0);

    expand_chunk(ctx.decompressor, ctx.archive, EXPANSION_CHUNK_LIMIT + 1, ctx.op.chunk_buffer);
    EXPECT_EQ(ctx.error.error_code, RESULT_OTHER_ERROR);
    EXPECT_EQ(ctx.decompressor.reader.bit_window, before.bit_window);
    EXPECT_TRUE(std::all_of(std::begin(ctx.op.chunk_buffer), std::end(ctx.op.chunk_buffer),
                            [](std::uint8_t b) { return b == 0xC4; }));
}

// Blocks whose code is nearly all literals of one length (as incompressible data gives) are
// decoded in runs of four literals looked up at once.  Runs broken by a literal of another
// length, by a match, by the end of a chunk or a block, and blocks of a single literal repeated
// (no bits at all) must decode as the plain reader does.
TEST(LiteralRuns, BrokenRunsDecodeLikeThePlainReader) {
    // 254 literals of 8 bits, two of 9, match lengths 3 and 4 of 9 bits: 99 % of the table is
    // literals of 8 bits.  Every other seed: 240 literals of 8 bits (94 % of the table) and the
    // two match lengths of 5 bits, short enough that a match's entry holds its class too.
    std::vector<std::uint8_t> lengths(kSymbols, 0);
    for (unsigned s = 0; s < 254; ++s) lengths[s] = 8;
    lengths[254] = lengths[255] = lengths[256] = lengths[257] = 9;
    std::vector<std::uint8_t> short_matches(kSymbols, 0);
    for (unsigned s = 0; s < 240; ++s) short_matches[s] = 8;
    short_matches[256] = short_matches[257] = 5;
    const CodeTable distances = CodeTable::general(complete_lengths(kDistanceClasses, range(0, kDistanceClasses)));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const bool short_match_codes = seed % 2 == 0;
        const CodeTable symbols = CodeTable::general(short_match_codes ? short_matches : lengths);
        const unsigned literal_count = short_match_codes ? 240 : 254;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        StreamBitWriter w;
        std::vector<Token> all;
        const unsigned blocks = 1 + rng() % 3;
        for (unsigned b = 0; b < blocks; ++b) {
            std::vector<Token> tokens;
            const unsigned count = 1 + rng() % 9000;
            const unsigned breaks = seed % 4 == 0 ? 0 : 1 + rng() % 64;  // one in `breaks` tokens
            for (unsigned k = 0; k < count; ++k) {
                const std::size_t position = all.size() + tokens.size();
                const unsigned pick = breaks == 0 ? 1 : rng() % breaks;
                if (pick == 0 && position > 0) {
                    tokens.push_back(Token::match(3 + rng() % 2, static_cast<unsigned>(rng() % std::min<std::size_t>(position, 4096))));
                } else if (pick == 1 && breaks > 1 && !short_match_codes) {
                    tokens.push_back(Token::literal(254 + rng() % 2));
                } else {
                    tokens.push_back(Token::literal(rng() % literal_count));
                }
            }
            write_block(w, symbols, distances, tokens);
            all.insert(all.end(), tokens.begin(), tokens.end());
        }
        // A block of one literal repeated, whose codes take no bits.
        const std::vector<Token> same(1 + rng() % 5000, Token::literal(rng() & 0xFF));
        write_block(w, CodeTable::single_symbol(kSymbols, same[0].symbol), CodeTable::single_symbol(kDistanceClasses, 0), same);
        all.insert(all.end(), same.begin(), same.end());

        const std::vector<std::uint8_t> expected = plain_of(all);
        MemoryVolumeStream volume(w.bytes());
        const ExpansionOutcome out = volume.expand(expected.size());
        ASSERT_EQ(out.code, 0);
        ASSERT_EQ(out.plain.size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) ASSERT_EQ(out.plain[p], expected[p]) << "plain byte " << p;
    }
}

// Literals of 8-bit codes are read six at a time, a byte of the bit buffer each.  A code of
// another length (7 or 9 bits) or a match at every position of a group and of the next, and a
// block that ends at every position of a group, must decode as the plain reader does.
TEST(LiteralRuns, GroupsBrokenAtEveryPositionDecodeLikeThePlainReader) {
    // Literal 0 of 7 bits, 1 to 252 of 8 (98 % of the table), 253 to 255 of 9, match lengths 3
    // and 4 of 10 bits.
    std::vector<std::uint8_t> lengths(kSymbols, 0);
    lengths[0] = 7;
    for (unsigned s = 1; s <= 252; ++s) lengths[s] = 8;
    lengths[253] = lengths[254] = lengths[255] = 9;
    lengths[256] = lengths[257] = 10;
    const CodeTable symbols = CodeTable::general(lengths);
    const CodeTable distances = CodeTable::general(complete_lengths(kDistanceClasses, range(0, kDistanceClasses)));
    enum class Breaker { Shorter, Longer, Match };
    for (const Breaker breaker : {Breaker::Shorter, Breaker::Longer, Breaker::Match}) {
        for (unsigned period : {6u, 7u, 12u, 13u}) {
            for (unsigned offset = 0; offset < period; ++offset) {
                SCOPED_TRACE("breaker " + std::to_string(static_cast<int>(breaker)) + ", period " +
                             std::to_string(period) + ", offset " + std::to_string(offset));
                std::mt19937 rng(period * 100 + offset);
                StreamBitWriter w;
                std::vector<Token> all;
                // Two blocks whose lengths end at different positions of a group.
                for (unsigned block = 0; block < 2; ++block) {
                    std::vector<Token> tokens;
                    const unsigned count = 3000 + offset + block * 5;
                    for (unsigned k = 0; k < count; ++k) {
                        const std::size_t position = all.size() + tokens.size();
                        if (k % period == offset && position > 0) {
                            if (breaker == Breaker::Shorter) tokens.push_back(Token::literal(0));
                            if (breaker == Breaker::Longer) tokens.push_back(Token::literal(253 + rng() % 3));
                            if (breaker == Breaker::Match)
                                tokens.push_back(Token::match(3 + rng() % 2, static_cast<unsigned>(rng() % std::min<std::size_t>(position, 4096))));
                        } else {
                            tokens.push_back(Token::literal(1 + rng() % 252));
                        }
                    }
                    write_block(w, symbols, distances, tokens);
                    all.insert(all.end(), tokens.begin(), tokens.end());
                }
                const std::vector<std::uint8_t> expected = plain_of(all);
                MemoryVolumeStream volume(w.bytes());
                const ExpansionOutcome out = volume.expand(expected.size());
                ASSERT_EQ(out.code, 0);
                ASSERT_EQ(out.plain, expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failures of the volume file

struct VolumeFaultCase {
    std::string name;
    std::optional<kelvo::platform::Fault> fault;
    std::size_t file_bytes;  // bytes of the stream actually in the file (the rest is missing)
    std::int16_t code;
    std::size_t chunks_before;  // chunks completed before the failure
    unsigned reads;             // reads of the volume in all
};

void PrintTo(const VolumeFaultCase& c, std::ostream* os) { *os << c.name; }

class VolumeFault : public ::testing::TestWithParam<VolumeFaultCase> {};

// A stream of 30000 literals with 8-bit codes (just over 30000 bytes) read through a volume
// that fails: the failure recorded stays the result, the chunks before it are right, no read
// follows the failure, and the volume is left as it was.
TEST_P(VolumeFault, EndsWithTheRecordedFailure) {
    const VolumeFaultCase& c = GetParam();
    const std::vector<Token> tokens = random_literals(30000, 31);
    StreamBitWriter w;
    write_block(w, CodeTable::general(complete_lengths(kSymbols, range(0, 256))), CodeTable::single_symbol(kDistanceClasses, 0),
                tokens);
    const std::vector<std::uint8_t> stream = w.bytes();
    const std::vector<std::uint8_t> in_file(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(std::min(c.file_bytes, stream.size())));
    MemoryVolumeStream volume(in_file, static_cast<std::uint32_t>(stream.size()));
    if (c.fault) volume.files().inject(*c.fault);

    const ExpansionOutcome out = volume.expand(tokens.size());

    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.plain.size(), c.chunks_before * 4096);
    const std::vector<std::uint8_t> plain = plain_of(tokens);
    EXPECT_TRUE(std::equal(out.plain.begin(), out.plain.end(), plain.begin()));
    unsigned reads = 0;
    for (const auto& call : volume.files().calls()) {
        EXPECT_EQ(call.path, kVolumePath);
        EXPECT_TRUE(call.call == FileCall::open || call.call == FileCall::read) << "the volume is only read";
        if (call.call == FileCall::read) ++reads;
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(volume.files().contents(kVolumePath), in_file);
    EXPECT_EQ(volume.files().paths(), std::vector<std::string>{kVolumePath});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VolumeFault,
    ::testing::Values(
        VolumeFaultCase{"FirstReadFails", kelvo::platform::Fault{FileCall::read, kVolumePath, 1, FaultKind::fail, 0},
                        1u << 20, RESULT_READ_ERROR, 0, 1},
        VolumeFaultCase{"SecondReadFails", kelvo::platform::Fault{FileCall::read, kVolumePath, 2, FaultKind::fail, 0},
                        1u << 20, RESULT_READ_ERROR, 1, 2},
        VolumeFaultCase{"FourthReadFails", kelvo::platform::Fault{FileCall::read, kVolumePath, 4, FaultKind::fail, 0},
                        1u << 20, RESULT_READ_ERROR, 5, 4},
        VolumeFaultCase{"FileEndsInTheSecondBuffer", std::nullopt, 12000, RESULT_FILE_TOO_SHORT, 2, 2},
        VolumeFaultCase{"FileEndsAtABufferBoundary", std::nullopt, 16384, RESULT_FILE_TOO_SHORT, 3, 3},
        VolumeFaultCase{"ReadEndsEarly", kelvo::platform::Fault{FileCall::read, kVolumePath, 2, FaultKind::ends_early, 100},
                        1u << 20, RESULT_FILE_TOO_SHORT, 2, 2}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Differential tests against the reference decoder

// A random valid stream: blocks with random codes over random subsets of the alphabets (often a
// single symbol), random code lengths up to 16 bits, random tokens whose matches stay inside the
// data produced, and (half of the time) random choices wherever the format leaves one.
struct RandomStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> plain;
};

CodeTable random_code(std::mt19937& rng, unsigned alphabet, std::vector<unsigned> symbols) {
    if (symbols.size() == 1) return CodeTable::single_symbol(alphabet, symbols[0]);
    return CodeTable::general(complete_lengths(alphabet, std::move(symbols), &rng));
}

std::vector<unsigned> random_subset(std::mt19937& rng, unsigned from, unsigned to, unsigned count) {
    std::vector<unsigned> all = range(from, to);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<std::size_t>(count, all.size()));
    return all;
}

RandomStream random_stream(std::mt19937& rng, std::size_t plain_size) {
    auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    RandomStream out;
    StreamBitWriter w;
    const bool random_layout = pick(0, 1) == 1;
    while (out.plain.size() < plain_size) {
        // The symbols of this block: some literals (at least one) and some match lengths.
        const unsigned shape = pick(0, 9);
        std::vector<unsigned> literals = random_subset(rng, 0, 256, shape == 0 ? 1 : pick(1, shape < 5 ? 8 : 256));
        std::vector<unsigned> matches = random_subset(rng, 256, kSymbols, shape == 1 ? 0 : pick(0, shape < 5 ? 4 : 254));
        if (shape == 2 && out.plain.size() > 300) literals.clear();  // a block of matches alone
        if (literals.empty() && matches.empty()) literals.push_back(pick(0, 255));
        std::vector<unsigned> symbols = literals;
        symbols.insert(symbols.end(), matches.begin(), matches.end());
        std::vector<unsigned> classes = random_subset(rng, 0, kDistanceClasses, pick(1, 13));
        const CodeTable symbol_code = random_code(rng, kSymbols, symbols);
        const CodeTable distance_code = random_code(rng, kDistanceClasses, classes);

        const unsigned limit = pick(0, 3) == 0 ? pick(1, 20) : pick(100, 5000);
        std::vector<Token> tokens;
        while (tokens.size() < limit && out.plain.size() < plain_size) {
            const std::size_t position = out.plain.size();
            const std::size_t remaining = plain_size - position;
            std::optional<Token> token;
            if (!matches.empty() && position > 0 && (literals.empty() || pick(0, 2) == 0)) {
                const unsigned s = matches[pick(0, static_cast<unsigned>(matches.size() - 1))];
                const unsigned c = classes[pick(0, static_cast<unsigned>(classes.size() - 1))];
                const unsigned lowest = c == 0 ? 0 : 1u << (c - 1);
                const unsigned highest = std::min<std::size_t>(c == 0 ? 0 : (1u << c) - 1, position - 1);
                if (s - 253u <= remaining && lowest <= highest) token = Token::match(s - 253, pick(lowest, highest));
            }
            if (!token && !literals.empty()) token = Token::literal(literals[pick(0, static_cast<unsigned>(literals.size() - 1))]);
            if (!token) break;
            tokens.push_back(*token);
            out.plain = plain_of({*token}, std::move(out.plain));
        }
        if (tokens.empty()) continue;
        write_block(w, symbol_code, distance_code, tokens, random_layout ? &rng : nullptr);
    }
    out.bytes = w.bytes();
    return out;
}

// Decodes the stream with the library, in chunks of chunk_size bytes, and with the reference
// decoder: either both refuse it at the same byte of the plain data, with the same bytes before,
// or both produce the same bytes.
void expect_same_as_reference(const std::vector<std::uint8_t>& stream, std::size_t plain_size,
                              std::optional<std::uint32_t> packed_count = std::nullopt, unsigned chunk_size = 4096) {
    const std::size_t packed = packed_count.value_or(static_cast<std::uint32_t>(stream.size()));
    std::vector<std::uint8_t> reference_input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(std::min(packed, stream.size())));
    const ReferenceResult reference = reference_decode(reference_input, plain_size);

    std::vector<std::uint8_t> in_file = stream;
    in_file.resize(std::max(in_file.size(), packed), 0);
    MemoryVolumeStream volume(in_file, static_cast<std::uint32_t>(packed));
    const ExpansionOutcome out = volume.expand(plain_size, chunk_size);

    if (!reference.damaged) {
        ASSERT_EQ(out.code, 0);
        ASSERT_EQ(out.plain.size(), reference.plain.size());
        for (std::size_t p = 0; p < out.plain.size(); ++p) ASSERT_EQ(out.plain[p], reference.plain[p]) << "plain byte " << p;
        return;
    }
    ASSERT_EQ(out.code, RESULT_DAMAGED_FILE) << "the reference refused the stream after " << reference.plain.size() << " bytes";
    const std::size_t whole_chunks = reference.plain.size() / chunk_size;
    ASSERT_EQ(out.plain.size(), whole_chunks * chunk_size);
    ASSERT_TRUE(std::equal(out.plain.begin(), out.plain.end(), reference.plain.begin()));
    const std::size_t in_last = reference.plain.size() - whole_chunks * chunk_size;
    ASSERT_GE(out.last_chunk.size(), in_last);
    ASSERT_TRUE(std::equal(out.last_chunk.begin(), out.last_chunk.begin() + static_cast<std::ptrdiff_t>(in_last),
                           reference.plain.begin() + static_cast<std::ptrdiff_t>(whole_chunks * chunk_size)));
}

// The chunk sizes the differential tests ask for: the one the unpack once used, the largest,
// and sizes that fall anywhere in the window.
const unsigned kChunkSizes[] = {4096, EXPANSION_CHUNK_LIMIT, 1000, 1};

std::size_t random_plain_size(std::mt19937& rng) {
    static const std::size_t awkward[] = {1, 2, 3, 4095, 4096, 4097, 4352, 8191, 8192, 8193, 12288};
    if (rng() % 3 == 0) return awkward[rng() % std::size(awkward)];
    return 1 + rng() % 40000;
}

// Where the volumes end makes no difference to the plain data: the bit stream runs on across
// volume files, also in the middle of a code table or a match, and the reader ends in the last
// volume (the empty one when the stream fills its last volume exactly).
TEST(VolumeBoundaries, DecodingIsTheSameWhereverTheVolumesEnd) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed + 1000);
        const std::size_t size = seed == 1 ? 1 : 3000 + rng() % 20000;
        const RandomStream s = random_stream(rng, size);
        const std::uint32_t packed = static_cast<std::uint32_t>(s.bytes.size());
        std::vector<std::uint32_t> volume_sizes = {41, 100, 1000, 1457664, packed + 40};
        if ((packed + 40) % 2 == 0 && (packed + 40) / 2 > 40) volume_sizes.push_back((packed + 40) / 2);
        if ((packed + 40) % 3 == 0 && (packed + 40) / 3 > 40) volume_sizes.push_back((packed + 40) / 3);
        for (std::uint32_t volume_size : volume_sizes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", volume size " + std::to_string(volume_size));
            MemoryVolumeStream volumes(s.bytes, VolumesOf{volume_size});
            EXPECT_EQ(volumes.files().paths().size(), static_cast<std::size_t>(volumes.volume_count()));
            if (volume_size == 41) {
                EXPECT_EQ(volumes.volume_count(), static_cast<int>((packed - 1) / 41 + 2));
            }
            const ExpansionOutcome out = volumes.expand(size);
            ASSERT_EQ(out.code, 0);
            ASSERT_EQ(out.plain, s.plain);
            EXPECT_EQ(volumes.volumes().volume_index + 1, volumes.volume_count());
            EXPECT_EQ(volumes.volumes().packed_count, 0u);
            EXPECT_EQ(volumes.files().open_handles(), 1u) << "only the current volume is open";
        }
    }
}

TEST(Differential, RandomValidStreamsDecodeLikeTheReference) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::size_t size = random_plain_size(rng);
        const RandomStream s = random_stream(rng, size);
        ASSERT_EQ(s.plain.size(), size);
        // The reference confirms the stream, and the library gives the same bytes.
        const ReferenceResult reference = reference_decode(s.bytes, size);
        ASSERT_FALSE(reference.damaged);
        ASSERT_EQ(reference.plain, s.plain);
        for (unsigned chunk_size : kChunkSizes) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk_size));
            expect_same_as_reference(s.bytes, size, std::nullopt, chunk_size);
        }
    }
}

TEST(Differential, DamagedStreamsAreHandledLikeTheReference) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed * 7919);
        const std::size_t size = random_plain_size(rng);
        RandomStream s = random_stream(rng, size);
        std::vector<std::uint8_t> damaged = s.bytes;
        std::optional<std::uint32_t> packed;
        switch (seed % 5) {
            case 0:  // a few flipped bits
                for (unsigned k = 1 + rng() % 3; k > 0; --k) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // one byte replaced, near the start where the tables are
                damaged[rng() % std::min<std::size_t>(damaged.size(), 64)] = static_cast<std::uint8_t>(rng());
                break;
            case 2:  // the header announces fewer packed bytes: zero bits follow
                packed = static_cast<std::uint32_t>(rng() % damaged.size());
                break;
            case 3:  // random bytes from some point on
                for (std::size_t p = rng() % damaged.size(); p < damaged.size(); ++p) damaged[p] = static_cast<std::uint8_t>(rng());
                break;
            case 4:  // a flipped byte anywhere
                damaged[rng() % damaged.size()] ^= 0xFF;
                break;
        }
        const unsigned chunk_size = kChunkSizes[seed % std::size(kChunkSizes)];
        SCOPED_TRACE("chunks of " + std::to_string(chunk_size));
        expect_same_as_reference(damaged, size, packed, chunk_size);
    }
}

TEST(Differential, ArbitraryBytesAreHandledLikeTheReference) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> bytes(1 + rng() % 200);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // Small counts and single-symbol forms are where random bytes get furthest.
        if (seed % 2 == 0) bytes[2] &= 0x07;
        expect_same_as_reference(bytes, 1 + rng() % 20000, std::nullopt, kChunkSizes[seed % 2]);
    }
}

// The fast loop's copies: every distance up to 40 and a few beyond, with lengths from 3 to 256,
// in large chunks (where whole stretches go through the fast loop) and in chunks of 4096.
TEST(FastCopies, EveryShortDistanceRepeatsItsPattern) {
    std::mt19937 rng(77);
    std::vector<Token> tokens = random_literals(300, 78);
    for (unsigned distance = 0; distance < 48; ++distance) {
        for (unsigned length : {3u, 4u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 255u, 256u}) {
            tokens.push_back(Token::match(length, distance < 40 ? distance : 40 + (distance - 40) * 500));
            tokens.push_back(Token::literal(rng() & 0xFF));
        }
    }
    for (int k = 0; k < 3000; ++k)  // and a stretch of random short ones
        tokens.push_back(k % 3 == 0 ? Token::literal(rng() & 0xFF) : Token::match(3 + rng() % 254, rng() % 20));
    const std::vector<std::uint8_t> expected = plain_of(tokens);
    for (unsigned chunk_size : {EXPANSION_CHUNK_LIMIT, 4096u}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk_size));
        MemoryVolumeStream volume(stream_for(tokens));
        const ExpansionOutcome out = volume.expand(expected.size(), chunk_size);
        ASSERT_EQ(out.code, 0);
        ASSERT_EQ(out.plain.size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) ASSERT_EQ(out.plain[p], expected[p]) << "plain byte " << p;
    }
}

}  // namespace
