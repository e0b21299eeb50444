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

#include "decompress/quiet_bits.h"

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

static_assert(sizeof(DecoderTables{}.fast_entries) / sizeof(std::uint32_t) == SYMBOL_LOOKUP_SIZE + SMALL_LOOKUP_SIZE);
static_assert(sizeof(DecoderTables{}.small_lookup) / sizeof(std::uint16_t) == SMALL_LOOKUP_SIZE);
static_assert(sizeof(DecoderTables{}.symbol_lengths) == SYMBOL_COUNT);
static_assert(sizeof(DecoderTables{}.small_lengths) == LENGTH_CODE_COUNT);
// A complete code over n symbols has n - 1 inner nodes, so the nodes of the symbol tree are at
// most 510 + 508.
static_assert(sizeof(DecoderTables{}.zero_child) / sizeof(std::uint16_t) == 2 * SYMBOL_COUNT - 1);

// What a length code c puts into the list: base[c] plus a field of field_bits[c] bits lengths
// of value[c] (a zero, a short or a long run of zeros, or one length c - 2).
struct LengthCodeAction {
    std::uint8_t field_bits[LENGTH_CODE_COUNT];
    std::uint8_t base[LENGTH_CODE_COUNT];
    std::uint8_t value[LENGTH_CODE_COUNT];
};
constexpr LengthCodeAction make_length_code_actions() {
    LengthCodeAction a{};
    for (unsigned c = 0; c < LENGTH_CODE_COUNT; ++c) {
        a.field_bits[c] = 0;
        a.base[c] = 1;
        a.value[c] = static_cast<std::uint8_t>(c > LONG_ZERO_RUN_CODE ? c - 2 : 0);
    }
    a.field_bits[SHORT_ZERO_RUN_CODE] = SHORT_ZERO_RUN_BITS;
    a.base[SHORT_ZERO_RUN_CODE] = 3;
    a.field_bits[LONG_ZERO_RUN_CODE] = LONG_ZERO_RUN_BITS;
    a.base[LONG_ZERO_RUN_CODE] = 20;
    return a;
}
constexpr LengthCodeAction LENGTH_CODE_ACTIONS = make_length_code_actions();

// The symbol lengths from 0 on, as read_symbol_lengths reads them, for as long as their bits
// lie in the file buffer before any point where a fetch does more than count (quiet_bits.h):
// decoded from a 64-bit look-ahead, one refill per length code, rather than bit field by bit
// field.  Returns the index of the first length not read; the reader is left exactly where the
// plain routines would have left it after those lengths.  A run past the alphabet records -6.
//
// Whether a code is a length or a run of zeros is as hard to foresee as the lengths, so every
// code takes the same steps: its run (1 for a length) and value come from a table, and the
// run is written in 16-byte stores, into a list with room behind it for the last store's
// overrun, copied to the tables at the end.
unsigned read_symbol_lengths_quietly(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned n) {
    QuietBits quiet;
    if (!quiet.begin(reader, archive)) return 0;
    std::uint64_t bits = quiet.bits;
    unsigned bit_count = quiet.bit_count;
    const std::uint8_t* p = quiet.p;
    constexpr unsigned STORE = 16;
    std::uint8_t list[SYMBOL_COUNT + STORE];
    const std::uint8_t* const small_lengths = tables.small_lengths;
    const std::uint16_t* const small_lookup = tables.small_lookup;
    unsigned i = 0;
    bool damaged = false;
    // One length code of at most 16 bits and a run field of at most 9 per refill, which leaves
    // at least 56 bits.
    static_assert(MAX_CODE_LENGTH + LONG_ZERO_RUN_BITS <= QuietBits::FILLED);
    while (i < n && p <= quiet.load_end) {
        QuietBits::refill(bits, bit_count, p);
        unsigned code = small_lookup[bits >> (64 - SMALL_TABLE_BITS)];
        if (code >= LENGTH_CODE_COUNT) [[unlikely]] {
            std::uint64_t test_bit = std::uint64_t{1} << (63 - SMALL_TABLE_BITS);
            do {
                code = (bits & test_bit) != 0 ? tables.one_child[code] : tables.zero_child[code];
                test_bit >>= 1;
            } while (code >= LENGTH_CODE_COUNT);
        }
        const unsigned code_bits = small_lengths[code];
        bits <<= code_bits;
        bit_count -= code_bits;
        // The field: the top field_bits bits (none: a shift of the top half by 32 leaves 0).
        const unsigned field_bits = LENGTH_CODE_ACTIONS.field_bits[code];
        const unsigned run = LENGTH_CODE_ACTIONS.base[code] + static_cast<unsigned>((bits >> 32) >> (32 - field_bits));
        bits <<= field_bits;
        bit_count -= field_bits;
        if (i + run > SYMBOL_COUNT) [[unlikely]] {
            damaged = true;
            break;
        }
        const std::uint64_t eight = LENGTH_CODE_ACTIONS.value[code] * 0x0101010101010101u;
        unsigned k = 0;
        do {
            std::memcpy(list + i + k, &eight, sizeof eight);
            std::memcpy(list + i + k + 8, &eight, sizeof eight);
            k += STORE;
        } while (k < run);
        i += run;
    }
    std::memcpy(tables.symbol_lengths, list, i);
    // At least 16 bits are loaded here, as QuietBits::end requires: every pass refilled and took
    // at most 25 of 56, and begin loaded 16 or more.
    quiet.bits = bits;
    quiet.bit_count = bit_count;
    quiet.p = p;
    quiet.end();
    if (damaged) reject_damaged(*archive.error);
    return i;
}

