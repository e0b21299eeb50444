// The constants of the packed stream: window, match lengths, alphabets, table field widths and
// distance classes.
//
// The encoder and the decoder both build on this header and on nothing of each other: what one
// writes and the other reads is fixed here once.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvo::engine {

inline constexpr unsigned WINDOW_SIZE = 4096;
inline constexpr unsigned MATCH_MIN = 3;
inline constexpr unsigned MATCH_MAX = 256;
inline constexpr unsigned SYMBOL_COUNT = 510;
inline constexpr unsigned DISTANCE_CLASS_COUNT = 13;
inline constexpr unsigned LENGTH_CODE_COUNT = 19;
inline constexpr unsigned MAX_CODE_LENGTH = 16;
inline constexpr unsigned SYMBOL_FIELD_BITS = 9;
inline constexpr unsigned LENGTH_CODE_FIELD_BITS = 5;
inline constexpr unsigned DISTANCE_FIELD_BITS = 4;
inline constexpr unsigned ZERO_SKIP_INDEX = 3;

// Length codes of the symbol length table.
inline constexpr unsigned SINGLE_ZERO_CODE = 0;
inline constexpr unsigned SHORT_ZERO_RUN_CODE = 1;
inline constexpr unsigned LONG_ZERO_RUN_CODE = 2;

// Symbols 256 and up are matches of length symbol - 253.
inline constexpr unsigned FIRST_MATCH_SYMBOL = 256;

// A code over n symbols has at most n - 1 inner nodes, numbered from n up: the nodes of the
// largest alphabet's code tree, leaves included, fit 2 * 510 - 1 entries.
inline constexpr unsigned CODE_TREE_SIZE = 2 * SYMBOL_COUNT - 1;

// The class of a distance value (0 to 4095): its number of significant bits, 0 to 12.  Classes
// 2 and up are followed by class - 1 extra bits, the value without its highest bit.
constexpr unsigned distance_class(std::uint16_t distance) { return static_cast<unsigned>(std::bit_width(distance)); }
// The number of extra bits behind a distance class's code.
constexpr unsigned distance_extra_bits(unsigned distance_class) { return distance_class > 1 ? distance_class - 1 : 0; }

static_assert(distance_class(WINDOW_SIZE - 1) == DISTANCE_CLASS_COUNT - 1);

// The fewest bits a block takes: its 16-bit symbol count, a length-code table in the
// single-symbol form (5 + 5 bits), a symbol length table in the general form whose lengths all
// take no bits (its 9-bit count alone), and a distance table in the single-symbol form (4 + 4).
// (A symbol length table in the single-symbol form takes 18 bits.)
inline constexpr unsigned SMALLEST_BLOCK_BITS = 16 + 2 * LENGTH_CODE_FIELD_BITS + SYMBOL_FIELD_BITS + 2 * DISTANCE_FIELD_BITS;
static_assert(SMALLEST_BLOCK_BITS == 43);
// The most plain bytes a block gives: its count field read as up to 65536 tokens (a count of 0
// is taken as 65536), each a match of MATCH_MAX bytes.
inline constexpr std::uint64_t LARGEST_BLOCK_OUTPUT = 65536ull * MATCH_MAX;

// Whether a packed stream of `packed_size` bytes can hold `plain_size` plain bytes at all: every
// block takes at least SMALLEST_BLOCK_BITS of it and gives at most LARGEST_BLOCK_OUTPUT bytes.
// The encoder's streams are far from the bound (its blocks hold at most 14544 tokens).
constexpr bool plain_size_fits(std::uint32_t packed_size, std::uint32_t plain_size) {
    return std::uint64_t{plain_size} <= std::uint64_t{packed_size} * 8 / SMALLEST_BLOCK_BITS * LARGEST_BLOCK_OUTPUT;
}

static_assert(plain_size_fits(6, 4) && plain_size_fits(7, 0) && !plain_size_fits(0, 1) && !plain_size_fits(5, 1));
static_assert(plain_size_fits(6, LARGEST_BLOCK_OUTPUT) && !plain_size_fits(6, LARGEST_BLOCK_OUTPUT + 1));

}  // namespace kelvo::engine
