// Decoding tables: reading a block's code length tables and turning lengths into lookup tables.
//
// The lookup tables are built from the canonical codes of the lengths, handled as 16-bit values
// aligned to the top, so that a code's first b bits are its table index and the bits below are
// walked in the overflow tree.  The consistency test comes first and touches nothing: lengths
// that do not fill the code space exactly leave the previous table in place and record -6.
//
// Every count, run, length and single symbol read from the stream is checked against its
// alphabet before it is used as an index or a length; see decoder_tables.h.
#include "decompress/decoder_tables.h"

#include <algorithm>
#include <cstring>

namespace kelvo::engine {

namespace {

// A value the tables have no room for: the stream is damaged, unless a failure recorded before
// (which has filled the window with zero bits) is the real cause.
void reject_damaged(ErrorState& error) {
    if (!failed(error)) record_failure(error, RESULT_DAMAGED_FILE);
}

constexpr unsigned SMALL_LOOKUP_SIZE = 1u << SMALL_TABLE_BITS;
constexpr unsigned SYMBOL_LOOKUP_SIZE = 1u << SYMBOL_TABLE_BITS;
constexpr unsigned LONG_ZERO_RUN_BITS = 9;
constexpr unsigned SHORT_ZERO_RUN_BITS = 4;
constexpr unsigned ZERO_SKIP_BITS = 2;

static_assert(sizeof(DecoderTables{}.symbol_lookup) / sizeof(std::uint16_t) == SYMBOL_LOOKUP_SIZE);
static_assert(sizeof(DecoderTables{}.small_lookup) / sizeof(std::uint16_t) == SMALL_LOOKUP_SIZE);
static_assert(sizeof(DecoderTables{}.symbol_lengths) == SYMBOL_COUNT);
static_assert(sizeof(DecoderTables{}.small_lengths) == LENGTH_CODE_COUNT);
// A complete code over n symbols has n - 1 inner nodes, so the nodes of the symbol tree are at
// most 510 + 508.
static_assert(sizeof(DecoderTables{}.zero_child) / sizeof(std::uint16_t) == 2 * SYMBOL_COUNT - 1);

}  // namespace

void reset_symbol_decoder(DecoderTables& tables, BitReader& reader, VolumeStream& archive) {
    bit_reader_start(reader, archive);
    tables.block_remaining = 0;
}

void read_block_header(DecoderTables& tables, BitReader& reader, VolumeStream& archive) {
    const ErrorState& error = *archive.error;
    tables.block_remaining = read_bits(reader, archive, 16);
    read_small_lengths(tables, reader, archive, LENGTH_CODE_COUNT, LENGTH_CODE_FIELD_BITS,
                       static_cast<int>(ZERO_SKIP_INDEX));
    if (failed(error)) return;
    read_symbol_lengths(tables, reader, archive);
    if (failed(error)) return;
    read_small_lengths(tables, reader, archive, DISTANCE_CLASS_COUNT, DISTANCE_FIELD_BITS, NO_ZERO_SKIP);
}

void read_small_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned alphabet_size,
                        unsigned field_width, int zero_skip_index) {
    ErrorState& error = *archive.error;
    std::uint8_t* lengths = tables.small_lengths;
    const unsigned n = read_bits(reader, archive, field_width);
    if (n == 0) {
        const std::uint16_t symbol = read_bits(reader, archive, field_width);
        if (symbol >= alphabet_size) {
            reject_damaged(error);
            return;
        }
        std::memset(lengths, 0, alphabet_size);
        std::fill_n(tables.small_lookup, SMALL_LOOKUP_SIZE, symbol);
        return;
    }
    if (n > alphabet_size) {
        reject_damaged(error);
        return;
    }
    unsigned i = 0;
    while (i < n) {
        const std::uint16_t window = reader.bit_window;
        unsigned length = window >> 13;
        if (length == 7) {
            // The escape: each further one bit adds one, up to the closing zero bit.  Thirteen
            // bits remain in the window, enough to express 20; anything above 16 is damage.
            for (std::uint16_t bit = 1u << 12; bit != 0 && (window & bit) != 0; bit = static_cast<std::uint16_t>(bit >> 1))
                ++length;
            if (length > MAX_CODE_LENGTH) {
                reject_damaged(error);
                return;
            }
            skip_bits(reader, archive, length - 3);
        } else {
            skip_bits(reader, archive, 3);
        }
        lengths[i++] = static_cast<std::uint8_t>(length);
        if (static_cast<int>(i) == zero_skip_index) {
            const unsigned skipped = read_bits(reader, archive, ZERO_SKIP_BITS);
            if (i + skipped > alphabet_size) {
                reject_damaged(error);
                return;
            }
            std::memset(lengths + i, 0, skipped);
            i += skipped;
        }
    }
    // A zero skip may end past n; the lengths from there up are zero all the same.
    if (i < alphabet_size) std::memset(lengths + i, 0, alphabet_size - i);
    if (!failed(error))
        build_lookup_table(tables, error, alphabet_size, lengths, SMALL_TABLE_BITS, tables.small_lookup);
}

