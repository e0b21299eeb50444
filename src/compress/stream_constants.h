// The constants of the packed stream: window, match lengths, alphabets and table field widths.
#pragma once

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

}  // namespace kelvo::engine
