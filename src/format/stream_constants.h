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

static_assert(distance_class(WINDOW_SIZE - 1) == DISTANCE_CLASS_COUNT - 1);

}  // namespace kelvo::engine
