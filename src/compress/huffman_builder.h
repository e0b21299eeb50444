// Length-limited canonical Huffman codes with the exact tie rules of the stream.
//
// The symbols that occur go into a binary min-heap in symbol order; the two lightest nodes are
// paired again and again, the new node taking the place of the second at the top of the heap.
// The order in which the leaves leave the heap (`leaf_order`, kept in the code array while the
// build runs) decides which symbols get the long codes: only the number of leaves per depth is
// taken from the tree, corrected so that no code is longer than 16 bits.  Every tie rule here
// changes the stream, so none of them may be "improved".
//
// The builder is a template on the width of the counts.  The block encoder uses 16-bit counts,
// which wrap exactly as stored archives require; in every real block all counts and their sums
// stay below 14545, so any wider arithmetic would give the same codes.  The wider instantiation
// exists for inputs whose counts do not fit 16 bits (leaf counts must be kept whole to give
// their true codes; the inner sums then have the same width as the counts).
#pragma once

#include <cstdint>

#include "format/stream_constants.h"

namespace kelvo::engine {

// The builder's working state.  Node numbers below the alphabet size are leaves (symbols); the
// inner nodes are numbered from there up in the order they are made.
struct HuffmanBuilder {
    std::uint16_t node_heap[SYMBOL_COUNT + 1] = {};  // 1-based binary min-heap of node numbers
    std::int16_t heap_count = 0;
    std::int16_t alphabet_size = 0;  // n of the build in progress
    // The two children of inner node k: the first and the second node taken from the heap.
    std::uint16_t zero_child[CODE_TREE_SIZE] = {};
    std::uint16_t one_child[CODE_TREE_SIZE] = {};
    std::uint16_t length_count[MAX_CODE_LENGTH + 1] = {};  // leaves per code length
    std::int16_t walk_depth = 0;  // depth of the node visited while the lengths are counted
    std::uint16_t* leaf_order = nullptr;  // where the next leaf is recorded, later read back
};

// Builds the code of an alphabet of n symbols (at most 510) from freq[0..n-1]; freq must have
// room for 2n - 1 entries (inner node weights are written above the symbols), len and code for
// n.  Returns the root: a node number >= n when a code was built, otherwise the one occurring
// symbol, or 0 when none occurs (all lengths are 0 then, and code[root] = 0).  The weight of the
// root, freq[root], is the sum of all counts.
template <typename Count>
std::uint16_t build_huffman_code(HuffmanBuilder& h, unsigned n, Count* freq, std::uint8_t* len, std::uint16_t* code);

// The stages of a build, exposed for the tests; they work on the build in progress.
template <typename Count>
void heap_sift_down(HuffmanBuilder& h, const Count* freq, int i);
void count_code_lengths(HuffmanBuilder& h, std::uint16_t node);
void limit_code_lengths(HuffmanBuilder& h, std::uint8_t* len, std::uint16_t root);
void assign_canonical_codes(HuffmanBuilder& h, unsigned n, const std::uint8_t* len, std::uint16_t* code);

extern template std::uint16_t build_huffman_code<std::uint16_t>(HuffmanBuilder&, unsigned, std::uint16_t*,
                                                                std::uint8_t*, std::uint16_t*);
extern template std::uint16_t build_huffman_code<std::uint32_t>(HuffmanBuilder&, unsigned, std::uint32_t*,
                                                                std::uint8_t*, std::uint16_t*);
extern template void heap_sift_down<std::uint16_t>(HuffmanBuilder&, const std::uint16_t*, int);
extern template void heap_sift_down<std::uint32_t>(HuffmanBuilder&, const std::uint32_t*, int);

}  // namespace kelvo::engine
