// The token block writer: any valid block of the packed stream, from a list of tokens and the
// code lengths chosen for it, into a packed bit stream in memory.
//
// The exact encoder (block_encoder.h) makes one fixed set of choices, the ones its archives are
// pinned to.  The stream allows many more, and the encoders of the compression levels use them:
// a block may hold 1 to 65535 tokens and end anywhere; its literal/length and distance codes
// may have any lengths from 1 to 16 that fill the code space exactly, or be sent in the
// single-symbol form (one symbol, written with zero bits); and the zero lengths of the symbol
// length table may be sent in any mix of single zeros and short and long runs.  This writer
// takes the tokens and the two codes as given (so that an encoder can choose its lengths by
// any method, Huffman's or an optimal length-limited one), and chooses the rest itself: the
// cheapest split of the zero runs it finds, the code of the length codes, and the forms of the
// small tables.
//
// Use: count the tokens into BlockCounts, choose a BlockCode (build_block_code gives the
// Huffman code of the counts), plan the tables once (plan_block_tables, which also prices
// them), and write (write_token_block).  Pricing without writing: BlockTables::bits and
// token_bits.  Nothing here allocates or touches a file; every routine works on its arguments
// alone, so encoders on several threads may use it at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/length_tables.h"
#include "compress/packed_bits.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

// A token: a literal (symbol 0 to 255) or a match (symbol 256 to 509, for lengths 3 to 256, with
// its distance value 0 to 4095, the distance minus one) in 32 bits: the symbol in the low 16
// bits, the distance value above.
using Token = std::uint32_t;

inline constexpr Token literal_token(std::uint8_t byte) { return byte; }
inline constexpr Token match_token(unsigned length, unsigned distance_value) {
    return static_cast<Token>((length + FIRST_MATCH_SYMBOL - MATCH_MIN) | distance_value << 16);
}
inline constexpr unsigned token_symbol(Token t) { return t & 0xFFFFu; }
inline constexpr unsigned token_distance(Token t) { return t >> 16; }
// Plain bytes a token stands for.
inline constexpr unsigned token_bytes(Token t) {
    return token_symbol(t) < FIRST_MATCH_SYMBOL ? 1u : token_symbol(t) - (FIRST_MATCH_SYMBOL - MATCH_MIN);
}

// The most tokens one block may hold (its 16-bit count field).
inline constexpr unsigned MAX_BLOCK_TOKENS = 65535;

// The number of times each symbol and each distance class occurs in a block.
struct BlockCounts {
    std::uint32_t symbols[SYMBOL_COUNT] = {};
    std::uint32_t distance_classes[DISTANCE_CLASS_COUNT] = {};
    std::uint32_t tokens = 0;

    void clear();
    void add(Token t) {
        ++symbols[token_symbol(t)];
        if (token_symbol(t) >= FIRST_MATCH_SYMBOL)
            ++distance_classes[distance_class(static_cast<std::uint16_t>(token_distance(t)))];
        ++tokens;
    }
};

// The two codes a block's tokens are written with.  An alphabet whose lengths are all 0 is sent
// in the single-symbol form, with `single_symbol` (or `single_distance_class`) as its one symbol
// and the empty code; otherwise its lengths (0 to 16) must fill the code space exactly: the sum
// of 2^(16 - L) over the lengths L > 0 is 65536.  A block without matches still sends a distance
// table: the single-symbol form with class 0 is the cheapest (8 bits).
struct BlockCode {
    std::uint8_t symbol_lengths[SYMBOL_COUNT] = {};
    std::uint8_t distance_lengths[DISTANCE_CLASS_COUNT] = {};
    std::uint16_t single_symbol = 0;
    std::uint16_t single_distance_class = 0;
};

// True when every alphabet of `code` is either in the single-symbol form (with a symbol of its
// alphabet) or a complete code with lengths of at most 16.
bool block_code_is_valid(const BlockCode& code);
// True when every symbol and class that `counts` holds has a code in `code`.
bool block_code_covers(const BlockCode& code, const BlockCounts& counts);

// A minimum-redundancy code of the counts limited to 16 bits (huffman_lengths.h).  An alphabet
// with one symbol or none gets the single-symbol form (class 0 for a block without matches).
void build_block_code(const BlockCounts& counts, BlockCode& code);

// Bits the tokens of `counts` take under `code`: symbol codes, distance class codes and the
// distances' extra bits.  Symbols without a code count as 0 bits; check coverage first.
std::uint64_t token_bits(const BlockCode& code, const BlockCounts& counts);

// The tables of a block as they will be written: the symbol lengths as length-table items with
// the code of the length codes, and the canonical codes of both alphabets.
struct BlockTables {
    BlockCode code;
    // The symbol length table: n (the count field) and the items covering symbols 0 to n - 1.
    bool symbols_single = false;
    unsigned symbol_count_field = 0;
    LengthTableItem items[SYMBOL_COUNT] = {};
    unsigned item_count = 0;
    // The code of the length codes: its lengths, or the single-symbol form with one code.
    std::uint8_t length_code_lengths[LENGTH_CODE_COUNT] = {};
    bool length_codes_single = false;
    std::uint8_t single_length_code = 0;
    // Canonical code values (lengths are in `code` and `length_code_lengths`).
    std::uint16_t symbol_codes[SYMBOL_COUNT] = {};
    std::uint16_t distance_codes[DISTANCE_CLASS_COUNT] = {};
    std::uint16_t length_code_codes[LENGTH_CODE_COUNT] = {};
    // Bits of the block's head: the count field and the three tables.
    std::uint32_t bits = 0;
};

// Plans the tables of a block with `code` (which must be valid): chooses the split of the zero
// runs and the code of the length codes that give the fewest bits of the ones it tries, and
// prices the head.
void plan_block_tables(const BlockCode& code, BlockTables& tables);

// Bits of a whole block: its head as planned and its tokens.
inline std::uint64_t block_bits(const BlockTables& tables, const BlockCounts& counts) {
    return tables.bits + token_bits(tables.code, counts);
}

// Writes one block of `count` tokens (1 to MAX_BLOCK_TOKENS) with the planned tables.  Every
// token must have a code in the tables (block_code_covers).
void write_token_block(PackedBits& out, const BlockTables& tables, const Token* tokens, unsigned count);

// The two halves of write_token_block: the head of a block of `count` tokens (its count field
// and tables), and then its tokens.  An encoder that writes the tokens its own way (the flat
// code's literals as plain bytes) writes the head alone.
void write_block_head(PackedBits& out, const BlockTables& tables, unsigned count);
void write_block_tokens(PackedBits& out, const BlockTables& tables, const Token* tokens, unsigned count);

// The most bytes the head of a block (its count and three tables) can take, whatever its
// codes: the count, a length-code table of 19 lengths of 13 bits, 510 symbol lengths of at most
// 16 bits, and a distance table of 13 lengths of 13 bits, with their count fields.
inline constexpr std::size_t BLOCK_HEAD_BYTES_BOUND =
    (16 + (5 + 19 * 13 + 2) + (9 + SYMBOL_COUNT * 16) + (4 + 13 * 13) + 7) / 8;

// The most bytes `blocks` blocks that stand for `plain_bytes` bytes can take: a token takes at
// most 16 bits per byte it stands for (a literal's code; a match of 3 bytes or more takes at
// most 16 + 16 + 11 bits).  For sizing output buffers.
inline constexpr std::size_t packed_bytes_bound(std::size_t plain_bytes, std::size_t blocks) {
    return 2 * plain_bytes + blocks * BLOCK_HEAD_BYTES_BOUND + 8;
}

}  // namespace kelvo::engine
