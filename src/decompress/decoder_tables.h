// Decoding tables: block headers, code length tables, lookup tables with overflow trees.
//
// Each of a block's three codes becomes a lookup table indexed by the next 12 bits (literal /
// length symbols) or 8 bits (length codes, distance classes) of the bit reader's window.  The
// small alphabets' tables hold symbols: an entry below the alphabet size is a symbol; an entry
// at or above it is a node of a small overflow tree kept in the `zero_child` / `one_child`
// arrays, walked one window bit per step for the rare codes longer than the index.  The
// literal/length table and the distance classes of a block are also made into entries that
// carry the whole decision (code_entries.h), which both the expansion's fast loop and
// `decode_symbol` read; the literal/length entries are built in one pass from the code lengths,
// with the same canonical codes and the same overflow tree as build_lookup_table gives.  The literal/length nodes are numbered from 510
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
#include <cstring>

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "decompress/code_entries.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr unsigned SYMBOL_TABLE_BITS = 12;
inline constexpr unsigned SMALL_TABLE_BITS = 8;
// The zero-skip index argument of read_small_lengths for the distance table, which has none.
inline constexpr int NO_ZERO_SKIP = -1;
// Where the distance entries begin in DecoderTables::fast_entries.
inline constexpr unsigned FAST_DISTANCE_ENTRIES_AT = 1u << SYMBOL_TABLE_BITS;

// The codes of the block being decoded.  An entry of a lookup table or of a child array below
// the alphabet size is a symbol; one at or above it is a node of the overflow tree, whose
// children are zero_child and one_child at that index.  The two small alphabets (length codes,
// then distance classes) share small_lookup, small_lengths and the low node numbers, one after
// the other.
// A literal/length code shorter than the index, which leaves index bits for the next code.
struct ShortSymbolCode {
    std::uint16_t symbol;
    std::uint16_t first_entry;  // its first entry in the table
    std::uint8_t length;
};

// literal_run_length when no literal length has nearly all of a block's code space.
inline constexpr std::uint8_t NO_LITERAL_RUN = 0xFF;
// The longest literal code length that can be a block's literal_run_length (the fast loop
// looks four such codes up from one refill).
inline constexpr unsigned LONGEST_LITERAL_RUN_CODE = 11;
// The run length for which run_bytes is written (and read by the fast loop).
inline constexpr unsigned BYTE_RUN_LENGTH = 8;
// A prefix of run_bytes that is no literal of the run length.
inline constexpr std::uint16_t NOT_A_RUN_BYTE = 0x100;

struct DecoderTables {
    std::uint16_t block_remaining = 0;  // symbols of the block still to decode; 0: a header comes next
    std::uint8_t symbol_lengths[SYMBOL_COUNT] = {};
    std::uint8_t small_lengths[LENGTH_CODE_COUNT] = {};
    std::uint16_t small_lookup[1u << SMALL_TABLE_BITS] = {};
    // The large arrays have no initialiser: each is written before it is read (the trees as
    // their nodes are made, the entries when a block's header is read), and a pack's context
    // then never touches their pages.
    std::uint16_t zero_child[CODE_TREE_SIZE];
    std::uint16_t one_child[CODE_TREE_SIZE];
    // The current block's codes as entries (code_entries.h): the literal/length entries, built
    // with the symbol lengths, then (from FAST_DISTANCE_ENTRIES_AT) the distance entries, built
    // with the distance classes, in one array so that the fast loop holds one address for both.
    std::uint32_t fast_entries[(1u << SYMBOL_TABLE_BITS) + (1u << SMALL_TABLE_BITS)];
    // The match codes shorter than the index, for the entries that take the distance class too.
    ShortSymbolCode short_matches[SYMBOL_COUNT - FIRST_MATCH_SYMBOL];
    std::uint16_t short_match_count = 0;
    // The literal code length that nearly all of the block's code space has (then runs of such
    // literals are decoded four at a time), or NO_LITERAL_RUN.
    std::uint8_t literal_run_length = NO_LITERAL_RUN;
    // When that length is BYTE_RUN_LENGTH: for each 8-bit prefix, the literal whose code it is, or
    // NOT_A_RUN_BYTE when it is the start of a code of another length or of a match (then
    // the runs' fast loop reads a code per byte of its bit buffer).  Written with the entries.
    std::uint16_t run_bytes[256];
};

