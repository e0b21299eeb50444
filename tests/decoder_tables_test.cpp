// Decoding tables: lookup tables with overflow trees, code length tables read from crafted
// streams, symbol and distance decoding, and the refusal of damaged tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "decompress/decoder_tables.h"
#include "support/memory_volume_stream.h"
#include "support/packed_stream_builder.h"
#include "support/stream_bit_writer.h"

namespace {

using namespace kelvo::engine;
using namespace kelvo::testing;

// Written straight after a table or block and read back with read_bits. If decoding took one bit
// too many or too few, the 16 bits read would be a shifted mix and would not equal this pattern,
// so the check proves the exact number of bits consumed.
constexpr std::uint16_t kMarker = 0xA5C3;
// The sentinel repeats the byte 0x5A at the width of the array it fills. As a code length it is
// 90, above the limit of 16; as a word it is 23130, above the highest node number 1018 of a symbol
// tree. A slot left unwritten therefore cannot pass for a valid value.
constexpr std::uint8_t kSentinelByte = 0x5A;
constexpr std::uint16_t kSentinelWord = 0x5A5A;
constexpr std::uint32_t kSentinelEntry = 0x5A5A5A5A;

// Half-open: range(1, 4) gives 1, 2, 3. It needs from <= to, because the size is an unsigned
// difference and would wrap to a huge number otherwise.
std::vector<unsigned> range(unsigned from, unsigned to) {
    std::vector<unsigned> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Lengths over `alphabet` symbols from (symbol, length) pairs.
std::vector<std::uint8_t> lengths_of(unsigned alphabet, std::initializer_list<std::pair<unsigned, unsigned>> pairs) {
    // Symbols that are not named keep length 0, which means that they have no code. The symbols
    // are used as indexes without a check, so they must lie below `alphabet`; for a repeated
    // symbol the last pair counts.
    std::vector<std::uint8_t> v(alphabet, 0);
    for (auto [s, l] : pairs) v[s] = static_cast<std::uint8_t>(l);
    return v;
}

// Lengths 1, 2, ..., k - 1 on symbols first, first + 1, ...; then two codes of length k.
std::vector<std::uint8_t> staircase(unsigned alphabet, unsigned k, unsigned first = 0) {
    // The result is a complete code: with k = 3 the lengths are 1, 2, 3, 3, and in units of
    // 1/65536 they take 32768 + 16384 + 8192 + 8192 = 65536. It uses k + 1 symbols, so first + k
    // must be below `alphabet`; staircase(13, 12) uses the distance alphabet to its last symbol.
    std::vector<std::uint8_t> v(alphabet, 0);
    for (unsigned l = 1; l < k; ++l) v[first + l - 1] = static_cast<std::uint8_t>(l);
    v[first + k - 1] = static_cast<std::uint8_t>(k);
    v[first + k] = static_cast<std::uint8_t>(k);
    return v;
}

// Two codes of 16 bits (on symbols 0 and 509), one each of 15, 14 and 13 bits, 15 of exactly
// 12 bits and 255 of 8 bits, the others spread over the alphabet at random.
std::vector<std::uint8_t> long_code_lengths() {
    std::vector<std::uint8_t> v(kSymbols, 0);
    // Symbols 0 and 509 are left out here because they get the two 16-bit codes below. The code is
    // complete: 2 x 1 + 2 + 4 + 8 + 15 x 16 + 255 x 256 = 65536.
    std::vector<unsigned> middle = range(1, kSymbols - 1);
    // The fixed seed gives the same lengths on each run with one standard library. How
    // std::shuffle uses the generator is left to the library, so tests may rely on the number of
    // codes of a length but not on which symbol has which.
    std::mt19937 rng(7);
    std::shuffle(middle.begin(), middle.end(), rng);
    std::vector<unsigned> lengths = {15, 14, 13};
    lengths.insert(lengths.end(), 15, 12);
    lengths.insert(lengths.end(), 255, 8);
    v[0] = 16;
    v[kSymbols - 1] = 16;
    // The 273 lengths go to the first 273 of the 508 shuffled symbols; the rest keep length 0.
    // Together with the two ends of the alphabet 275 symbols have a code.
    for (std::size_t k = 0; k < lengths.size(); ++k) v[middle[k]] = static_cast<std::uint8_t>(lengths[k]);
    return v;
}

// ---------------------------------------------------------------------------------------------
// build_lookup_table on its own

struct TableCase {
    // Also the suffix of the test's name, so it has to be unique within its suite and made of
    // letters, digits and underscores, as GoogleTest demands.
    std::string name;
    // Number of index bits: the table has 1 << b entries, 256 for 8 and 4096 for 12. A code longer
    // than b bits continues from its table entry into the tree of zero_child and one_child.
    unsigned b;
    std::vector<std::uint8_t> lengths;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TableCase. Without it a failure message would show the object as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

std::vector<TableCase> complete_table_cases() {
    // The cases with empty lengths are filled in below by their position in this list (4, 6 and
    // 8). A case inserted before them shifts those positions, and the assignments then have to
    // follow.
    std::vector<TableCase> cases = {
        {"OneTwoThreeThree_Small", 8, lengths_of(19, {{0, 1}, {1, 2}, {2, 3}, {3, 3}})},
        {"TwoCodesOfOneBit_Small", 8, lengths_of(13, {{4, 1}, {12, 1}})},
        {"StaircaseTo16_Small", 8, staircase(19, 16, 2)},
        {"StaircaseTo12_Distances", 8, staircase(13, 12)},
        {"EightBitCodesFillTheTable_Small", 8, {}},
        {"StaircaseTo16_Symbols", 12, staircase(kSymbols, 16, 300)},
        {"ExactlyTwelveBits_Symbols", 12, {}},
        {"ThirteenToSixteenBits_Symbols", 12, long_code_lengths()},
        {"SymbolZeroInAChildSlot_Symbols", 12, {}},
        {"AllSymbolsBalanced_Symbols", 12, complete_lengths(kSymbols, range(0, kSymbols))},
    };
    // 8-bit codes: 256 of them exactly fill a small table (an alphabet of 19 cannot, so use a
    // symbol alphabet with b = 8 as the generic function allows).
    cases[4].lengths.assign(kSymbols, 0);
    for (unsigned s = 0; s < 256; ++s) cases[4].lengths[s] = 8;
    // 254 codes of 8 bits and 32 of exactly 12 bits: the table is full, no tree.
    cases[6].lengths.assign(kSymbols, 0);
    for (unsigned s = 0; s < 254; ++s) cases[6].lengths[s + 100] = 8;
    // The 12-bit codes lie on symbols 0, 3, ..., 93, below the 8-bit ones, which start at 100, so
    // neither loop overwrites the other. The space is 254 x 256 + 32 x 16 = 65536.
    for (unsigned s = 0; s < 32; ++s) cases[6].lengths[s * 3] = 12;
    // Symbol 0 with a 13-bit code: it is stored in a child slot.
    cases[8].lengths = staircase(kSymbols, 13, 1);
    // One of the two 13-bit codes moves from symbol 14 to symbol 0, so the code stays complete.
    // The value 0 in a child slot is then a real symbol, and a builder or walk that took 0 for an
    // empty slot would fail here.
    cases[8].lengths[14] = 0;
    cases[8].lengths[0] = 13;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        // Even seeds give a code to all 510 symbols; the odd ones 1, 3 and 5 give it to 39, 113
        // and 187 symbols, so both full and sparse alphabets are built.
        const unsigned symbols = seed % 2 == 0 ? kSymbols : 2 + seed * 37;
        std::vector<unsigned> chosen = range(0, kSymbols);
        std::shuffle(chosen.begin(), chosen.end(), rng);
        chosen.resize(symbols);
        cases.push_back({"RandomDeep_Symbols_" + std::to_string(seed), 12, complete_lengths(kSymbols, chosen, &rng)});
        std::vector<unsigned> small = range(0, 19);
        std::shuffle(small.begin(), small.end(), rng);
        // The remainder is taken before the 2 is added, so the seeds 1 to 6 give 5, 8, 11, 14, 17
        // and 3 symbols. The result lies between 2 and 18: enough for a complete code of two or
        // more symbols, and within the alphabet of 19.
        small.resize(2 + seed * 3 % 17);
        cases.push_back({"RandomDeep_Small_" + std::to_string(seed), 8, complete_lengths(19, small, &rng)});
    }
    return cases;
}

class CompleteCodeTable : public ::testing::TestWithParam<TableCase> {};

// Every 16-bit window, looked up and walked as the decoder does, must end at the symbol whose
// code begins the window, after exactly (length - b) tree steps, through nodes that fit the
// child arrays.
TEST_P(CompleteCodeTable, EveryWindowDecodesToTheSymbolWhoseCodeBeginsIt) {
    const TableCase& c = GetParam();
    // In this measure a code of length L takes 65536 >> L of the 16-bit windows, and a complete
    // code takes 65536 in total. Without this check a mistake in the test's own lengths would look
    // like a fault of the builder.
    ASSERT_EQ(code_space(c.lengths), 65536u) << "the case itself must be a complete code";
    auto tables = std::make_unique<DecoderTables>();
    ErrorState error;
    std::vector<std::uint16_t> table(1u << c.b, kSentinelWord);
    // A child slot that the build forgets keeps 0x5A5A, which is above 2 * n - 1 for both
    // alphabets. A walk that meets one is stopped by the bound check below instead of reading
    // outside the arrays.
    std::fill(std::begin(tables->zero_child), std::end(tables->zero_child), kSentinelWord);
    std::fill(std::begin(tables->one_child), std::end(tables->one_child), kSentinelWord);
    const unsigned n = static_cast<unsigned>(c.lengths.size());

    build_lookup_table(*tables, error, n, c.lengths.data(), c.b, table.data());
    ASSERT_FALSE(failed(error));

    const std::vector<CodeWord> words = canonical_codes(c.lengths);
    std::vector<bool> reached(n, false);
    for (std::uint32_t window = 0; window < 65536; ++window) {
        // The first b bits of the window are the table index, and test_bit starts at the bit after
        // them. With b = 12 the index is window >> 4 and the walk begins at bit 3; with b = 8 it
        // begins at bit 7.
        unsigned j = table[window >> (16 - c.b)];
        unsigned steps = 0;
        std::uint32_t test_bit = 1u << (15 - c.b);
        // One number range serves both kinds of value: below n it is a symbol and ends the walk,
        // from n upwards it is a tree node whose children stand at that same index in the two
        // child arrays.
        while (j >= n) {
            // A binary tree with n leaves has at most n - 1 inner nodes, so the nodes are numbered
            // n to 2n - 2. For 510 symbols that is 510 to 1018.
            ASSERT_LT(j, 2 * n - 1) << "node outside the child arrays' share, window " << window;
            // After bit 0 the mask becomes 0. Going on would take the zero child at each step and
            // could loop for ever in a wrongly linked tree, so the test stops here.
            ASSERT_NE(test_bit, 0u) << "walk longer than 16 bits, window " << window;
            j = (window & test_bit) != 0 ? tables->one_child[j] : tables->zero_child[j];
            test_bit >>= 1;
            ++steps;
        }
        const CodeWord& w = words[j];
        // This has to come before the comparison of the code value: with length 0 the shift by 16
        // yields 0 for each window, and the comparison would no longer tell anything about the
        // window.
        ASSERT_NE(w.length, 0u) << "window " << window << " decodes to symbol " << j << ", which has no code";
        ASSERT_EQ(window >> (16 - w.length), w.value) << "window " << window << " symbol " << j;
        // With b = 12 a 13-bit code takes one step and a 16-bit code four; a code of 12 bits or
        // fewer is found by the index alone.
        ASSERT_EQ(steps, w.length > c.b ? w.length - c.b : 0u) << "window " << window;
        reached[j] = true;
    }
    // The check works both ways: a symbol with a code must have turned up in at least one window,
    // and a symbol without a code must not have turned up.
    for (unsigned s = 0; s < n; ++s) EXPECT_EQ(reached[s], c.lengths[s] != 0) << "symbol " << s;
}

INSTANTIATE_TEST_SUITE_P(Codes, CompleteCodeTable, ::testing::ValuesIn(complete_table_cases()),
                         [](const auto& info) { return info.param.name; });

// The symbol lengths' entries (built in one pass for the decoder) decode every 16-bit window to
// the symbol that build_lookup_table's table and tree give, with the same code length; an
// incomplete set records -6 and leaves the entries and the tree as they were.
TEST(SymbolEntries, DecodeEveryWindowAsTheLookupTableDoes) {
    for (const TableCase& c : complete_table_cases()) {
        // The entries are indexed by the top 12 bits of a window and cover the alphabet of 510
        // symbols, so the cases with 8 index bits do not apply. The cases with 12 bits all have
        // 510 lengths and fit symbol_lengths.
        if (c.b != 12) continue;
        SCOPED_TRACE(c.name);
        auto by_table = std::make_unique<DecoderTables>();
        auto by_entries = std::make_unique<DecoderTables>();
        ErrorState table_error, entry_error;
        std::vector<std::uint16_t> table(4096);
        build_lookup_table(*by_table, table_error, kSymbols, c.lengths.data(), 12, table.data());
        // build_symbol_entries takes no lengths argument: it reads them from symbol_lengths in the
        // same tables, so they must be in place before the call.
        std::copy(c.lengths.begin(), c.lengths.end(), by_entries->symbol_lengths);
        build_symbol_entries(*by_entries, entry_error);
        ASSERT_FALSE(failed(table_error));
        ASSERT_FALSE(failed(entry_error));
        // A step of 7 is shorter than the 16 windows that share one entry, so each of the 4096
        // entries is still looked up at least twice (entry 0 by the windows 0, 7 and 14). As 7 is
        // odd, the low four bits run through all their values as well.
        for (unsigned window = 0; window < 65536; window += 7) {
            unsigned expected = table[window >> 4];
            for (unsigned bit = 1u << 3; expected >= kSymbols; bit >>= 1)
                expected = (window & bit) ? by_table->one_child[expected] : by_table->zero_child[expected];
            const std::uint32_t entry = by_entries->fast_entries[window >> 4];
            unsigned got;
            // The flag tells the two kinds of entry apart. With it, the payload is the node where
            // the walk starts, again at bit 3. Without it, the entry gives the symbol at once and
            // its low field holds the code length, the number of bits to consume.
            if (entry & SYMBOL_TREE_ENTRY) {
                got = (entry >> PAYLOAD_SHIFT) & NODE_MASK;
                for (unsigned bit = 1u << 3; got >= kSymbols; bit >>= 1)
                    got = (window & bit) ? by_entries->one_child[got] : by_entries->zero_child[got];
            } else {
                got = symbol_of_entry(entry);
                ASSERT_EQ(entry & CONSUMED_MASK, c.lengths[got]) << "window " << window;
            }
            // Comparing the symbols reached, and not the node numbers, leaves the two builders
            // free to number their trees differently.
            ASSERT_EQ(got, expected) << "window " << window;
        }
    }
    std::vector<std::uint8_t> incomplete = long_code_lengths();
    // Removing the 16-bit code of symbol 0 leaves a space of 65535, one unit short. That is the
    // smallest possible gap, so a check that is only roughly right would let it through.
    incomplete[0] = 0;
    auto tables = std::make_unique<DecoderTables>();
    std::fill(std::begin(tables->fast_entries), std::end(tables->fast_entries), 0xA5A5A5A5u);
    std::fill(std::begin(tables->zero_child), std::end(tables->zero_child), kSentinelWord);
    std::copy(incomplete.begin(), incomplete.end(), tables->symbol_lengths);
    ErrorState error;
    build_symbol_entries(*tables, error);
    EXPECT_EQ(error.error_code, RESULT_DAMAGED_FILE);
    EXPECT_TRUE(std::all_of(std::begin(tables->fast_entries), std::end(tables->fast_entries),
                            [](std::uint32_t e) { return e == 0xA5A5A5A5u; }));
    EXPECT_TRUE(std::all_of(std::begin(tables->zero_child), std::end(tables->zero_child),
                            [](std::uint16_t e) { return e == kSentinelWord; }));
}

// A build over a table that held a longer code before leaves no stale tree root behind.
TEST(BuildLookupTable, ReplacesAPreviousTableWithLongCodes) {
    auto tables = std::make_unique<DecoderTables>();
    ErrorState error;
    const std::vector<std::uint8_t> deep = long_code_lengths();
    const std::vector<std::uint8_t> shallow = complete_lengths(kSymbols, range(200, 456));  // 256 codes of 8 bits
    std::vector<std::uint16_t> table(4096);
    // The first build leaves tree nodes (510 and up) in the entries of its codes of 13 to 16 bits.
    // The second has no code longer than 8 bits, so it must overwrite these entries along with the
    // others. One error state serves both builds, so a failure of either is seen.
    build_lookup_table(*tables, error, kSymbols, deep.data(), 12, table.data());
    build_lookup_table(*tables, error, kSymbols, shallow.data(), 12, table.data());
    ASSERT_FALSE(failed(error));
    const std::vector<CodeWord> words = canonical_codes(shallow);
    for (unsigned index = 0; index < 4096; ++index) {
        const unsigned s = table[index];
        ASSERT_LT(s, kSymbols);
        // An 8-bit code fills the 16 entries that share its top 8 of 12 index bits; code value 3,
        // for example, owns the entries 48 to 63.
        EXPECT_EQ(index >> 4, words[s].value) << index;
    }
}

class IncompleteCodeTable : public ::testing::TestWithParam<TableCase> {};

// The whole set of lengths has to be judged before the first write. A builder that filled the
// table while it counted and refused only at the end would give the right error and still fail the
// sentinel checks.
TEST_P(IncompleteCodeTable, RecordsDamageAndLeavesTheTableAndTreeUntouched) {
    const TableCase& c = GetParam();
    auto tables = std::make_unique<DecoderTables>();
    ErrorState error;
    std::vector<std::uint16_t> table(1u << c.b, kSentinelWord);
    std::fill(std::begin(tables->zero_child), std::end(tables->zero_child), kSentinelWord);
    std::fill(std::begin(tables->one_child), std::end(tables->one_child), kSentinelWord);

    build_lookup_table(*tables, error, static_cast<unsigned>(c.lengths.size()), c.lengths.data(), c.b, table.data());

    EXPECT_EQ(error.error_flag, 1);
    EXPECT_EQ(error.error_code, RESULT_DAMAGED_FILE);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint16_t e) { return e == kSentinelWord; }));
    EXPECT_TRUE(std::all_of(std::begin(tables->zero_child), std::end(tables->zero_child),
                            [](std::uint16_t e) { return e == kSentinelWord; }));
    EXPECT_TRUE(std::all_of(std::begin(tables->one_child), std::end(tables->one_child),
                            [](std::uint16_t e) { return e == kSentinelWord; }));
}

