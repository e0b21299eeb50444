// Block costs: the tables' bits by the block writers' rules, the tokens' bits, and the two ways
// of choosing a block's codes.
#include "compress/block_cost.h"

#include "compress/length_tables.h"

namespace kelvo::engine {
namespace {

bool any_length(const std::uint8_t* lengths, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) return true;
    return false;
}

// A small table in its general form, with the zero-skip field when `zero_skip` is set.
std::uint64_t small_table_bits(const std::uint8_t* lengths, unsigned n, unsigned width, bool zero_skip) {
    // Sums field widths only. write_small_lengths walks the same field generator to send a table,
    // so cost and output stay in step as long as both pass the same width and zero-skip choice.
    std::uint64_t bits = 0;
    for_each_small_table_field(lengths, n, width, zero_skip,
                               [&](unsigned field_bits, unsigned) { bits += field_bits; });
    return bits;
}

}  // namespace

void SymbolCounts::clear() { *this = SymbolCounts{}; }

void SymbolCounts::add(const SymbolCounts& other) {
    for (unsigned i = 0; i < SYMBOL_COUNT; ++i) symbol[i] += other.symbol[i];
    for (unsigned i = 0; i < DISTANCE_CLASS_COUNT; ++i) classes[i] += other.classes[i];
}

// The counts are unsigned, so `other` must count tokens already included here. Taking 3 from 2
// would wrap to 4294967295 and ruin every cost computed from it.
void SymbolCounts::subtract(const SymbolCounts& other) {
    for (unsigned i = 0; i < SYMBOL_COUNT; ++i) symbol[i] -= other.symbol[i];
    for (unsigned i = 0; i < DISTANCE_CLASS_COUNT; ++i) classes[i] -= other.classes[i];
}

// Every token raises exactly one symbol count, while a match raises a class count as well. Adding
// the classes would count matches twice.
std::uint32_t SymbolCounts::tokens() const {
    std::uint32_t n = 0;
    for (std::uint32_t c : symbol) n += c;
    return n;
}

void count_tokens(const Token* tokens, std::uint32_t n, SymbolCounts& counts) {
    counts.clear();
    for (std::uint32_t i = 0; i < n; ++i) counts.add(tokens[i]);
}

void count_length_codes(const std::uint8_t* lengths, std::uint32_t* freq) {
    for (unsigned i = 0; i < LENGTH_CODE_COUNT; ++i) freq[i] = 0;
    for_each_standard_item(lengths, used_length_count(lengths, SYMBOL_COUNT),
                           [&](LengthTableItem item) { ++freq[item.length_code]; });
}

std::uint64_t block_header_bits(const BlockLengths& codes) {
    // The first 16 bits carry the block's token count, which emit_block sends ahead of the tables.
    std::uint64_t bits = 16;
    if (any_length(codes.symbol, SYMBOL_COUNT)) {
        std::uint32_t freq[LENGTH_CODE_COUNT];
        count_length_codes(codes.symbol, freq);
        if (any_length(codes.length_code, LENGTH_CODE_COUNT))
            bits += small_table_bits(codes.length_code, LENGTH_CODE_COUNT, LENGTH_CODE_FIELD_BITS, true);
        else
            bits += 2 * LENGTH_CODE_FIELD_BITS;
        bits += SYMBOL_FIELD_BITS;
        // When a single length code occurs, its length is 0, so its items cost just their extra
        // bits here.
        for (unsigned k = 0; k < LENGTH_CODE_COUNT; ++k)
            bits += std::uint64_t{freq[k]} * (codes.length_code[k] + length_code_extra_bits(k));
    } else {
        // Mirrors the single-symbol branch of emit_block: two zero length-code fields, a zero
        // symbol field, then the symbol itself.
        bits += 2 * LENGTH_CODE_FIELD_BITS + 2 * SYMBOL_FIELD_BITS;
    }
    if (any_length(codes.distance, DISTANCE_CLASS_COUNT))
        bits += small_table_bits(codes.distance, DISTANCE_CLASS_COUNT, DISTANCE_FIELD_BITS, false);
    else
        bits += 2 * DISTANCE_FIELD_BITS;
    return bits;
}

