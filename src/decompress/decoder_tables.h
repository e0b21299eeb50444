// Decoding tables: block headers, code length tables, lookup tables with overflow trees.
//
// Each of a block's three codes becomes a lookup table indexed by the next 12 bits (literal /
// length symbols) or 8 bits (length codes, distance classes) of the bit reader's window.  An
// entry below the alphabet size is a symbol; an entry at or above it is a node of a small
// overflow tree kept in the `zero_child` / `one_child` arrays, walked one window bit per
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

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr unsigned SYMBOL_TABLE_BITS = 12;
inline constexpr unsigned SMALL_TABLE_BITS = 8;
// The zero-skip index argument of read_small_lengths for the distance table, which has none.
inline constexpr int NO_ZERO_SKIP = -1;

// The codes of the block being decoded.  An entry of a lookup table or of a child array below
// the alphabet size is a symbol; one at or above it is a node of the overflow tree, whose
// children are zero_child and one_child at that index.  The two small alphabets (length codes,
// then distance classes) share small_lookup, small_lengths and the low node numbers, one after
// the other.
struct DecoderTables {
    std::uint16_t block_remaining = 0;  // symbols of the block still to decode; 0: a header comes next
    std::uint8_t symbol_lengths[SYMBOL_COUNT] = {};
    std::uint16_t symbol_lookup[1u << SYMBOL_TABLE_BITS] = {};
    std::uint8_t small_lengths[LENGTH_CODE_COUNT] = {};
    std::uint16_t small_lookup[1u << SMALL_TABLE_BITS] = {};
    std::uint16_t zero_child[CODE_TREE_SIZE] = {};
    std::uint16_t one_child[CODE_TREE_SIZE] = {};
    // The expansion's fast loop reads the current block's codes as entries that carry the whole
    // decision (literal byte or match length, code length; distance base, extra bits), so that
    // one load decodes a short code.  Derived from the tables above once per block, on first use.
    std::uint32_t symbol_entries[1u << SYMBOL_TABLE_BITS] = {};
    std::uint32_t small_entries[1u << SMALL_TABLE_BITS] = {};
    // The literal code length that nearly all of the block's code space has (then runs of such
    // literals are decoded four at a time), or 0xFF when none has.
    std::uint8_t literal_run_length = 0xFF;
    bool entries_ready = false;
};

// Starts the bit reader on the archive and expects a block header.
void reset_symbol_decoder(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// Reads a block header: the symbol count and the three code tables.  Leaves a failure recorded
// when a table is damaged or the reader failed.
void read_block_header(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// The lengths of a small alphabet (19 length codes or 13 distance classes) into small_lengths
// and its lookup table into small_lookup.  `zero_skip_index` is ZERO_SKIP_INDEX or NO_ZERO_SKIP.
void read_small_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned alphabet_size,
                        unsigned field_width, int zero_skip_index);

// The 510 symbol lengths into symbol_lengths and the lookup table into symbol_lookup, decoding
// length codes with the length-code table in small_lookup.
void read_symbol_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// Fills `table` (2^b entries) and the overflow tree in the tables' child arrays for the n code
// lengths (n at most 510, b 12 or 8).  Records -6 when the lengths do not fill the code space
// exactly; the table and the tree are then untouched.
void build_lookup_table(DecoderTables& tables, ErrorState& error, unsigned n, const std::uint8_t* lengths, unsigned b,
                        std::uint16_t* table);

// The next symbol of a small alphabet through small_lookup, consuming its code.
inline std::uint16_t decode_small_symbol(const DecoderTables& tables, BitReader& reader, VolumeStream& archive,
                                         unsigned alphabet_size) {
    const std::uint16_t window = reader.bit_window;
    std::uint16_t j = tables.small_lookup[window >> (16 - SMALL_TABLE_BITS)];
    if (j >= alphabet_size) {
        std::uint16_t test_bit = 1u << (15 - SMALL_TABLE_BITS);
        do {
            j = (window & test_bit) != 0 ? tables.one_child[j] : tables.zero_child[j];
            test_bit = static_cast<std::uint16_t>(test_bit >> 1);
        } while (j >= alphabet_size);
    }
    skip_bits(reader, archive, tables.small_lengths[j]);
    return j;
}

// The next literal/length symbol (0 to 509), reading a block header first when the block is
// used up.  Returns 0 after a recorded failure.
inline std::uint16_t decode_symbol(DecoderTables& tables, BitReader& reader, VolumeStream& archive) {
    if (tables.block_remaining == 0) {
        read_block_header(tables, reader, archive);
        if (failed(*archive.error)) return 0;
    }
    // A header count of 0 becomes 65535 here: such a block holds 65536 symbols.
    --tables.block_remaining;
    const std::uint16_t window = reader.bit_window;
    std::uint16_t j = tables.symbol_lookup[window >> (16 - SYMBOL_TABLE_BITS)];
    if (j >= SYMBOL_COUNT) {
        std::uint16_t test_bit = 1u << (15 - SYMBOL_TABLE_BITS);
        do {
            j = (window & test_bit) != 0 ? tables.one_child[j] : tables.zero_child[j];
            test_bit = static_cast<std::uint16_t>(test_bit >> 1);
        } while (j >= SYMBOL_COUNT);
    }
    skip_bits(reader, archive, tables.symbol_lengths[j]);
    return j;
}

// The distance value (0 to 4095) that follows a match symbol: its class, then the class's extra
// bits.  Makes no test of its own; the caller tests the error record.
inline std::uint16_t decode_distance(const DecoderTables& tables, BitReader& reader, VolumeStream& archive) {
    const std::uint16_t distance_class = decode_small_symbol(tables, reader, archive, DISTANCE_CLASS_COUNT);
    if (distance_class < 2) return distance_class;
    const unsigned extra_bits = distance_class - 1u;
    return static_cast<std::uint16_t>((1u << extra_bits) + read_bits(reader, archive, extra_bits));
}

}  // namespace kelvo::engine
