// Optimal length-limited prefix codes: the code lengths that make sum(count * length) smallest
// with no code longer than a limit, by package-merge.
//
// The exact encoder's Huffman builder keeps the stream's own tie rules and cuts lengths above 16
// with a correction that need not be optimal; the levels that write any valid stream take their
// codes from here instead.  Package-merge finds the optimum directly: with the symbols sorted by
// count, each of the `limit` levels is a merge of the sorted leaves with the pairs ("packages")
// of the level below, and a symbol's length is the number of levels whose first 2m - 2 chosen
// items take it in.  Everything is integer arithmetic on 32-bit counts and 64-bit weights, and
// every tie has one fixed winner (smaller count, then smaller symbol; a leaf before a package of
// equal weight), so every platform gets the same lengths.
#pragma once

#include <cstdint>

#include "format/stream_constants.h"

namespace kelvo::engine {

// Working storage of one build, sized for the largest alphabet; kept by the caller so that a
// build allocates nothing.
struct LengthLimitedCodeBuilder {
    static constexpr unsigned MAX_SYMBOLS = SYMBOL_COUNT;
    static constexpr unsigned MAX_ITEMS = 2 * MAX_SYMBOLS;
    std::uint16_t order[MAX_SYMBOLS];                            // the symbols that occur, lightest first
    std::uint64_t weight[2][MAX_ITEMS];                          // the items of two adjacent levels
    std::uint16_t leaves_taken[MAX_CODE_LENGTH + 1][MAX_ITEMS];  // per level: leaves among the first k items
};

// Fills lengths[0..n-1] (n at most 510) with an optimal prefix code for counts[0..n-1] whose
// lengths do not exceed `limit` (1 to 16, with 2^limit at least the number of symbols that
// occur).  Symbols with count 0 get length 0.  When fewer than two symbols occur every length is
// 0: the one symbol, if any, is sent in the single-symbol form with the empty code.  Returns the
// number of symbols that occur.
unsigned build_length_limited_code(LengthLimitedCodeBuilder& b, const std::uint32_t* counts, unsigned n,
                                   unsigned limit, std::uint8_t* lengths);

// The canonical code values for lengths[0..n-1]: shorter codes first, and among codes of one
// length the smaller symbol first.  Symbols of length 0 get 0.
void assign_canonical_code_values(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes);

// True when lengths[0..n-1] (each 0 to 16) can be sent as a table of lengths: a complete code,
// the sum of 2^(16 - L) over the nonzero lengths exactly 65536.
bool is_complete_code(const std::uint8_t* lengths, unsigned n);

}  // namespace kelvo::engine