// count[L] = the number of the n lengths that are L, and start[L] the first code of length L as
// a 16-bit value aligned to the top (start[17] the end of the code space); false when the
// lengths are no code: a length above 16 (the readers never pass one; it would have no place in
// the code space), or codes that do not fill the space exactly.
bool count_and_place_codes(const std::uint8_t* lengths, unsigned n, std::uint32_t (&count)[MAX_CODE_LENGTH + 1],
                           std::uint32_t (&start)[MAX_CODE_LENGTH + 2]) {
    if (!count_code_lengths(lengths, n, count)) return false;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length)
        start[length + 1] = start[length] + (count[length] << (MAX_CODE_LENGTH - length));
    return start[MAX_CODE_LENGTH + 1] == 1u << MAX_CODE_LENGTH;
}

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
    if (!failed(error)) build_distance_entries(tables);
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
        // Every entry the one symbol, with no bits to consume.
        fill_code_entries(tables.fast_entries, symbol_entry(symbol, 0), SYMBOL_LOOKUP_SIZE);
        tables.short_match_count = 0;
        tables.literal_run_length = symbol < FIRST_MATCH_SYMBOL ? 0 : NO_LITERAL_RUN;
        return;
    }
    if (n > SYMBOL_COUNT) {
        reject_damaged(error);
        return;
    }
    unsigned i = read_symbol_lengths_quietly(tables, reader, archive, n);
    if (failed(error)) return;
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
    if (!failed(error)) build_symbol_entries(tables, error);
}

