// Block splitting: where a run of tokens is cheaper sent as several blocks, each with codes of
// its own, than as one.
//
// A block pays for its tables (a few hundred bits) and gains codes fitted to its own tokens.
// The splitter bisects: it prices the run as one block and, at each of a grid of cut points,
// as two (each half with its optimal codes, tables included); the cheapest cut, if it is
// cheaper than no cut, is made and both halves are split the same way.  A run of more tokens
// than a block may hold (65535) is always cut.  The counts of the halves come from running sums
// over the grid, so a cut point costs two code builds, not a pass over the tokens.
#pragma once

#include <cstdint>

#include "compress/block_cost.h"
#include "compress/token_block_writer.h"

namespace kelvo::engine {

struct BlockSplitter {
    static constexpr unsigned GRID = 32;           // cut points tried per bisection: GRID - 1
    static constexpr std::uint32_t MIN_TOKENS = 256;  // no block below this is cut off

    LengthLimitedCodeBuilder codes;
};

// Splits tokens[0..n) into blocks; writes the token index at which each block ends (the last
// one n) to `ends`, which has room for n / MIN_TOKENS + 1 entries, and returns their number.
unsigned split_into_blocks(BlockSplitter& splitter, const Token* tokens, std::uint32_t n, std::uint32_t* ends);

}  // namespace kelvo::engine