// count[L] = the number of the n lengths that are L (0 to 16), for n up to 510; returns false
// when a length is above 16.  Four interleaved counts, so that a run of equal lengths does not
// wait on one counter: it runs for every table of every block.
inline bool count_code_lengths(const std::uint8_t* lengths, unsigned n, std::uint32_t (&count)[MAX_CODE_LENGTH + 1]) {
    constexpr unsigned TOO_LONG = MAX_CODE_LENGTH + 1;
    std::uint16_t part[4][TOO_LONG + 1] = {};
    auto slot = [](std::uint8_t length) { return length > MAX_CODE_LENGTH ? TOO_LONG : unsigned{length}; };
    unsigned s = 0;
    for (; s + 4 <= n; s += 4) {
        ++part[0][slot(lengths[s])];
        ++part[1][slot(lengths[s + 1])];
        ++part[2][slot(lengths[s + 2])];
        ++part[3][slot(lengths[s + 3])];
    }
    for (; s < n; ++s) ++part[0][slot(lengths[s])];
    for (unsigned length = 0; length <= MAX_CODE_LENGTH; ++length)
        count[length] = static_cast<std::uint32_t>(part[0][length] + part[1][length] + part[2][length] + part[3][length]);
    return part[0][TOO_LONG] + part[1][TOO_LONG] + part[2][TOO_LONG] + part[3][TOO_LONG] == 0;
}

// table[0 .. width) = value, width a power of two: four entries to a store (or two stores)
// where there are that many, so that a block's table costs some hundreds of stores rather than
// thousands.
template <class Entry>
inline void fill_code_entries(Entry* table, Entry value, unsigned width) {
    static_assert(sizeof(Entry) == 2 || sizeof(Entry) == 4);
    if (width < 4) {
        table[0] = value;
        if (width == 2) table[1] = value;
        return;
    }
    std::uint64_t word = value;
    for (unsigned bits = 8 * sizeof(Entry); bits < 64; bits *= 2) word |= word << bits;
    for (unsigned k = 0; k < width; k += 4) {
        std::memcpy(table + k, &word, 8);
        if constexpr (sizeof(Entry) == 4) std::memcpy(table + k + 2, &word, 8);
    }
}

// Starts the bit reader on the archive and expects a block header.
void reset_symbol_decoder(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// Reads a block header: the symbol count and the three code tables.  Leaves a failure recorded
// when a table is damaged or the reader failed.
void read_block_header(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// The lengths of a small alphabet (19 length codes or 13 distance classes) into small_lengths
// and its lookup table into small_lookup.  `zero_skip_index` is ZERO_SKIP_INDEX or NO_ZERO_SKIP.
void read_small_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned alphabet_size,
                        unsigned field_width, int zero_skip_index);

// The 510 symbol lengths into symbol_lengths and their entries into fast_entries (with the
// overflow tree), decoding length codes with the length-code table in small_lookup.
void read_symbol_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive);

// The literal/length entries and the overflow tree for symbol_lengths: the lookup table of
// build_lookup_table (n = 510, b = 12) in the form of entries.  Records -6 when the lengths do
// not fill the code space exactly; the entries and the tree are then untouched.
void build_symbol_entries(DecoderTables& tables, ErrorState& error);

// The distance entries for the distance classes in small_lookup and small_lengths, and the
// entries of the short match codes that take a class with them.
void build_distance_entries(DecoderTables& tables);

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
    const std::uint32_t entry = tables.fast_entries[window >> (16 - SYMBOL_TABLE_BITS)];
    std::uint16_t j;
    if (entry & SYMBOL_TREE_ENTRY) {
        j = static_cast<std::uint16_t>((entry >> PAYLOAD_SHIFT) & NODE_MASK);
        std::uint16_t test_bit = 1u << (15 - SYMBOL_TABLE_BITS);
        do {
            j = (window & test_bit) != 0 ? tables.one_child[j] : tables.zero_child[j];
            test_bit = static_cast<std::uint16_t>(test_bit >> 1);
        } while (j >= SYMBOL_COUNT);
    } else {
        j = static_cast<std::uint16_t>(symbol_of_entry(entry));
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