void build_symbol_entries(DecoderTables& tables, ErrorState& error) {
    const std::uint8_t* const lengths = tables.symbol_lengths;
    std::uint32_t count[MAX_CODE_LENGTH + 1] = {};
    std::uint32_t start[MAX_CODE_LENGTH + 2] = {};
    if (!count_and_place_codes(lengths, SYMBOL_COUNT, count, start)) {
        reject_damaged(error);
        return;
    }

    constexpr unsigned b = SYMBOL_TABLE_BITS;
    constexpr unsigned index_shift = MAX_CODE_LENGTH - b;
    for (unsigned length = 1; length <= b; ++length) start[length] >>= index_shift;  // now a table index
    std::uint32_t* const entries = tables.fast_entries;
    const std::uint32_t uncovered = start[b + 1] >> index_shift;
    // The tree roots are built as node numbers, 0 for a slot no long code has reached yet, and
    // become entries at the end.
    std::uint16_t roots[SYMBOL_LOOKUP_SIZE];
    std::fill(roots + uncovered, roots + SYMBOL_LOOKUP_SIZE, std::uint16_t{0});

    // The symbols by code length, in symbol order within a length: the order of their canonical
    // codes.  Filling length by length keeps the loops' branches the same for a whole length
    // (a symbol at a time, each branch would depend on the symbol's length).
    std::uint16_t by_length[SYMBOL_COUNT];
    unsigned first_of[MAX_CODE_LENGTH + 2] = {};
    for (unsigned length = 0; length <= MAX_CODE_LENGTH; ++length) first_of[length + 1] = first_of[length] + count[length];
    unsigned place[MAX_CODE_LENGTH + 1];
    std::copy_n(first_of, MAX_CODE_LENGTH + 1, place);
    // The literals first, then the match symbols, so that each length's literals come first and
    // are counted by where its place has got to, with no test per symbol.  A symbol of length 0
    // has no use in the list, so runs of them (unused literals, the long match lengths) are
    // passed over eight at a time.
    auto list_symbols = [&](unsigned from, unsigned to) {
        unsigned s = from;
        for (; s + 8 <= to; s += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, lengths + s, sizeof eight);
            if (eight == 0) continue;
            for (unsigned k = s; k < s + 8; ++k) by_length[place[lengths[k]]++] = static_cast<std::uint16_t>(k);
        }
        for (; s < to; ++s) by_length[place[lengths[s]]++] = static_cast<std::uint16_t>(s);
    };
    list_symbols(0, FIRST_MATCH_SYMBOL);
    unsigned literals_of[MAX_CODE_LENGTH + 1];
    for (unsigned length = 0; length <= MAX_CODE_LENGTH; ++length) literals_of[length] = place[length] - first_of[length];
    list_symbols(FIRST_MATCH_SYMBOL, SYMBOL_COUNT);

    // Literals of each code length, by the entries they cover: the block is one of literal runs
    // when one length has nearly all of them (see the fast loop).
    constexpr unsigned RUN_SHARE = SYMBOL_LOOKUP_SIZE * 85 / 100;
    unsigned share[b + 1] = {};
    unsigned short_matches = 0;
    for (unsigned length = 1; length <= b; ++length) {
        const unsigned width = 1u << (b - length);
        std::uint32_t at = start[length];
        for (unsigned i = first_of[length]; i < first_of[length + 1]; ++i, at += width)
            fill_code_entries(entries + at, symbol_entry(by_length[i], length), width);
        share[length] = literals_of[length] * width;
        if (length == b) continue;
        // The match codes of this length (after its literals) leave bits for a class code.
        at = start[length] + literals_of[length] * width;
        for (unsigned i = first_of[length] + literals_of[length]; i < first_of[length + 1]; ++i, at += width) {
            ShortSymbolCode& code = tables.short_matches[short_matches++];
            code.symbol = by_length[i];
            code.first_entry = static_cast<std::uint16_t>(at);
            code.length = static_cast<std::uint8_t>(length);
        }
    }

    std::uint16_t* const zero_child = tables.zero_child;
    std::uint16_t* const one_child = tables.one_child;
    std::uint16_t next_node = static_cast<std::uint16_t>(SYMBOL_COUNT);
    constexpr std::uint32_t test_bit = 1u << (15 - b);
    for (unsigned length = b + 1; length <= MAX_CODE_LENGTH; ++length) {
        std::uint32_t first = start[length];
        for (unsigned i = first_of[length]; i < first_of[length + 1]; ++i, first += 1u << (MAX_CODE_LENGTH - length)) {
            std::uint32_t code = first;
            std::uint16_t* slot = &roots[code >> index_shift];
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
            *slot = by_length[i];
        }
    }
    for (std::uint32_t k = uncovered; k < SYMBOL_LOOKUP_SIZE; ++k) entries[k] = symbol_tree_entry(roots[k]);
    tables.short_match_count = static_cast<std::uint16_t>(short_matches);
    tables.literal_run_length = NO_LITERAL_RUN;
    for (unsigned length = 1; length <= LONGEST_LITERAL_RUN_CODE; ++length)
        if (share[length] >= RUN_SHARE) tables.literal_run_length = static_cast<std::uint8_t>(length);
    if (tables.literal_run_length == BYTE_RUN_LENGTH) {
        // A complete code gives an 8-bit code all 16 entries of its prefix.
        static_assert(BYTE_RUN_LENGTH == 8 && sizeof tables.run_bytes / sizeof tables.run_bytes[0] == 256);
        for (unsigned prefix = 0; prefix < 256; ++prefix) {
            const std::uint32_t entry = entries[prefix << (SYMBOL_TABLE_BITS - 8)];
            const bool run_literal = (entry & LITERAL_KEY_MASK) == (LITERAL_ENTRY | BYTE_RUN_LENGTH);
            tables.run_bytes[prefix] = run_literal ? literal_of_entry(entry) : NOT_A_RUN_BYTE;
        }
    }
}

