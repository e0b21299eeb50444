// What a block costs in bits: its counts, the codes chosen for them, and the tables that send
// those codes.
//
// Two choosers of codes: the exact encoder's (its Huffman builder with the stream's tie rules
// and 16-bit counts), and the optimal length-limited codes of the best level.  The tables are
// costed as the exact encoder sends them: zero runs of the symbol length table by its rule (1 or
// 2 singles, 3 to 18 a short run, 19 a single and a short run, 20 and more a long run), small
// tables cut after their last nonzero length, and the single-symbol form whenever fewer than two
// symbols of an alphabet occur.  For the exact encoder's blocks that is exactly what it writes;
// for the best level's it is the estimate its choices are made on (the token block writer then
// plans the tables it sends, and prices them itself).
#pragma once

#include <cstdint>

#include "compress/huffman_builder.h"
#include "compress/length_limited_code.h"
#include "compress/token_block_writer.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

// The counts of one block: its tokens per literal/length symbol and per distance class.
struct SymbolCounts {
    std::uint32_t symbol[SYMBOL_COUNT] = {};
    std::uint32_t classes[DISTANCE_CLASS_COUNT] = {};

    void clear();
    void add(Token t) {
        ++symbol[token_symbol(t)];
        if (token_symbol(t) >= FIRST_MATCH_SYMBOL) ++classes[distance_class_of(token_distance(t))];
    }
    void add(const SymbolCounts& other);
    void subtract(const SymbolCounts& other);
    std::uint32_t tokens() const;

    static unsigned distance_class_of(unsigned distance_value) {
        return engine::distance_class(static_cast<std::uint16_t>(distance_value));
    }
};

// The counts of tokens[0..n).
void count_tokens(const Token* tokens, std::uint32_t n, SymbolCounts& counts);

// The three codes of a block, as lengths.  An alphabet with fewer than two symbols in the block
// has all lengths 0 and is sent in the single-symbol form with `single_*`.
struct BlockLengths {
    std::uint8_t symbol[SYMBOL_COUNT] = {};
    std::uint8_t length_code[LENGTH_CODE_COUNT] = {};
    std::uint8_t distance[DISTANCE_CLASS_COUNT] = {};
    std::uint16_t single_symbol = 0;       // when no symbol length is set
    std::uint16_t single_length_code = 0;  // when no length-code length is set (and symbols are)
    std::uint16_t single_distance = 0;     // when no distance length is set
};

// The counts of the length codes that send a set of symbol lengths, by the zero-run rule above.
void count_length_codes(const std::uint8_t* symbol_lengths, std::uint32_t* length_code_counts);

// Bits of the block's header: the symbol count, the three tables.
std::uint64_t block_header_bits(const BlockLengths& codes);
// Bits of the block's tokens under its codes.
std::uint64_t block_token_bits(const BlockLengths& codes, const SymbolCounts& counts);
inline std::uint64_t block_bits(const BlockLengths& codes, const SymbolCounts& counts) {
    return block_header_bits(codes) + block_token_bits(codes, counts);
}

// The optimal codes of a block with these counts (at most 65535 tokens): length-limited to 16,
// the length-code code built from the counts of the length codes that its symbol lengths need.
void choose_optimal_codes(LengthLimitedCodeBuilder& builder, const SymbolCounts& counts, BlockLengths& codes);

// The codes the exact encoder gives a block with these counts (at most 14544 tokens), through
// its own Huffman builder.
void choose_exact_codes(HuffmanBuilder& huffman, const SymbolCounts& counts, BlockLengths& codes);

}  // namespace kelvo::engine
