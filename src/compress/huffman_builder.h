// Length-limited canonical Huffman codes with the exact tie rules of the stream.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

// Builds the code of an alphabet of n symbols (510, 19 or 13) from freq[0..n-1]; freq must have
// room for 2n - 1 entries (inner node weights are written above the symbols).  Returns the root:
// a node number >= n when a code was built, otherwise the one occurring symbol, or 0 when none
// occurs.  In every block all counts and sums stay below 14545, so 16-bit weights are exact.
std::uint16_t build_huffman_code(Context& ctx, unsigned n, std::uint16_t* freq, std::uint8_t* len, std::uint16_t* code);

}  // namespace kelvo::engine