void build_distance_entries(DecoderTables& tables) {
    const std::uint8_t* const small_lengths = tables.small_lengths;
    std::uint32_t* const entries = tables.fast_entries;
    std::uint32_t class_entries[DISTANCE_CLASS_COUNT];
    for (unsigned j = 0; j < DISTANCE_CLASS_COUNT; ++j) class_entries[j] = distance_entry(j, small_lengths[j]);
    for (unsigned k = 0; k < SMALL_LOOKUP_SIZE; ++k) {
        const unsigned j = tables.small_lookup[k];
        entries[FAST_DISTANCE_ENTRIES_AT + k] = j < DISTANCE_CLASS_COUNT ? class_entries[j] : distance_tree_entry(j);
    }

    // The classes' canonical codes (as in the lookup table), listed by code length; the
    // single-symbol form is one class of no bits.  Only classes of fewer bits than the index can
    // follow a match code within it.
    struct ClassCode {
        unsigned code, length, distance_class;
    };
    ClassCode by_length[DISTANCE_CLASS_COUNT];
    unsigned classes = 0;
    std::uint32_t count[MAX_CODE_LENGTH + 1] = {};
    count_code_lengths(small_lengths, DISTANCE_CLASS_COUNT, count);
    if (count[0] == DISTANCE_CLASS_COUNT) {
        by_length[classes++] = {0, 0, tables.small_lookup[0]};  // checked against the alphabet when it was read
    } else {
        unsigned next[MAX_CODE_LENGTH + 2] = {};
        unsigned place[MAX_CODE_LENGTH + 2] = {};
        for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
            next[length + 1] = (next[length] + count[length]) << 1;
            place[length + 1] = place[length] + (length < SYMBOL_TABLE_BITS ? count[length] : 0);
        }
        classes = place[SYMBOL_TABLE_BITS];
        for (unsigned j = 0; j < DISTANCE_CLASS_COUNT; ++j) {
            const unsigned length = small_lengths[j];
            if (length == 0) continue;
            const unsigned code = next[length]++;
            if (length < SYMBOL_TABLE_BITS) by_length[place[length]++] = {code, length, j};
        }
    }
    // Each short match code with each class whose code fits into the index bits after it: the
    // entries that begin with both codes.  Class 0 keeps the plain entries (code_entries.h).
    for (unsigned m = 0; m < tables.short_match_count; ++m) {
        const ShortSymbolCode& match = tables.short_matches[m];
        const unsigned room = SYMBOL_TABLE_BITS - match.length;
        for (unsigned c = 0; c < classes && by_length[c].length <= room; ++c) {
            const unsigned j = by_length[c].distance_class;
            if (j == 0) continue;
            const unsigned extra = j >= 2 ? j - 1 : 0;
            const unsigned free = room - by_length[c].length;
            fill_code_entries(entries + match.first_entry + (by_length[c].code << free),
                              match_and_distance_entry(match.symbol, j, match.length + by_length[c].length + extra),
                              1u << free);
        }
    }
}

void build_lookup_table(DecoderTables& tables, ErrorState& error, unsigned n, const std::uint8_t* lengths, unsigned b,
                        std::uint16_t* table) {
    std::uint32_t count[MAX_CODE_LENGTH + 1] = {};
    std::uint32_t start[MAX_CODE_LENGTH + 2] = {};
    if (!count_and_place_codes(lengths, n, count, start)) {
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
            fill_code_entries(table + start[length], static_cast<std::uint16_t>(s), weight[length]);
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
