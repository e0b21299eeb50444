// Huffman code construction: heap, pairing, length limiting and canonical codes.
//
// The heap is keyed on the weights in the frequency array and compared at the width of the
// counts; a parent stays above a child of equal weight, and of two equally light children the
// left one rises.  With symbols entered in increasing order and the new node put on top in
// place of the second node taken, this fixes the order of `leaf_order` completely.  Lengths are
// then handed out by that order (the lightest leaves, which leave first, get the longest codes),
// using only the count of leaves per depth from the tree.
#include "compress/huffman_builder.h"

#include "format/stream_constants.h"

namespace kelvo::engine {

template <typename Count>
void heap_sift_down(HuffmanBuilder& h, const Count* freq, int i) {
    std::uint16_t* heap = h.node_heap;
    const int count = h.heap_count;
    const std::uint16_t k = heap[i];
    const Count weight = freq[k];
    for (;;) {
        int j = 2 * i;
        if (j > count) break;
        if (j < count && freq[heap[j]] > freq[heap[j + 1]]) ++j;  // the right child only when strictly lighter
        if (weight <= freq[heap[j]]) break;                         // k stays above a child of equal weight
        heap[i] = heap[j];
        i = j;
    }
    heap[i] = k;
}

void count_code_lengths(HuffmanBuilder& h, std::uint16_t node) {
    if (node < static_cast<unsigned>(h.alphabet_size)) {
        const int depth = h.walk_depth < static_cast<int>(MAX_CODE_LENGTH) ? h.walk_depth : MAX_CODE_LENGTH;
        ++h.length_count[depth];
        return;
    }
    ++h.walk_depth;
    count_code_lengths(h, h.zero_child[node]);
    count_code_lengths(h, h.one_child[node]);
    --h.walk_depth;
}

void limit_code_lengths(HuffmanBuilder& h, std::uint8_t* len, std::uint16_t root) {
    std::uint16_t* count = h.length_count;
    for (unsigned L = 0; L <= MAX_CODE_LENGTH; ++L) count[L] = 0;
    count_code_lengths(h, root);

    // The Kraft sum in 16 bits: 0 exactly when no leaf was cut to 16; otherwise the amount by
    // which the cut leaves overfill the code space.
    std::uint16_t total = 0;
    for (unsigned L = MAX_CODE_LENGTH; L >= 1; --L)
        total = static_cast<std::uint16_t>(total + (count[L] << (MAX_CODE_LENGTH - L)));

    // Each pass takes one leaf off length 16 and moves one of the longest shorter leaves a
    // level down, where it and the leaf taken off share its old place: one unit less in all.
    while (total != 0) {
        --count[MAX_CODE_LENGTH];
        unsigned L = MAX_CODE_LENGTH - 1;
        while (L > 1 && count[L] == 0) --L;
        --count[L];
        count[L + 1] = static_cast<std::uint16_t>(count[L + 1] + 2);
        --total;
    }

    const std::uint16_t* leaf = h.leaf_order;
    for (unsigned L = MAX_CODE_LENGTH; L >= 1; --L)
        for (unsigned i = count[L]; i > 0; --i) len[*leaf++] = static_cast<std::uint8_t>(L);
}

void assign_canonical_codes(HuffmanBuilder& h, unsigned n, const std::uint8_t* len, std::uint16_t* code) {
    const std::uint16_t* count = h.length_count;
    std::uint16_t next[MAX_CODE_LENGTH + 2] = {};
    for (unsigned L = 1; L <= MAX_CODE_LENGTH; ++L)
        next[L + 1] = static_cast<std::uint16_t>((next[L] + count[L]) << 1);
    for (unsigned s = 0; s < n; ++s) code[s] = next[len[s]]++;
}

template <typename Count>
std::uint16_t build_huffman_code(HuffmanBuilder& h, unsigned n, Count* freq, std::uint8_t* len, std::uint16_t* code) {
    std::uint16_t* heap = h.node_heap;
    h.alphabet_size = static_cast<std::int16_t>(n);
    h.heap_count = 0;
    heap[1] = 0;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i] != 0) heap[++h.heap_count] = static_cast<std::uint16_t>(i);
    }
    if (h.heap_count < 2) {
        code[heap[1]] = 0;
        return heap[1];
    }

    for (int i = h.heap_count / 2; i >= 1; --i) heap_sift_down(h, freq, i);

    h.leaf_order = code;
    std::uint16_t next_node = static_cast<std::uint16_t>(n);
    std::uint16_t k = 0;
    do {
        const std::uint16_t a = heap[1];
        if (a < n) *h.leaf_order++ = a;
        heap[1] = heap[h.heap_count--];
        heap_sift_down(h, freq, 1);
        const std::uint16_t b = heap[1];
        if (b < n) *h.leaf_order++ = b;
        k = next_node++;
        freq[k] = static_cast<Count>(freq[a] + freq[b]);
        heap[1] = k;  // the new node takes b's place at the top
        heap_sift_down(h, freq, 1);
        h.zero_child[k] = a;
        h.one_child[k] = b;
    } while (h.heap_count > 1);

    h.leaf_order = code;
    limit_code_lengths(h, len, k);
    assign_canonical_codes(h, n, len, code);
    return k;
}

template std::uint16_t build_huffman_code<std::uint16_t>(HuffmanBuilder&, unsigned, std::uint16_t*, std::uint8_t*,
                                                         std::uint16_t*);
template std::uint16_t build_huffman_code<std::uint32_t>(HuffmanBuilder&, unsigned, std::uint32_t*, std::uint8_t*,
                                                         std::uint16_t*);
template void heap_sift_down<std::uint16_t>(HuffmanBuilder&, const std::uint16_t*, int);
template void heap_sift_down<std::uint32_t>(HuffmanBuilder&, const std::uint32_t*, int);

}  // namespace kelvo::engine