std::vector<TableCase> incomplete_table_cases() {
    // The sums miss 65536 on both sides: OneAndTwoAlone reaches 49152, ThreeCodesOfOneBit 98304
    // and NoLengthAtAll 0. With 510 codes of one bit the sum is 255 x 65536, which is 0 in 16
    // bits, just as a complete code's sum is; a 16-bit counter could not tell the two apart.
    std::vector<TableCase> cases = {
        {"OneAndTwoAlone", 8, lengths_of(19, {{0, 1}, {1, 2}})},
        {"ThreeCodesOfOneBit", 8, lengths_of(13, {{0, 1}, {1, 1}, {2, 1}})},
        {"NoLengthAtAll", 8, std::vector<std::uint8_t>(13, 0)},
        {"OneSymbolOfOneBit", 12, lengths_of(kSymbols, {{7, 1}})},
        {"OverfullByOneSixteenBitCode", 12, staircase(kSymbols, 16)},
        {"ShortByOneSixteenBitCode", 12, staircase(kSymbols, 16)},
        {"OverfullWrapsPast65536Twice", 12, std::vector<std::uint8_t>(kSymbols, 1)},
        {"LengthAboveSixteen", 8, lengths_of(19, {{0, 1}, {1, 17}})},
    };
    // The sum becomes 65537 here and 65535 in the next case, the nearest misses on either side of
    // a complete code.
    cases[4].lengths[100] = 16;  // one 16-bit code too many
    cases[5].lengths[16] = 0;    // one 16-bit code missing
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Codes, IncompleteCodeTable, ::testing::ValuesIn(incomplete_table_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Tables read from crafted streams

struct SmallTableCase {
    std::string name;
    unsigned alphabet;        // 19 (length codes, with the zero-skip field) or 13 (distances)
    std::vector<std::uint8_t> written;  // the n lengths as written (skipped ones included as 0)
    // Value of the two-bit field after the third length: how many of the lengths from symbol 3 on
    // are zero and left out of the stream. Distance tables have no such field, and their cases
    // pass 0.
    unsigned zero_skip;
    std::vector<std::uint8_t> expected;  // all `alphabet` lengths after reading
};

void PrintTo(const SmallTableCase& c, std::ostream* os) { *os << c.name; }

// Reading a table must set the lengths after the written count to 0, so the expected values are
// filled up to the whole alphabet.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> v, unsigned size) {
    v.resize(size, 0);
    return v;
}

std::vector<SmallTableCase> small_table_cases() {
    // A complete code (2 x 16384 + 3 x 8192 + 2 x 4096 = 65536) with its two zeros at symbols 3
    // and 4, exactly where the zero skip begins. A skip of 1 or of 2 can therefore describe the
    // same lengths. In the cases with three lengths the skip even runs past the written count,
    // which is allowed inside the alphabet.
    const std::vector<std::uint8_t> nine = {2, 2, 3, 0, 0, 3, 3, 4, 4};
    std::vector<std::uint8_t> stairs16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
    std::vector<std::uint8_t> stairs12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
    return {
        {"ThreeLengthsSkipThree", 19, {1, 2, 2}, 3, padded({1, 2, 2}, 19)},
        {"ThreeLengthsSkipZero", 19, {1, 2, 2}, 0, padded({1, 2, 2}, 19)},
        {"ThreeLengthsSkipTwo", 19, {1, 2, 2}, 2, padded({1, 2, 2}, 19)},
        {"FourLengthsNoSkip", 19, {1, 2, 3, 3}, 0, padded({1, 2, 3, 3}, 19)},
        {"SkipTwoThenLengthsResume", 19, nine, 2, padded(nine, 19)},
        {"SkipTwoWithTrailingZerosWritten", 19, padded(nine, 19), 2, padded(nine, 19)},
        {"SkipOneOfTwoZeros", 19, nine, 1, padded(nine, 19)},
        {"LengthsSixSevenAndSixteen", 19, stairs16, 0, padded(stairs16, 19)},
        {"DistancesUpToTwelveBits", 13, stairs12, 0, stairs12},
        {"DistancesTwoCodes", 13, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
    };
}

class SmallLengthsFromStream : public ::testing::TestWithParam<SmallTableCase> {};

TEST_P(SmallLengthsFromStream, ReadsEveryLengthAndStopsAtTheTablesEnd) {
    const SmallTableCase& c = GetParam();
    // The alphabet alone decides the layout: 19 means a 5-bit count and a zero-skip field, 13
    // means a 4-bit count and no such field. Writer and reader are given the same choice.
    const bool length_codes = c.alphabet == 19;
    StreamBitWriter w;
    put_small_table(w, length_codes ? 5 : 4, c.written, length_codes, c.zero_skip);
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    // The fill comes after the reset and before the read, so a length that the read does not set
    // shows up as 0x5A, and nothing that the reset stores can hide it.
    std::memset(tables.small_lengths, kSentinelByte, sizeof tables.small_lengths);

    read_small_lengths(tables, reader, archive, c.alphabet, length_codes ? 5 : 4,
                       length_codes ? static_cast<int>(ZERO_SKIP_INDEX) : NO_ZERO_SKIP);

    ASSERT_FALSE(failed(stream.error())) << stream.error().error_code;
    EXPECT_EQ(std::vector<std::uint8_t>(tables.small_lengths, tables.small_lengths + c.alphabet), c.expected);
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    // The lookup table now decodes the code those lengths define.
    const std::vector<CodeWord> words = canonical_codes(c.expected);
    for (unsigned s = 0; s < c.alphabet; ++s) {
        // Codes over 8 bits lie in the tree and would make the shift below wrap, so they are
        // passed over. A shorter code is checked at the first entry it owns: value 2 with length 2
        // begins at 2 << 6 = 128.
        if (words[s].length == 0 || words[s].length > 8) continue;
        EXPECT_EQ(tables.small_lookup[words[s].value << (8 - words[s].length)], s);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, SmallLengthsFromStream, ::testing::ValuesIn(small_table_cases()),
                         [](const auto& info) { return info.param.name; });

// The length fields bit by bit, written out by hand: 0 to 6 in three bits, then one more one
// bit per step (7 is 1110, 12 is 111111110, 16 is twelve ones and a zero).
TEST(SmallLengthsFromStream, LengthFieldsHaveTheirExactBitPatterns) {
    struct Case {
        std::string name;
        unsigned alphabet;
        std::string bits;  // the whole table, zero-skip field included
        std::vector<std::uint8_t> expected;
    };
    // Each string piece is one field. The first is the count: 1101 is 13 and 10011 is 19. In the
    // second case the piece 00 after three lengths is the zero-skip field, so the lengths go on at
    // symbol 3.
    const std::vector<Case> cases = {
        {"DistancesOneToTwelve", 13,
         "1101" "001" "010" "011" "100" "101" "110" "1110" "11110" "111110" "1111110" "11111110" "111111110"
         "111111110",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}},
        {"LengthCodesUpToSixteen", 19,
         "10011" "000" "000" "001" "00" "010" "011" "100" "101" "110" "1110" "11110" "111110" "1111110"
         "11111110" "111111110" "1111111110" "11111111110" "111111111110" "1111111111110" "1111111111110",
         {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBitWriter w;
        // The bits go in one at a time without put_small_table, so a misreading of the format
        // shared by that helper and the decoder cannot cancel out.
        for (char bit : c.bits) w.put_bit(bit == '1');
        w.put(16, kMarker);
        MemoryVolumeStream stream(w.bytes());
        DecoderTables& tables = stream.tables();
        BitReader& reader = stream.reader();
        VolumeStream& archive = stream.archive();
        reset_symbol_decoder(tables, reader, archive);
        const bool length_codes = c.alphabet == 19;
        read_small_lengths(tables, reader, archive, c.alphabet, length_codes ? 5 : 4,
                           length_codes ? static_cast<int>(ZERO_SKIP_INDEX) : NO_ZERO_SKIP);
        ASSERT_FALSE(failed(stream.error())) << stream.error().error_code;
        EXPECT_EQ(std::vector<std::uint8_t>(tables.small_lengths, tables.small_lengths + c.alphabet), c.expected);
        EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    }
}

struct SymbolTableCase {
    std::string name;
    // The count written in the stream. It may be smaller than the alphabet; the lengths from there
    // on must come out as 0.
    unsigned n;
    // Pairs of a length code and its extra value. Code 0 is a single zero, code 1 a run of 3 +
    // extra zeros, code 2 a run of 20 + extra zeros, and a code c from 3 up is the length c - 2,
    // so {3, 0} is length 1 and {18, 0} is length 16.
    std::vector<LengthItem> items;
    std::vector<std::uint8_t> expected;  // 510 lengths
};

void PrintTo(const SymbolTableCase& c, std::ostream* os) { *os << c.name; }

// The runs sit on the limits of the codes: 3 and 18 zeros for the short run, 20 for the long one,
// and 19, which fits neither and takes two codes. A long run with extra 488 covers 508 symbols,
// which with two more fills the alphabet of 510. A run may pass the written count (2 + 18 against
// 5) as long as it stays inside the alphabet.
std::vector<SymbolTableCase> symbol_table_cases() {
    auto with = [](std::initializer_list<std::pair<unsigned, unsigned>> pairs) { return lengths_of(kSymbols, pairs); };
    // Runs between two codes of one bit at symbols a and b.
    return {
        {"OneSingleZero", 3, {{3, 0}, {0, 0}, {3, 0}}, with({{0, 1}, {2, 1}})},
        {"TwoSingleZeros", 4, {{3, 0}, {0, 0}, {0, 0}, {3, 0}}, with({{0, 1}, {3, 1}})},
        {"ShortRunOfThree", 5, {{3, 0}, {1, 0}, {3, 0}}, with({{0, 1}, {4, 1}})},
        {"ShortRunOfEighteen", 20, {{3, 0}, {1, 15}, {3, 0}}, with({{0, 1}, {19, 1}})},
        {"RunOfNineteenAsTwoCodes", 21, {{3, 0}, {0, 0}, {1, 15}, {3, 0}}, with({{0, 1}, {20, 1}})},
        {"LongRunOfTwenty", 22, {{3, 0}, {2, 0}, {3, 0}}, with({{0, 1}, {21, 1}})},
        {"LongRunToTheLastSymbol", kSymbols, {{2, 488}, {3, 0}, {3, 0}}, with({{508, 1}, {509, 1}})},
        {"LongRunEndingExactlyAtTheAlphabetsEnd", kSymbols, {{3, 0}, {3, 0}, {2, 488}}, with({{0, 1}, {1, 1}})},
        {"RunEndingPastTheCountButInsideTheAlphabet", 5, {{3, 0}, {3, 0}, {1, 15}}, with({{0, 1}, {1, 1}})},
        {"LengthsOfSixteenBits", 17, {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0},
                                      {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {18, 0}},
         staircase(kSymbols, 16)},
    };
}

class SymbolLengthsFromStream : public ::testing::TestWithParam<SymbolTableCase> {};

void expand_length_codes_and_runs(const SymbolTableCase& c, unsigned padding) {
    // All 19 length codes get a code word, so the items of a case can be written whatever codes
    // they use.
    const CodeTable length_codes = CodeTable::general(complete_lengths(kLengthCodes, range(0, kLengthCodes)));
    StreamBitWriter w;
    put_small_table(w, 5, length_codes.lengths, true, 0);
    w.put(9, c.n);
    const std::vector<CodeWord> words = length_codes.words();
    for (const LengthItem& item : c.items) put_length_item(w, words, item);
    w.put(16, kMarker);
    for (unsigned k = 0; k < padding; ++k) w.put(8, 0);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    std::memset(tables.symbol_lengths, kSentinelByte, sizeof tables.symbol_lengths);

    // The symbol lengths are themselves coded with the length codes, so this table has to be read
    // first: it builds the small lookup table through which read_symbol_lengths decodes.
    read_small_lengths(tables, reader, archive, kLengthCodes, 5, static_cast<int>(ZERO_SKIP_INDEX));
    ASSERT_FALSE(failed(stream.error()));
    read_symbol_lengths(tables, reader, archive);

    ASSERT_FALSE(failed(stream.error())) << stream.error().error_code;
    EXPECT_EQ(std::vector<std::uint8_t>(tables.symbol_lengths, tables.symbol_lengths + kSymbols), c.expected);
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_EQ(std::vector<std::uint8_t>(tables.small_lengths, tables.small_lengths + kLengthCodes), length_codes.lengths)
        << "reading the symbol lengths must not reach into the length-code lengths";
}

// Each case is read twice: with the stream ending just after it, so that the reader fetches
// byte by byte near the end, and with 64 bytes more, so that the lengths are read from the
// look-ahead of the file buffer's bytes, eight at a time; both must give the same.
TEST_P(SymbolLengthsFromStream, ExpandsLengthCodesAndRuns) {
    for (unsigned padding : {0u, 64u}) {
        SCOPED_TRACE(padding);
        expand_length_codes_and_runs(GetParam(), padding);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, SymbolLengthsFromStream, ::testing::ValuesIn(symbol_table_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Symbols and distances

struct BitReaderPosition {
    // The position is compared as a whole. A move by whole bytes may leave bits_left as it was,
    // but then the bytes in the window or the packed count give it away.
    std::uint16_t bit_window;
    std::uint16_t current_byte;
    std::int16_t bits_left;
    std::uint32_t packed_count;
    bool operator==(const BitReaderPosition&) const = default;
};

BitReaderPosition position_of(const BitReader& reader, const VolumeStream& archive) {
    return {reader.bit_window, reader.current_byte, reader.bits_left, archive.volumes.packed_count};
}

TEST(DecodeSymbol, SingleSymbolTablesConsumeNoBits) {
    const CodeTable symbols = CodeTable::single_symbol(kSymbols, 'Z');
    const CodeTable distances = CodeTable::single_symbol(kDistanceClasses, 0);
    StreamBitWriter w;
    write_block(w, symbols, distances, std::vector<Token>(5, Token::literal('Z')));
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);

    ASSERT_EQ(decode_symbol(tables, reader, archive), 'Z');
    // The position is taken after the first symbol, because that first call also reads the block's
    // header and its three tables. From then on a symbol costs no bits and only the count of the
    // block goes down, from 4 to 0.
    const BitReaderPosition after_header = position_of(reader, archive);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(decode_symbol(tables, reader, archive), 'Z');
        EXPECT_EQ(position_of(reader, archive), after_header);
    }
    EXPECT_EQ(tables.block_remaining, 0);
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

// With a single distance class only its extra bits are read; the single symbol may be a match.
TEST(DecodeSymbol, SingleDistanceClassReadsOnlyItsExtraBits) {
    // Match symbols begin at 256 for length 3, so length 10 is symbol 263.
    const CodeTable symbols = CodeTable::single_symbol(kSymbols, 256 + 7);
    const CodeTable distances = CodeTable::single_symbol(kDistanceClasses, 12);
    const std::vector<unsigned> values = {2048, 4095, 3000, 2049};
    std::vector<Token> tokens;
    for (unsigned d : values) tokens.push_back(Token::match(10, d));
    StreamBitWriter w;
    write_block(w, symbols, distances, tokens);
    // The symbol count takes 16 bits. A single-symbol table is a zero count followed by the
    // symbol, each in the width of the count field: 5 + 5, 9 + 9 and 4 + 4 bits. Class 12 covers
    // 2048 to 4095 and needs 11 extra bits per match, so the block has 52 + 44 = 96 bits.
    const std::size_t header_bits = 16 + 10 + 18 + 8;
    ASSERT_EQ(w.bit_count(), header_bits + 11 * values.size());
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    for (unsigned d : values) {
        EXPECT_EQ(decode_symbol(tables, reader, archive), 256 + 7);
        EXPECT_EQ(decode_distance(tables, reader, archive), d);
    }
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

TEST(DecodeDistance, EveryClassGivesItsValues) {
    struct Case {
        unsigned d;
        unsigned distance_class;
    };
    // The class is the number of significant bits of the distance: 0 has class 0, 1 has class 1,
    // and a class c from 2 up covers 2^(c-1) to 2^c - 1 with c - 1 extra bits. So 255 is class 8
    // and 256 is class 9. The cases take the ends of several classes, where a wrong limit would
    // show.
    const Case cases[] = {{0, 0},       {1, 1},       {2, 2},       {3, 2},       {4, 3},       {7, 3},
                          {8, 4},       {100, 7},     {255, 8},     {256, 9},     {1023, 10},   {1024, 11},
                          {2047, 11},   {2048, 12},   {2730, 12},   {4095, 12}};
    const CodeTable symbols = CodeTable::general(lengths_of(kSymbols, {{'x', 1}, {300, 1}}));
    // Classes with codes of 2 to 6 bits, so that the walk starts at different window offsets.
    const CodeTable distances = CodeTable::general(complete_lengths(kDistanceClasses, range(0, kDistanceClasses)));
    std::vector<Token> tokens;
    for (const Case& c : cases) {
        ASSERT_EQ(distance_class(c.d), c.distance_class) << c.d;
        tokens.push_back(Token::match(47, c.d));
        // A literal follows each match. If a distance took a wrong number of extra bits, the error
        // could show at once in this symbol instead of several distances later.
        tokens.push_back(Token::literal('x'));
    }
    StreamBitWriter w;
    write_block(w, symbols, distances, tokens);
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(decode_symbol(tables, reader, archive), 300);
        EXPECT_EQ(decode_distance(tables, reader, archive), c.d);
        EXPECT_EQ(decode_symbol(tables, reader, archive), 'x');
    }
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

// Distance classes with codes longer than the 8 index bits are walked through the small tree.
TEST(DecodeDistance, ClassesWithCodesOfNineToTwelveBits) {
    const CodeTable symbols = CodeTable::single_symbol(kSymbols, 260);
    const CodeTable distances = CodeTable::general(staircase(kDistanceClasses, 12));  // class 12 and 11: 12 bits
    std::vector<Token> tokens;
    // Class c has a code of c + 1 bits here, except that class 12 has 12 bits like class 11. So
    // 300 (class 9) takes 10 bits, 600 (class 10) 11 bits, and 4095 and 2047 take 12, all through
    // the tree, while 0, 1 and 9 are found in the table directly.
    for (unsigned d : {4095u, 0u, 1u, 2047u, 300u, 2048u, 1025u, 600u, 9u}) tokens.push_back(Token::match(7, d));
    StreamBitWriter w;
    write_block(w, symbols, distances, tokens);
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    for (const Token& t : tokens) {
        EXPECT_EQ(decode_symbol(tables, reader, archive), 260);
        EXPECT_EQ(decode_distance(tables, reader, archive), t.distance);
    }
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

struct SymbolCodeCase {
    std::string name;
    std::vector<std::uint8_t> lengths;
};

void PrintTo(const SymbolCodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeSymbolCodes : public ::testing::TestWithParam<SymbolCodeCase> {};

// Every coded symbol of the block, in a shuffled order and twice, comes back, and the stream
// position afterwards is right (the marker).
TEST_P(DecodeSymbolCodes, DecodesEveryCodedSymbolAndConsumesExactlyItsCode) {
    const SymbolCodeCase& c = GetParam();
    const CodeTable symbols = CodeTable::general(c.lengths);
    // Class 0 as the single distance class costs no bits and gives distance 0, so a block holds
    // nothing but symbol codes after its header. A wrong position at the end can then come only
    // from the symbol codes or the header.
    const CodeTable distances = CodeTable::single_symbol(kDistanceClasses, 0);
    std::vector<Token> tokens;
    for (unsigned s = 0; s < kSymbols; ++s)
        if (c.lengths[s] != 0) tokens.push_back({static_cast<std::uint16_t>(s), 0});
    std::mt19937 rng(11);
    // With each symbol present twice in shuffled order, long and short codes follow one another at
    // varying bit offsets, and the refill of the window is met in different states.
    std::vector<Token> twice = tokens;
    twice.insert(twice.end(), tokens.begin(), tokens.end());
    std::shuffle(twice.begin(), twice.end(), rng);
    StreamBitWriter w;
    write_block(w, symbols, distances, twice);
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    for (std::size_t k = 0; k < twice.size(); ++k) {
        ASSERT_EQ(decode_symbol(tables, reader, archive), twice[k].symbol) << "token " << k;
        if (twice[k].symbol >= 256) {
            ASSERT_EQ(decode_distance(tables, reader, archive), 0) << "token " << k;
        }
    }
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

std::vector<SymbolCodeCase> symbol_code_cases() {
    // These are the lengths of the ExactlyTwelveBits case above, and zero_in_child those of the
    // symbol-zero case. There they went straight to the builder; here they pass through the
    // stream, the length codes and decode_symbol.
    std::vector<std::uint8_t> twelve(kSymbols, 0);
    for (unsigned s = 0; s < 254; ++s) twelve[s + 100] = 8;
    for (unsigned s = 0; s < 32; ++s) twelve[s * 3] = 12;
    std::vector<std::uint8_t> zero_in_child = staircase(kSymbols, 13, 1);
    zero_in_child[14] = 0;
    zero_in_child[0] = 13;
    return {
        {"ThirteenToSixteenBits", long_code_lengths()},
        {"ExactlyTwelveBits", twelve},
        {"SymbolZeroInAChildSlot", zero_in_child},
        {"StaircaseToSixteen", staircase(kSymbols, 16, 250)},
    };
}

INSTANTIATE_TEST_SUITE_P(Codes, DecodeSymbolCodes, ::testing::ValuesIn(symbol_code_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DecodeSymbol, SymbolCountZeroMeans65536Symbols) {
    StreamBitWriter w;
    // The last argument sets the written count to 0 while the token list is empty. That works
    // because a single-symbol table needs no bits for its symbols, so 65536 of them take no room
    // in the stream.
    write_block(w, CodeTable::single_symbol(kSymbols, 'A'), CodeTable::single_symbol(kDistanceClasses, 0), {}, nullptr, 0);
    write_block(w, CodeTable::single_symbol(kSymbols, 'B'), CodeTable::single_symbol(kDistanceClasses, 0),
                {Token::literal('B')});
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    ASSERT_EQ(decode_symbol(tables, reader, archive), 'A');
    // The first symbol is already taken, so 65535 of 65536 are left. The second block with 'B'
    // follows only after the last of them; with a wrong count it would come too early or not at
    // all.
    EXPECT_EQ(tables.block_remaining, 65535);
    for (unsigned k = 1; k < 65536; ++k) ASSERT_EQ(decode_symbol(tables, reader, archive), 'A') << k;
    EXPECT_EQ(tables.block_remaining, 0);
    EXPECT_EQ(decode_symbol(tables, reader, archive), 'B');
    EXPECT_FALSE(failed(stream.error()));
}

TEST(DecodeSymbol, ANewBlockReplacesAllThreeTables) {
    // Twenty symbols from 250 to 269 hold both literals and matches: the tokens below use 255 and
    // the match symbols 256, 267 and 258. Their distances 0, 4000 and 17 have the classes 0, 12
    // and 5, the three classes that distances1 gives a code.
    const CodeTable first = CodeTable::general(complete_lengths(kSymbols, range(250, 270)));
    const CodeTable second = CodeTable::general(long_code_lengths());
    const CodeTable distances1 = CodeTable::general(complete_lengths(kDistanceClasses, {0, 5, 12}));
    const CodeTable distances2 = CodeTable::general(staircase(kDistanceClasses, 12));
    const std::vector<Token> tokens1 = {Token::match(3, 0), Token::literal(255), Token::match(14, 4000), Token::match(5, 17)};
    // Symbol 0 and 509 have 16-bit codes in the second block; add a short literal and a match.
    std::vector<Token> tokens2 = {Token::literal(0), Token::match(256, 2)};
    for (unsigned s = 1; s < 256; ++s)
        if (second.lengths[s] == 8) {
            tokens2.push_back(Token::literal(s));
            break;
        }
    for (unsigned s = 256; s < kSymbols - 1; ++s)
        if (second.lengths[s] == 12) {
            tokens2.push_back({static_cast<std::uint16_t>(s), 4095});
            break;
        }
    // The two loops look for symbols whose places depend on the shuffle. Should one find nothing,
    // the list would be shorter and the test would silently cover fewer code lengths, so that is
    // ruled out here.
    ASSERT_EQ(tokens2.size(), 4u);
    StreamBitWriter w;
    write_block(w, first, distances1, tokens1);
    write_block(w, second, distances2, tokens2);
    w.put(16, kMarker);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    // tokens1 is const and tokens2 is not, so their addresses have different types; the cast lets
    // both stand in one list. There is no reset between the blocks: decode_symbol itself reads the
    // next header once the current block is used up.
    for (const std::vector<Token>* tokens : {&tokens1, static_cast<const std::vector<Token>*>(&tokens2)}) {
        for (const Token& t : *tokens) {
            ASSERT_EQ(decode_symbol(tables, reader, archive), t.symbol);
            if (t.symbol >= 256) {
                EXPECT_EQ(decode_distance(tables, reader, archive), t.distance);
            }
        }
    }
    EXPECT_EQ(read_bits(reader, archive, 16), kMarker);
    EXPECT_FALSE(failed(stream.error()));
}

// ---------------------------------------------------------------------------------------------
// Damaged tables

// The standard pieces of the damaged streams below: a length-code table with all 19 codes, a
// symbol table with two one-bit codes, and a single-symbol distance table.
const std::vector<std::uint8_t>& standard_length_code_lengths() {
    static const std::vector<std::uint8_t> v = complete_lengths(kLengthCodes, range(0, kLengthCodes));
    return v;
}

void put_standard_length_codes(StreamBitWriter& w) { put_small_table(w, 5, standard_length_code_lengths(), true, 0); }

// Count and items are written as given, without a check that the runs fit the alphabet. The
// damaged cases depend on this to write runs that go too far.
void put_symbol_items(StreamBitWriter& w, unsigned n, const std::vector<LengthItem>& items) {
    w.put(9, n);
    const std::vector<CodeWord> words = canonical_codes(standard_length_code_lengths());
    for (const LengthItem& item : items) put_length_item(w, words, item);
}

// The long run covers 20 + 45 = 65 zeros, the symbols 0 to 64. Then 'A' (65) and 'B' (66) get one
// bit each, which makes 67 lengths and a complete code.
void put_standard_symbols(StreamBitWriter& w) { put_symbol_items(w, 67, {{2, 45}, {3, 0}, {3, 0}}); }  // 'A', 'B'

// The three tables in the order in which a block stores them. The value tells which one is
// damaged, and so which arrays must still hold sentinels: those filled from that table or a later
// one.
enum class FailingTable { length_codes, symbols, distances };

struct DamagedCase {
    std::string name;
    FailingTable table;
    std::function<void(StreamBitWriter&)> write;  // everything after the 16-bit symbol count
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// The bad runs of zeros end just past the alphabet of 510 or further: 2 + 507 + 3 = 512 for the
// short run, 2 + 509 = 511 for the long run that is one too far, and 20 + 511 = 531 for the
// longest one.
std::vector<DamagedCase> damaged_cases() {
    using W = StreamBitWriter;
    const auto lc = FailingTable::length_codes;
    const auto sy = FailingTable::symbols;
    const auto di = FailingTable::distances;
    auto small_with_bad_length = [](unsigned field, unsigned alphabet, unsigned position, unsigned bad) {
        // The captures are copies because the returned function is stored in the case and runs
        // long after this call has ended; references to the parameters would dangle.
        return [=](W& w) {
            w.put(field, alphabet);
            for (unsigned i = 0; i < alphabet; ++i) {
                put_small_length(w, i == position ? bad : 5);
                // A table with a 5-bit count has the two-bit zero skip after its third length.
                // Without these bits the lengths that follow would be read two bits out of place,
                // and the bad length would not stand where the case puts it.
                if (field == 5 && i == 2) w.put(2, 0);
            }
        };
    };
    return {
        {"LengthCodeCountTwenty", lc, [](W& w) { w.put(5, 20); w.put(32, 0x24924924); }},
        {"LengthCodeCountThirtyOne", lc, [](W& w) { w.put(5, 31); w.put(32, 0x24924924); }},
        {"LengthCodeSingleNineteen", lc, [](W& w) { put_single_table(w, 5, 19); }},
        {"LengthCodeSingleThirtyOne", lc, [](W& w) { put_single_table(w, 5, 31); }},
        {"LengthCodeLengthSeventeen", lc, small_with_bad_length(5, 19, 0, 17)},
        {"LengthCodeLengthTwentyAllOnes", lc, small_with_bad_length(5, 19, 7, 20)},
        {"LengthCodeLengthSeventeenLast", lc, small_with_bad_length(5, 19, 18, 17)},
        {"LengthCodesIncomplete", lc, [](W& w) { put_small_table(w, 5, {1, 2}); }},
        {"LengthCodesNoLength", lc, [](W& w) { put_small_table(w, 5, {0, 0, 0, 0}, true, 0); }},
        {"SymbolCountFiveEleven", sy, [](W& w) { put_standard_length_codes(w); w.put(9, 511); }},
        {"SymbolSingleFiveTen", sy, [](W& w) { put_standard_length_codes(w); put_single_table(w, 9, 510); }},
        {"SymbolSingleFiveEleven", sy, [](W& w) { put_standard_length_codes(w); put_single_table(w, 9, 511); }},
        {"ShortZeroRunPastTheAlphabet", sy,
         [](W& w) { put_standard_length_codes(w); put_symbol_items(w, kSymbols, {{3, 0}, {3, 0}, {2, 487}, {1, 0}}); }},
        {"LongZeroRunPastTheAlphabet", sy,
         [](W& w) { put_standard_length_codes(w); put_symbol_items(w, kSymbols, {{2, 511}}); }},
        {"LongZeroRunOneTooFar", sy,
         [](W& w) { put_standard_length_codes(w); put_symbol_items(w, kSymbols, {{3, 0}, {3, 0}, {2, 489}}); }},
        {"SymbolsIncomplete", sy,
         [](W& w) { put_standard_length_codes(w); put_symbol_items(w, 3, {{3, 0}, {4, 0}, {0, 0}}); }},
        {"DistanceCountFourteen", di,
         [](W& w) { put_standard_length_codes(w); put_standard_symbols(w); w.put(4, 14); w.put(32, 0x24924924); }},
        {"DistanceCountFifteen", di,
         [](W& w) { put_standard_length_codes(w); put_standard_symbols(w); w.put(4, 15); w.put(32, 0x24924924); }},
        {"DistanceSingleThirteen", di,
         [](W& w) { put_standard_length_codes(w); put_standard_symbols(w); put_single_table(w, 4, 13); }},
        {"DistanceSingleFifteen", di,
         [](W& w) { put_standard_length_codes(w); put_standard_symbols(w); put_single_table(w, 4, 15); }},
        {"DistanceLengthSeventeen", di,
         [small_with_bad_length](W& w) { put_standard_length_codes(w); put_standard_symbols(w); small_with_bad_length(4, 13, 12, 17)(w); }},
        {"DistancesIncomplete", di,
         [](W& w) { put_standard_length_codes(w); put_standard_symbols(w); put_small_table(w, 4, {1, 1, 1}); }},
    };
}

// Fills every table the decoder writes with sentinels, so that a test can see which it touched.
void fill_with_sentinels(DecoderTables& tables) {
    std::memset(tables.symbol_lengths, kSentinelByte, sizeof tables.symbol_lengths);
    std::memset(tables.small_lengths, kSentinelByte, sizeof tables.small_lengths);
    std::fill(std::begin(tables.zero_child), std::end(tables.zero_child), kSentinelWord);
    std::fill(std::begin(tables.one_child), std::end(tables.one_child), kSentinelWord);
    std::fill(std::begin(tables.fast_entries), std::end(tables.fast_entries), kSentinelEntry);
    std::fill(std::begin(tables.small_lookup), std::end(tables.small_lookup), kSentinelWord);
}

class DamagedTable : public ::testing::TestWithParam<DamagedCase> {};

void records_damage_and_writes_nothing_outside(const DamagedCase& c, unsigned padding) {
    StreamBitWriter w;
    // A count other than 0, so the block is an ordinary short one and the failure can come only
    // from the tables that follow.
    w.put(16, 3);
    c.write(w);
    w.put(32, 0);
    for (unsigned k = 0; k < padding; ++k) w.put(8, 0);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    fill_with_sentinels(tables);

    // A failed call returns 0, which is also a valid literal. The caller can tell them apart only
    // by the error state, so that is checked next.
    EXPECT_EQ(decode_symbol(tables, reader, archive), 0);

    EXPECT_EQ(stream.error().error_flag, 1);
    EXPECT_EQ(stream.error().error_code, RESULT_DAMAGED_FILE);
    auto untouched = [](const auto& array) {
        return std::all_of(std::begin(array), std::end(array), [](auto e) {
            // The sentinel is picked by the size of an element: one byte, two bytes, or the 32-bit
            // entry otherwise. The conditional expression has a common wider type, hence the cast
            // back to the element's own type.
            return e == static_cast<std::remove_cvref_t<decltype(e)>>(sizeof(e) == 1   ? kSentinelByte
                                                                      : sizeof(e) == 2 ? kSentinelWord
                                                                                       : kSentinelEntry);
        });
    };
    auto untouched_from = [](const std::uint16_t* array, unsigned from, unsigned to) {
        return std::all_of(array + from, array + to, [](std::uint16_t e) { return e == kSentinelWord; });
    };
    // Nodes are numbered from the size of the alphabet up: 13 to 24 for distances, 19 to 36 for
    // length codes and 510 to 1018 for symbols. The three trees share these two arrays, and the
    // ranges below tell which tree a write belongs to.
    const std::uint16_t* zero_child = tables.zero_child;
    const std::uint16_t* one_child = tables.one_child;
    // No build numbers a node below 13: a write past small_lengths would land here first.
    EXPECT_TRUE(untouched_from(zero_child, 0, 13));
    EXPECT_TRUE(untouched_from(one_child, 0, 13));
    // The symbol tree lives from 510 up; none of these streams builds one.
    EXPECT_TRUE(untouched_from(zero_child, 510, 1019));
    EXPECT_TRUE(untouched_from(one_child, 510, 1019));
    switch (c.table) {
        case FailingTable::length_codes:
            // Only this case can check small_lookup, because the length codes are the first table
            // built there; in the other two it already holds their code. Likewise symbol_lengths
            // is not checked for damaged symbols, as the lengths before the damage may have been
            // stored.
            EXPECT_TRUE(untouched(tables.small_lookup));
            EXPECT_TRUE(untouched(tables.symbol_lengths));
            EXPECT_TRUE(untouched(tables.fast_entries));
            break;
        case FailingTable::symbols:
            EXPECT_TRUE(untouched(tables.fast_entries));
            // A write past symbol_lengths would land in small_lengths, which hold the length codes.
            EXPECT_EQ(std::vector<std::uint8_t>(tables.small_lengths, tables.small_lengths + kLengthCodes),
                      standard_length_code_lengths());
            break;
        case FailingTable::distances:
            // The symbol table before the damaged one was read whole, so its lengths must be in
            // place and its part of fast_entries is filled. Only the part from
            // FAST_DISTANCE_ENTRIES_AT on can still be expected to hold sentinels.
            EXPECT_EQ(tables.symbol_lengths['A'], 1);
            EXPECT_EQ(tables.symbol_lengths['B'], 1);
            EXPECT_TRUE(std::all_of(std::begin(tables.fast_entries) + FAST_DISTANCE_ENTRIES_AT, std::end(tables.fast_entries),
                                    [](std::uint32_t e) { return e == kSentinelEntry; }))
                << "the distance entries are built only from a table that was read whole";
            break;
    }
}

// Each damaged table gives -6 at once, and nothing lands outside the arrays that its reading
// may write: the neighbouring arrays keep the contents they had.  With the stream ending just
// after the damage and with 64 bytes more (the symbol lengths then read from the look-ahead).
TEST_P(DamagedTable, RecordsDamageAndWritesNothingOutsideItsArrays) {
    for (unsigned padding : {0u, 64u}) {
        SCOPED_TRACE(padding);
        records_damage_and_writes_nothing_outside(GetParam(), padding);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedTable, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& info) { return info.param.name; });

// A zero skip cannot pass the 19 length codes (it starts at symbol 3 and covers at most 3), but
// read_small_lengths takes its alphabet as an argument and refuses a skip past it all the same.
TEST(DamagedTable, ZeroSkipPastASmallAlphabetIsRefused) {
    StreamBitWriter w;
    // The skip of 3 starts at symbol 3 and would set the symbols 3, 4 and 5, while the alphabet
    // passed below has only 0 to 4. Without the refusal the write to index 5 would replace a
    // sentinel that the last loop checks.
    put_small_table(w, 5, {1, 2, 2, 0, 0}, true, 3);
    w.put(16, 0);
    MemoryVolumeStream stream(w.bytes());
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    fill_with_sentinels(tables);
    read_small_lengths(tables, reader, archive, 5, 5, static_cast<int>(ZERO_SKIP_INDEX));
    EXPECT_EQ(stream.error().error_code, RESULT_DAMAGED_FILE);
    for (unsigned i = 5; i < kLengthCodes; ++i) EXPECT_EQ(tables.small_lengths[i], kSentinelByte) << i;
}

// The same count read from a table whose bits arrived after a failed read is not damage: the
// failure recorded first stays the result.
TEST(DamagedTable, AnEarlierReadFailureIsNotReplacedByDamage) {
    // Symbol count 5, then a length-code count of 31: the file ends right after these bits,
    // while the header announces 100 packed bytes.
    const std::vector<std::uint8_t> bytes = {0x00, 0x05, 0xF8, 0x00};
    // The second argument announces 100 packed bytes where only 4 exist, so a fetch fails instead
    // of meeting the proper end of the data. The count of 31 is refused too, but the error
    // recorded first has to stay.
    MemoryVolumeStream stream(bytes, 100);
    DecoderTables& tables = stream.tables();
    BitReader& reader = stream.reader();
    VolumeStream& archive = stream.archive();
    reset_symbol_decoder(tables, reader, archive);
    EXPECT_EQ(decode_symbol(tables, reader, archive), 0);
    EXPECT_EQ(stream.error().error_code, RESULT_FILE_TOO_SHORT);

    // With all 100 bytes present the same stream is damaged.
    std::vector<std::uint8_t> full = bytes;
    // Now the size matches the data and the added zeros give the reader enough to fetch, so
    // nothing fails before the count of 31 is found to exceed the 19 length codes.
    full.resize(100, 0);
    MemoryVolumeStream complete(full);
    // The second stream has its own tables, reader and error state, so it needs its own reset, and
    // the failure recorded in the first one cannot leak into this check.
    reset_symbol_decoder(complete.tables(), complete.reader(), complete.archive());
    decode_symbol(complete.tables(), complete.reader(), complete.archive());
    EXPECT_EQ(complete.error().error_code, RESULT_DAMAGED_FILE);
}

}  // namespace
