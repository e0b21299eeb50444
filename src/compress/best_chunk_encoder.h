// The best level's encoder of one chunk: an optimal parse with prices refined from a first
// parse, blocks split where that is cheaper, optimal length-limited codes, and a guard that
// writes the exact encoder's own blocks of the chunk whenever its own are not smaller.
//
// A chunk is a run of whole blocks of the exact encoder (the driver cuts the source where the
// exact encoder's blocks end), with up to 4096 bytes of history before it.  The chunk is parsed
// in units (as much of it as the parser's fixed memory holds: usually all of it), and a unit in
// parts of at most TOKEN_CAPACITY tokens (usually one part):
//  1. the match candidates of the unit are collected once: the binary tree's, and the exact
//     encoder's own match at each of its tokens (its full search finds longest matches that a
//     bounded search may miss);
//  2. an eighth of a part is parsed with the prices of the optimal codes of the exact encoder's
//     tokens over the part, then the whole part with the prices of that parse's codes
//     (`sample_divisor`; `passes` parses of the whole part, the cheapest kept);
//  3. its tokens are split into blocks where that is cheaper (block_splitter.h), and the blocks
//     of a part that was split are parsed once more with the prices of their own codes, each
//     keeping the cheaper of its two parses;
//  4. each block goes out with the optimal codes of its counts, or as literals in the flat code
//     (every byte value 8 bits, tables next to nothing) when its bytes take fewer bits so, as
//     incompressible ones do.
// The blocks of a chunk cost what they are written with; once the next one would bring them to
// the exact encoder's bits for the chunk, the chunk goes out as the exact encoder's blocks
// instead, bit for bit as the exact encoder writes them.  Every chunk thus takes fewer bits than
// the exact encoder's for the same bytes, or as many, and the stream no more bytes than the
// exact encoder's stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/best_block_output.h"
#include "compress/binary_tree_matcher.h"
#include "compress/block_cost.h"
#include "compress/block_splitter.h"
#include "compress/exact_token_records.h"
#include "compress/huffman_builder.h"
#include "compress/optimal_parser.h"
#include "compress/token_block_writer.h"

namespace kelvo::engine {

struct BestSettings {
    unsigned search_depth = 16;   // nodes of the match tree visited per position
    unsigned nice_length = 256;   // a match this long ends the search
    unsigned skip_length = 256;   // positions inside a match this long are not searched
    bool exact_hints = true;      // the exact encoder's matches join the candidates
    unsigned absent_bits = 1;     // a symbol without a code costs the longest code and this
    unsigned passes = 1;          // parses of a part of a unit before it is split
    unsigned sample_divisor = 8;  // a parse of this share of a part first, for its prices (0: none)
    bool refine_blocks = false;   // each block parsed once more with its own codes,
    bool refine_split_blocks = true;  // or at least the blocks of a part split into several
    bool exact_blocks_only = false;  // the guard's way taken for every chunk (for the tests)
};

// What one chunk encoder needs while it works (some 3 MB); allocated once per chunk in flight.
struct BestWorkspace {
    // The token arrays are left uninitialised (megabytes, written before they are read).
    // cppcheck-suppress uninitMemberVar
    explicit BestWorkspace(const BestSettings& s)
        : settings(s), matcher(s.search_depth, s.nice_length), parser(s.skip_length) {}

    BestSettings settings;
    BinaryTreeMatcher matcher;
    OptimalParser parser;
    BlockSplitter splitter;
    HuffmanBuilder huffman;
    // The tokens of the part of a unit being encoded, and a block's worth of them.
    // Two blocks of 60000 tokens: below the most a block holds, so that the bytes of a block of
    // literals with a few matches still fit one block of flat literals.
    static constexpr std::uint32_t TOKEN_CAPACITY = 120000;
    Token tokens[TOKEN_CAPACITY];
    Token scratch[MAX_BLOCK_TOKENS];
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

// Writes the exact encoder's blocks of a chunk into `out`: the guard's way, which needs the
// exact encoder's tokens alone.
BestChunkResult encode_exact_chunk(BestWorkspace& w, const ExactChunkTokens& exact, BestBlockOutput& out);

// The bits the exact encoder spends on its blocks of the chunk.
std::uint64_t exact_chunk_bits(HuffmanBuilder& huffman, const ExactChunkTokens& exact);

}  // namespace kelvo::engine
