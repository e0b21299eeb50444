// Prices of tokens for the optimal parse, in fixed point (1/16 bit), from a block's code lengths.
//
// A token costs what the block's codes make it cost: a literal its code's length, a match the
// length of its length symbol's code plus its distance class's code and extra bits.  A symbol
// that has no code in the block (it did not occur in the parse the codes were built from) gets
// the price of the alphabet's longest code and a little more, so that the next parse may take
// it up where it saves enough to be worth a code.  Integers only, so that every platform prices
// alike and parses alike.
#pragma once

#include <cstdint>

#include "compress/block_cost.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr unsigned PRICE_SHIFT = 4;  // prices count 1/16 bits
inline constexpr std::uint32_t PRICE_ONE_BIT = 1u << PRICE_SHIFT;

struct ParsePrices {
    std::uint32_t literal[256];
    std::uint32_t length[MATCH_MAX + 1];             // by match length, 3 to 256
    std::uint32_t distance_class[DISTANCE_CLASS_COUNT];  // code and extra bits

    std::uint32_t distance(unsigned distance_value) const {
        return distance_class[SymbolCounts::distance_class_of(distance_value)];
    }
};

// Prices from a block's codes; `absent_bits` is what a symbol without a code costs beyond the
// longest code of its alphabet.
void prices_from_codes(const BlockLengths& codes, ParsePrices& prices, unsigned absent_bits = 1);

// Prices from nothing: literals of 8 bits, matches priced as if every length and every distance
// class were equally likely.  For a first parse when no counts are known.
void default_prices(ParsePrices& prices);

}  // namespace kelvo::engine
