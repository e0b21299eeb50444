// The best level's encoder of one chunk: an optimal parse with prices refined over passes,
// blocks split where that is cheaper, optimal length-limited codes, and a guard that writes the
// exact encoder's own blocks of the chunk whenever the optimal encoding is not smaller.
//
// A chunk is a run of whole blocks of the exact encoder (the driver cuts the source where the
// exact encoder's blocks end), with up to 4096 bytes of history before it.  The chunk is parsed
// in units (as much of it as the parser's fixed memory holds: usually all of it), and a unit in
// parts of at most TOKEN_CAPACITY tokens (usually one part):
//  1. the match candidates of the unit are collected once;
//  2. the first parse of a part is priced with the optimal codes of the exact encoder's tokens
//     over it, each further pass with the codes of the parse before it, and the cheapest parse
//     is kept;
//  3. its tokens are split into blocks where that is cheaper (block_splitter.h);
//  4. each block is parsed once more with the prices of its own codes and keeps the cheaper of
//     the two parses, then goes out with its optimal codes.
// The blocks of a chunk cost what they are written with; once they reach the exact encoder's
// bits for the chunk, the chunk goes out as the exact encoder's blocks instead.  Those are the
// exact encoder's tokens and code lengths, so they never take more bits than the exact encoder
// spends on them; every chunk thus takes at most the exact encoder's bits for the same bytes,
// and the stream at most the exact encoder's stream.
#pragma once

#include <cstdint>

#include "compress/binary_tree_matcher.h"
#include "compress/block_cost.h"
#include "compress/block_splitter.h"
#include "compress/exact_token_records.h"
#include "compress/huffman_builder.h"
#include "compress/optimal_parser.h"

namespace kelvo::engine {

// Where the blocks of a chunk go.
class BestBlockOutput {
public:
    virtual ~BestBlockOutput() = default;
    // Forgets every block of the chunk written so far.
    virtual void restart() = 0;
    // Writes one block of n tokens (1 to 65535) with these code lengths (which cover every
    // symbol of its tokens) and returns the bits it took.
    virtual std::uint64_t write_block(const LzToken* tokens, std::uint32_t n, const BlockLengths& lengths) = 0;
};

struct BestSettings {
    unsigned search_depth = 32;   // nodes of the match tree visited per position
    unsigned nice_length = 256;   // a match this long ends the search
    unsigned skip_length = 256;   // positions inside a match this long are not searched
    unsigned passes = 2;          // parses of a unit before it is split
    bool refine_blocks = true;    // each block parsed once more with its own codes
};

// What one chunk encoder needs while it works (some 3 MB); allocated once per chunk in flight.
struct BestWorkspace {
    explicit BestWorkspace(const BestSettings& s)
        : settings(s), matcher(s.search_depth, s.nice_length), parser(s.skip_length) {}

    BestSettings settings;
    BinaryTreeMatcher matcher;
    OptimalParser parser;
    BlockSplitter splitter;
    HuffmanBuilder huffman;
    // The tokens of the part of a unit being encoded, and a block's worth of them.
    static constexpr std::uint32_t TOKEN_CAPACITY = 196608;
    LzToken tokens[TOKEN_CAPACITY];
    LzToken scratch[MAX_BLOCK_TOKEN_COUNT];
    std::uint32_t block_ends[TOKEN_CAPACITY / BlockSplitter::MIN_TOKENS + 1];
};

struct BestChunkResult {
    std::uint64_t bits = 0;        // the bits written
    std::uint64_t exact_bits = 0;  // what the exact encoder spends on the same bytes
    bool exact_blocks = false;     // the guard wrote the exact encoder's blocks
};

// Encodes the `size` bytes at `data` (with `history` bytes before them that matches may reach,
// at most 4096) into `out`.  `exact` holds the exact encoder's tokens of exactly these bytes.
BestChunkResult encode_best_chunk(BestWorkspace& w, const std::uint8_t* data, std::uint32_t size,
                                  std::uint32_t history, const ExactChunkTokens& exact, BestBlockOutput& out);

// The bits the exact encoder spends on its blocks of the chunk.
std::uint64_t exact_chunk_bits(HuffmanBuilder& huffman, const ExactChunkTokens& exact);

}  // namespace kelvo::engine