// A lone symbol has length 0 and adds nothing, but its matches still pay their distance's extra
// bits. Ten matches of class 5 with a 3-bit code take 10 * (3 + 4) = 70 bits. Widening the count
// first keeps the product from overflowing 32 bits.
std::uint64_t block_token_bits(const BlockLengths& codes, const SymbolCounts& counts) {
    std::uint64_t bits = 0;
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) bits += std::uint64_t{counts.symbol[s]} * codes.symbol[s];
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k)
        bits += std::uint64_t{counts.classes[k]} * (codes.distance[k] + distance_extra_bits(k));
    return bits;
}

void choose_optimal_codes(LengthLimitedCodeBuilder& builder, const SymbolCounts& counts, BlockLengths& codes) {
    codes.single_symbol = codes.single_length_code = codes.single_distance = 0;
    // Finds the one symbol that occurs, or gives 0 when none does, as for the distances of a block
    // of literals.
    auto single = [](const std::uint32_t* c, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            if (c[i] != 0) return static_cast<std::uint16_t>(i);
        return std::uint16_t{0};
    };
    if (build_length_limited_code(builder, counts.symbol, SYMBOL_COUNT, MAX_CODE_LENGTH, codes.symbol) < 2) {
        codes.single_symbol = single(counts.symbol, SYMBOL_COUNT);
        // `codes` may still hold an earlier block's lengths, and an unused alphabet must read as
        // all zeros.
        for (std::uint8_t& L : codes.length_code) L = 0;
    } else {
        std::uint32_t freq[LENGTH_CODE_COUNT];
        // The symbol lengths must be final by now, since they decide which length codes are sent
        // and how often.
        count_length_codes(codes.symbol, freq);
        if (build_length_limited_code(builder, freq, LENGTH_CODE_COUNT, MAX_CODE_LENGTH, codes.length_code) < 2)
            codes.single_length_code = single(freq, LENGTH_CODE_COUNT);
    }
    if (build_length_limited_code(builder, counts.classes, DISTANCE_CLASS_COUNT, MAX_CODE_LENGTH,
                                  codes.distance) < 2)
        codes.single_distance = single(counts.classes, DISTANCE_CLASS_COUNT);
}

void choose_exact_codes(HuffmanBuilder& huffman, const SymbolCounts& counts, BlockLengths& codes) {
    // The builder writes inner nodes above the symbols, hence an array of tree size rather than
    // one entry per symbol.
    std::uint16_t freq[CODE_TREE_SIZE] = {};
    // The builder also produces code values. Costs need lengths alone, so all three builds share
    // this scratch array, sized for the largest alphabet.
    std::uint16_t values[SYMBOL_COUNT];
    // Narrowing loses nothing within the 14544-token limit; a count of 65536 would become 0 and
    // its symbol would seem absent.
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) freq[s] = static_cast<std::uint16_t>(counts.symbol[s]);
    const std::uint16_t root = build_huffman_code(huffman, SYMBOL_COUNT, freq, codes.symbol, values);
    codes.single_symbol = codes.single_length_code = codes.single_distance = 0;
    // A root below SYMBOL_COUNT is a leaf, so the tree is one symbol: root 65 means that only
    // symbol 65 occurs.
    if (root >= SYMBOL_COUNT) {
        std::uint32_t wide[LENGTH_CODE_COUNT];
        count_length_codes(codes.symbol, wide);
        // 19 leaves need up to 18 inner nodes, 37 entries in all.
        std::uint16_t small_freq[2 * LENGTH_CODE_COUNT - 1] = {};
        for (unsigned k = 0; k < LENGTH_CODE_COUNT; ++k) small_freq[k] = static_cast<std::uint16_t>(wide[k]);
        const std::uint16_t root2 = build_huffman_code(huffman, LENGTH_CODE_COUNT, small_freq, codes.length_code, values);
        if (root2 < LENGTH_CODE_COUNT) codes.single_length_code = root2;
    } else {
        codes.single_symbol = root;
        for (std::uint8_t& L : codes.length_code) L = 0;
    }
    std::uint16_t class_freq[2 * DISTANCE_CLASS_COUNT - 1] = {};
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k) class_freq[k] = static_cast<std::uint16_t>(counts.classes[k]);
    const std::uint16_t root3 = build_huffman_code(huffman, DISTANCE_CLASS_COUNT, class_freq, codes.distance, values);
    if (root3 < DISTANCE_CLASS_COUNT) codes.single_distance = root3;
}

}  // namespace kelvo::engine