void read_symbol_lengths(DecoderTables& tables, BitReader& reader, VolumeStream& archive) {
    ErrorState& error = *archive.error;
    std::uint8_t* lengths = tables.symbol_lengths;
    const unsigned n = read_bits(reader, archive, SYMBOL_FIELD_BITS);
    if (n == 0) {
        const std::uint16_t symbol = read_bits(reader, archive, SYMBOL_FIELD_BITS);
        if (symbol >= SYMBOL_COUNT) {
            reject_damaged(error);
            return;
        }
        std::memset(lengths, 0, SYMBOL_COUNT);
        std::fill_n(tables.symbol_lookup, SYMBOL_LOOKUP_SIZE, symbol);
        return;
    }
    if (n > SYMBOL_COUNT) {
        reject_damaged(error);
        return;
    }
    unsigned i = 0;
    while (i < n) {
        const unsigned code = decode_small_symbol(tables, reader, archive, LENGTH_CODE_COUNT);
        if (code <= LONG_ZERO_RUN_CODE) {
            unsigned run = 1;
            if (code == SHORT_ZERO_RUN_CODE) run = read_bits(reader, archive, SHORT_ZERO_RUN_BITS) + 3u;
            if (code == LONG_ZERO_RUN_CODE) run = read_bits(reader, archive, LONG_ZERO_RUN_BITS) + 20u;
            // A run may end past n (the lengths there are zero anyway), but not past the alphabet.
            if (i + run > SYMBOL_COUNT) {
                reject_damaged(error);
                return;
            }
            std::memset(lengths + i, 0, run);
            i += run;
        } else {
            lengths[i++] = static_cast<std::uint8_t>(code - 2);
        }
    }
    if (i < SYMBOL_COUNT) std::memset(lengths + i, 0, SYMBOL_COUNT - i);
    if (!failed(error))
        build_lookup_table(tables, error, SYMBOL_COUNT, lengths, SYMBOL_TABLE_BITS, tables.symbol_lookup);
}

void build_lookup_table(DecoderTables& tables, ErrorState& error, unsigned n, const std::uint8_t* lengths, unsigned b,
                        std::uint16_t* table) {
    std::uint32_t count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < n; ++s) {
        // The readers never pass a length above 16; one would have no place in the code space.
        if (lengths[s] > MAX_CODE_LENGTH) {
            reject_damaged(error);
            return;
        }
        ++count[lengths[s]];
    }
    // start[L]: the first code of length L, as a 16-bit value aligned to the top.
    std::uint32_t start[MAX_CODE_LENGTH + 2] = {};
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length)
        start[length + 1] = start[length] + (count[length] << (MAX_CODE_LENGTH - length));
    if (start[MAX_CODE_LENGTH + 1] != 1u << MAX_CODE_LENGTH) {
        reject_damaged(error);
        return;
    }

    const unsigned index_shift = MAX_CODE_LENGTH - b;
    std::uint32_t weight[MAX_CODE_LENGTH + 1] = {};
    for (unsigned length = 1; length <= b; ++length) {
        start[length] >>= index_shift;  // now a table index
        weight[length] = 1u << (b - length);
    }
    for (unsigned length = b + 1; length <= MAX_CODE_LENGTH; ++length) weight[length] = 1u << (MAX_CODE_LENGTH - length);

    // The entries the short codes leave uncovered are the roots of the overflow trees; 0 marks a
    // slot no long code has reached yet.
    const std::uint32_t table_size = 1u << b;
    const std::uint32_t uncovered = start[b + 1] >> index_shift;
    if (uncovered < table_size) std::fill(table + uncovered, table + table_size, std::uint16_t{0});

    std::uint16_t* const zero_child = tables.zero_child;
    std::uint16_t* const one_child = tables.one_child;
    std::uint16_t next_node = static_cast<std::uint16_t>(n);
    const std::uint32_t test_bit = 1u << (15 - b);
    for (unsigned s = 0; s < n; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        const std::uint32_t end = start[length] + weight[length];
        if (length <= b) {
            std::fill(table + start[length], table + end, static_cast<std::uint16_t>(s));
        } else {
            std::uint32_t code = start[length];
            std::uint16_t* slot = &table[code >> index_shift];
            // A slot holding 0 on the path of a long code is empty, never symbol 0: a complete
            // prefix code puts no symbol on another code's path.
            for (unsigned step = b; step < length; ++step) {
                if (*slot == 0) {
                    zero_child[next_node] = 0;
                    one_child[next_node] = 0;
                    *slot = next_node++;
                }
                slot = (code & test_bit) != 0 ? &one_child[*slot] : &zero_child[*slot];
                code = (code << 1) & 0xFFFFu;
            }
            *slot = static_cast<std::uint16_t>(s);
        }
        start[length] = end;
    }
}

}  // namespace kelvo::engine
