// Decoding tables: block headers, code length tables, lookup tables with overflow trees.
//
// Each of a block's three codes becomes a lookup table indexed by the next 12 bits (literal /
// length symbols) or 8 bits (length codes, distance classes) of the bit reader's window.  An
// entry below the alphabet size is a symbol; an entry at or above it is a node of a small
// overflow tree kept in the shared `zero_child` / `one_child` arrays, walked one window bit per
// step for the rare codes longer than the index.  The literal/length nodes are numbered from 510
// and the small alphabets' from 19 or 13, so a block's distance table is built without disturbing
// its literal/length tree.
//
// `decode_symbol` and `decode_distance` run once per token and are inline here: one lookup, a
// tree walk only for long codes, one skip.  Reading a block header happens once per block and
// stays out of line.
//
// A damaged stream can carry values the tables have no room for (a count above the alphabet
// size, a zero run past its end, a small-table length above 16, a single symbol outside the
// alphabet).  Each is rejected with -6 before anything is written, so every index stays inside
// its array and a table that passed the consistency test is always a complete code: the tree
// walks then end within 4 (symbols) or 8 (small alphabets) steps.  A failure recorded earlier
// (a read error, a cancelled volume prompt) is never replaced by -6: the bits behind such a
// failure are fill, not stream.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "container/bit_reader.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr unsigned SYMBOL_TABLE_BITS = 12;
inline constexpr unsigned SMALL_TABLE_BITS = 8;
// The zero-skip index argument of read_small_lengths for the distance table, which has none.
inline constexpr int NO_ZERO_SKIP = -1;

void reset_symbol_decoder(Context& ctx);

// Reads a block header: the symbol count and the three code tables.  Leaves a failure recorded
// when a table is damaged or the reader failed.
void read_block_header(Context& ctx);

// The lengths of a small alphabet (19 length codes or 13 distance classes) into small_lengths
// and its lookup table into small_lookup.  `zero_skip_index` is ZERO_SKIP_INDEX or NO_ZERO_SKIP.
void read_small_lengths(Context& ctx, unsigned alphabet_size, unsigned field_width, int zero_skip_index);

// The 510 symbol lengths into symbol_lengths and the lookup table into symbol_lookup, decoding
// length codes with the length-code table in small_lookup.
void read_symbol_lengths(Context& ctx);

// Fills `table` (2^b entries) and the overflow tree for the n code lengths (n at most 510, b 12
// or 8).  Records -6 when the lengths do not fill the code space exactly; the table and the tree
// are then untouched.
void build_lookup_table(Context& ctx, unsigned n, const std::uint8_t* lengths, unsigned b, std::uint16_t* table);

// The next symbol of a small alphabet through small_lookup, consuming its code.
inline std::uint16_t decode_small_symbol(Context& ctx, unsigned alphabet_size) {
    const std::uint16_t window = ctx.bit_reader.bit_window;
    std::uint16_t j = ctx.decoder.small_lookup[window >> (16 - SMALL_TABLE_BITS)];
    if (j >= alphabet_size) {
        std::uint16_t test_bit = 1u << (15 - SMALL_TABLE_BITS);
        do {
            j = (window & test_bit) != 0 ? ctx.codes.one_child[j] : ctx.codes.zero_child[j];
            test_bit = static_cast<std::uint16_t>(test_bit >> 1);
        } while (j >= alphabet_size);
    }
    skip_bits(ctx, ctx.codes.small_lengths[j]);
    return j;
}

// The next literal/length symbol (0 to 509), reading a block header first when the block is
// used up.  Returns 0 after a recorded failure.
inline std::uint16_t decode_symbol(Context& ctx) {
    DecoderTables& tables = ctx.decoder;
    if (tables.block_remaining == 0) {
        read_block_header(ctx);
        if (failed(ctx)) return 0;
    }
    // A header count of 0 becomes 65535 here: such a block holds 65536 symbols.
    --tables.block_remaining;
    const std::uint16_t window = ctx.bit_reader.bit_window;
    std::uint16_t j = tables.symbol_lookup[window >> (16 - SYMBOL_TABLE_BITS)];
    if (j >= SYMBOL_COUNT) {
        std::uint16_t test_bit = 1u << (15 - SYMBOL_TABLE_BITS);
        do {
            j = (window & test_bit) != 0 ? ctx.codes.one_child[j] : ctx.codes.zero_child[j];
            test_bit = static_cast<std::uint16_t>(test_bit >> 1);
        } while (j >= SYMBOL_COUNT);
    }
    skip_bits(ctx, ctx.codes.symbol_lengths[j]);
    return j;
}

// The distance value (0 to 4095) that follows a match symbol: its class, then the class's extra
// bits.  Makes no test of its own; the caller tests error_flag.
inline std::uint16_t decode_distance(Context& ctx) {
    const std::uint16_t distance_class = decode_small_symbol(ctx, DISTANCE_CLASS_COUNT);
    if (distance_class < 2) return distance_class;
    const unsigned extra_bits = distance_class - 1u;
    return static_cast<std::uint16_t>((1u << extra_bits) + read_bits(ctx, extra_bits));
}

}  // namespace kelvo::engine
