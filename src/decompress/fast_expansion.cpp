// The expansion's fast loop (see fast_expansion.h for when it runs and why it is exact).
//
// The loop is bound by one chain: table load, shift of the bit buffer by the code length, next
// table index, next load.  Everything else is kept off that chain.  Each lookup entry carries
// the whole decision (a literal with its byte, or a match with its length, and the number of
// bits to consume), so a token costs one load; the next entry is loaded before the buffer is
// refilled, and the refill only ORs bits in below the ones already there, so it never delays a
// lookup.  Distance entries carry the class's base value and extra-bit mask beside the code
// length, so that the code and its extra bits go in one shift.
//
// chunk_buffer is the window, so a copy may write nothing beyond its match: the bytes there
// still belong to the previous chunk and a later match may read them.  Matches are therefore
// copied in 16-byte moves and the 16 bytes after the match put back as they were; this needs
// the source and the destination 16 bytes apart and room behind the match in the buffer.
// Everything else (a source that wraps at the window's end, short distances, the buffer's last
// bytes) is copied byte by byte as the plain loop does.
#include "decompress/fast_expansion.h"

#include <algorithm>
#include <cstring>

#include "decompress/quiet_bits.h"
#include "format/stream_constants.h"

namespace kelvo::engine {
namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;

// A refill (quiet_bits.h) leaves at least 56 bits in the buffer.  One token takes at most 43
// bits (a 16-bit symbol code, a 16-bit class code, 11 extra bits), two literals at most 16 + 12
// (the second is taken only when its code is in the table), and the loop refills once per token
// or literal pair, so the loop goes on only while 8 more bytes may be loaded.

// Runs of literals.  Where nearly every code of a block is a literal of one length (incompressible
// data: 256 literals of 8 bits), the next four codes are looked up at once as if each had that
// length, and taken when they all have it.  The four lookups then depend on the bit buffer
// alone, not on one another, so they overlap instead of following each other; a run that does
// not hold falls back to the codes one at a time.  Four codes of up to 11 bits and the next
// index fit into one refill.
constexpr unsigned RUN = 4;
constexpr unsigned LONGEST_RUN_CODE = 11;
constexpr std::uint8_t NO_LITERAL_RUN = 0xFF;
constexpr unsigned RUN_SHARE = 4096 * 85 / 100;  // table entries of the one length: 85 %
static_assert(RUN * LONGEST_RUN_CODE + 12 <= QuietBits::FILLED);
static_assert(16 + 16 + 11 <= QuietBits::FILLED);
static_assert(16 + SYMBOL_TABLE_BITS + SYMBOL_TABLE_BITS <= QuietBits::FILLED);

// Entries of the literal/length table: the bits to consume in the low 5 bits (a code length of
// at most 12; 0 for a tree root, whose length is known only at its leaf), then the payload from
// bit 8: the literal byte, the match length, or the tree node; the kind in the top bits.
constexpr std::uint32_t LITERAL_ENTRY = 0x80000000u;
constexpr std::uint32_t SYMBOL_TREE_ENTRY = 0x40000000u;
constexpr unsigned PAYLOAD_SHIFT = 8;
constexpr std::uint32_t CONSUMED_MASK = 0x1F;
constexpr std::uint32_t NODE_MASK = 0x3FF;  // tree nodes are below 1024
static_assert(2 * SYMBOL_COUNT - 1 <= NODE_MASK + 1);

// Entries of the distance table: the bits to consume (code and extra bits) in the low 5 bits,
// the class's first distance value from bit 8 (12 bits), the mask of its extra bits from bit 20
// (11 bits); tree roots carry DISTANCE_TREE_ENTRY and the node from bit 8.
constexpr unsigned DISTANCE_MASK_SHIFT = 20;
constexpr std::uint32_t DISTANCE_FIRST_MASK = 0xFFF;
constexpr std::uint32_t DISTANCE_TREE_ENTRY = 0x80000000u;

constexpr std::uint32_t symbol_entry(unsigned symbol, unsigned code_length) {
    if (symbol < FIRST_MATCH_SYMBOL) return LITERAL_ENTRY | symbol << PAYLOAD_SHIFT | code_length;
    return (symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN)) << PAYLOAD_SHIFT | code_length;
}

constexpr std::uint32_t distance_entry(unsigned distance_class, unsigned code_length) {
    const unsigned extra = distance_class >= 2 ? distance_class - 1 : 0;
    const unsigned first = distance_class >= 2 ? 1u << extra : distance_class;
    return ((1u << extra) - 1) << DISTANCE_MASK_SHIFT | first << PAYLOAD_SHIFT | (code_length + extra);
}

static_assert(symbol_entry(SYMBOL_COUNT - 1, MAX_CODE_LENGTH) >> PAYLOAD_SHIFT == MATCH_MAX);
static_assert((symbol_entry(0, MAX_CODE_LENGTH) & SYMBOL_TREE_ENTRY) == 0);
static_assert((distance_entry(DISTANCE_CLASS_COUNT - 1, MAX_CODE_LENGTH) & CONSUMED_MASK) == 16 + 11);
static_assert(distance_entry(DISTANCE_CLASS_COUNT - 1, 0) >> DISTANCE_MASK_SHIFT == 0x7FF);
static_assert((distance_entry(DISTANCE_CLASS_COUNT - 1, MAX_CODE_LENGTH) & DISTANCE_TREE_ENTRY) == 0);

struct Bytes16 {
    std::uint8_t b[16];
};

inline Bytes16 load16(const std::uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store16(std::uint8_t* p, const Bytes16& v) { std::memcpy(p, &v, sizeof v); }

constexpr unsigned MOVE = 16;

// buffer[dst .. dst + len) = the bytes from src on, one at a time and oldest first: a source
// that overlaps the bytes produced repeats them, and the index wraps at the window's end.
void copy_match_plain(std::uint8_t* buffer, unsigned dst, unsigned src, unsigned len) {
    if (src + 1 == dst) {
        std::memset(buffer + dst, buffer[src], len);  // distance value 0: the last byte repeated
        return;
    }
    for (unsigned k = 0; k < len; ++k) {
        buffer[dst + k] = buffer[src];
        src = (src + 1) & WINDOW_MASK;
    }
}

// The same with 16-byte moves, where they give the same bytes: the source at least 16 bytes
// behind the destination (it then reads only bytes already final) or at least 16 ahead of it
// (it then reads only bytes not yet written), neither wrapping, and 32 bytes of buffer behind
// the match, which are read first and put back after the last move.  The first two moves are
// made whatever the length, so that most matches take no branch on it.
inline void copy_match(std::uint8_t* buffer, unsigned dst, unsigned src, unsigned len) {
    const unsigned apart = src < dst ? dst - src : src - dst;
    if (apart >= MOVE && src + len + 2 * MOVE <= WINDOW_SIZE && dst + len + 2 * MOVE <= WINDOW_SIZE) {
        std::uint8_t* d = buffer + dst;
        const std::uint8_t* s = buffer + src;
        const Bytes16 behind0 = load16(d + len);
        const Bytes16 behind1 = load16(d + len + MOVE);
        store16(d, load16(s));
        store16(d + MOVE, load16(s + MOVE));
        for (unsigned k = 2 * MOVE; k < len; k += MOVE) store16(d + k, load16(s + k));
        store16(d + len, behind0);
        store16(d + len + MOVE, behind1);
        return;
    }
    copy_match_plain(buffer, dst, src, len);
}

// The current block's tables as entries.  The literal/length entries are filled from the code
// lengths by the same canonical rule as the lookup table, the tree roots taken from the lookup
// table; the distance entries from the small lookup table.
void build_entries(DecoderTables& t) {
    const std::uint8_t* symbol_lengths = t.symbol_lengths;
    const std::uint8_t* small_lengths = t.small_lengths;
    constexpr unsigned TABLE_SIZE = 1u << SYMBOL_TABLE_BITS;

    unsigned count[MAX_CODE_LENGTH + 1] = {};
    unsigned share[SYMBOL_TABLE_BITS + 1] = {};  // table entries of literals, by code length
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) ++count[symbol_lengths[s]];
    if (count[0] == SYMBOL_COUNT) {
        // The single-symbol form: every index gives the one symbol, with no bits consumed.
        std::fill_n(t.symbol_entries, TABLE_SIZE, symbol_entry(t.symbol_lookup[0], 0));
        if (t.symbol_lookup[0] < FIRST_MATCH_SYMBOL) share[0] = TABLE_SIZE;
    } else {
        unsigned start[SYMBOL_TABLE_BITS + 2] = {};
        for (unsigned length = 1; length <= SYMBOL_TABLE_BITS; ++length)
            start[length + 1] = start[length] + (count[length] << (SYMBOL_TABLE_BITS - length));
        for (unsigned s = 0; s < SYMBOL_COUNT; ++s) {
            const unsigned length = symbol_lengths[s];
            if (length == 0 || length > SYMBOL_TABLE_BITS) continue;
            const unsigned width = 1u << (SYMBOL_TABLE_BITS - length);
            std::fill_n(t.symbol_entries + start[length], width, symbol_entry(s, length));
            start[length] += width;
            if (s < FIRST_MATCH_SYMBOL) share[length] += width;
        }
        // The rest of the table holds the roots of the trees of the longer codes.
        for (unsigned k = start[SYMBOL_TABLE_BITS + 1]; k < TABLE_SIZE; ++k)
            t.symbol_entries[k] = SYMBOL_TREE_ENTRY | std::uint32_t{t.symbol_lookup[k]} << PAYLOAD_SHIFT;
    }
    t.literal_run_length = NO_LITERAL_RUN;
    for (unsigned length = 0; length <= LONGEST_RUN_CODE; ++length)
        if (share[length] >= RUN_SHARE) t.literal_run_length = static_cast<std::uint8_t>(length);
    for (unsigned k = 0; k < (1u << SMALL_TABLE_BITS); ++k) {
        const unsigned j = t.small_lookup[k];
        t.small_entries[k] = j < DISTANCE_CLASS_COUNT ? distance_entry(j, small_lengths[j])
                                                      : DISTANCE_TREE_ENTRY | j << PAYLOAD_SHIFT;
    }
    t.entries_ready = true;
}

// The loop itself, for one block: with LITERAL_RUNS for blocks that have a literal run length,
// without for the others, so that their literal path carries no test for runs.
template <bool LITERAL_RUNS>
unsigned expand_block(DecoderTables& tables, unsigned n, std::uint8_t* buffer, unsigned i, unsigned& remaining,
                      unsigned& source, QuietBits& quiet) {
    std::uint64_t bits = quiet.bits;
    unsigned bit_count = quiet.bit_count;
    const std::uint8_t* p = quiet.p;
    const std::uint8_t* const load_end = quiet.load_end;

    const std::uint32_t* const symbol_entries = tables.symbol_entries;
    const std::uint32_t* const small_entries = tables.small_entries;
    const std::uint8_t* const symbol_lengths = tables.symbol_lengths;
    const std::uint8_t* const small_lengths = tables.small_lengths;
    const std::uint16_t* const zero_child = tables.zero_child;
    const std::uint16_t* const one_child = tables.one_child;
    unsigned block_remaining = tables.block_remaining;
    std::uint8_t* out = buffer + i;
    std::uint8_t* const end = buffer + n;

    auto refill = [&] { QuietBits::refill(bits, bit_count, p); };
    // The shift takes the entry as it is: bits 5 to 7 are clear, and the machine's shift uses
    // only the low 6 bits of its count, so no masking stands between the load and the shift.
    auto consume = [&](std::uint32_t entry) {
        bits <<= (entry & 63);
        bit_count -= entry & CONSUMED_MASK;
    };
    auto lookup = [&] { return symbol_entries[bits >> (64 - SYMBOL_TABLE_BITS)]; };
    auto lookup_at = [&](unsigned skip) { return symbol_entries[(bits << skip) >> (64 - SYMBOL_TABLE_BITS)]; };
    // The kind and length of a literal entry of the run length; no entry matches NO_LITERAL_RUN.
    constexpr std::uint32_t RUN_KEY_MASK = LITERAL_ENTRY | SYMBOL_TREE_ENTRY | CONSUMED_MASK;
    const unsigned run_length = tables.literal_run_length;
    const std::uint32_t run_key = LITERAL_ENTRY | run_length;

    refill();
    std::uint32_t entry = lookup();
    while (block_remaining >= 2 && end - out >= 2 && p <= load_end) {
        if (entry & SYMBOL_TREE_ENTRY) {
            // A code longer than the table index: walk its tree with the bits below the index.
            unsigned symbol = (entry >> PAYLOAD_SHIFT) & NODE_MASK;
            std::uint64_t test_bit = std::uint64_t{1} << (63 - SYMBOL_TABLE_BITS);
            do {
                symbol = (bits & test_bit) != 0 ? one_child[symbol] : zero_child[symbol];
                test_bit >>= 1;
            } while (symbol >= SYMBOL_COUNT);
            entry = symbol_entry(symbol, symbol_lengths[symbol]);
        }
        if (entry & LITERAL_ENTRY) {
            if (LITERAL_RUNS && (entry & RUN_KEY_MASK) == run_key && block_remaining >= RUN && end - out >= static_cast<std::ptrdiff_t>(RUN)) {
                const std::uint32_t e2 = lookup_at(run_length);
                const std::uint32_t e3 = lookup_at(2 * run_length);
                const std::uint32_t e4 = lookup_at(3 * run_length);
                if (((e2 & RUN_KEY_MASK) == run_key) & ((e3 & RUN_KEY_MASK) == run_key) & ((e4 & RUN_KEY_MASK) == run_key)) {
                    out[0] = static_cast<std::uint8_t>(entry >> PAYLOAD_SHIFT);
                    out[1] = static_cast<std::uint8_t>(e2 >> PAYLOAD_SHIFT);
                    out[2] = static_cast<std::uint8_t>(e3 >> PAYLOAD_SHIFT);
                    out[3] = static_cast<std::uint8_t>(e4 >> PAYLOAD_SHIFT);
                    out += RUN;
                    block_remaining -= RUN;
                    entry = lookup_at(RUN * run_length);
                    bits <<= RUN * run_length;
                    bit_count -= RUN * run_length;
                    refill();
                    continue;
                }
            }
            *out++ = static_cast<std::uint8_t>(entry >> PAYLOAD_SHIFT);
            consume(entry);
            entry = lookup();
            if (entry & LITERAL_ENTRY) {  // a second literal, its code within the table
                *out++ = static_cast<std::uint8_t>(entry >> PAYLOAD_SHIFT);
                consume(entry);
                entry = lookup();
                block_remaining -= 2;
            } else {
                block_remaining -= 1;
            }
            refill();
            continue;
        }

        const unsigned length = entry >> PAYLOAD_SHIFT;
        consume(entry);
        --block_remaining;
        std::uint32_t distance_code = small_entries[bits >> (64 - SMALL_TABLE_BITS)];
        if (distance_code & DISTANCE_TREE_ENTRY) {
            unsigned distance_class = (distance_code >> PAYLOAD_SHIFT) & NODE_MASK;
            std::uint64_t test_bit = std::uint64_t{1} << (63 - SMALL_TABLE_BITS);
            do {
                distance_class = (bits & test_bit) != 0 ? one_child[distance_class] : zero_child[distance_class];
                test_bit >>= 1;
            } while (distance_class >= DISTANCE_CLASS_COUNT);
            distance_code = distance_entry(distance_class, small_lengths[distance_class]);
        }
        // The top bits are the class's code followed by its extra bits.  With nothing to
        // consume the shift by 64 is one by 0 on the machine, and the mask is then 0.
        const unsigned taken = distance_code & CONSUMED_MASK;
        const unsigned distance =
            ((distance_code >> PAYLOAD_SHIFT) & DISTANCE_FIRST_MASK) +
            (static_cast<unsigned>(bits >> ((64 - taken) & 63)) & (distance_code >> DISTANCE_MASK_SHIFT));
        consume(distance_code);
        entry = lookup();
        refill();

        const unsigned dst = static_cast<unsigned>(out - buffer);
        const unsigned src = (dst - distance - 1u) & WINDOW_MASK;
        const unsigned room = static_cast<unsigned>(end - out);
        const unsigned take = length < room ? length : room;
        copy_match(buffer, dst, src, take);
        out += take;
        if (take < length) {  // cut by the end of the chunk: the rest waits, as in the plain loop
            remaining = length - take;
            source = (src + take) & WINDOW_MASK;
            break;
        }
    }

    // Every path through the loop ends with a refill, so at least 56 bits are loaded here, as
    // QuietBits::end requires.
    quiet.bits = bits;
    quiet.bit_count = bit_count;
    quiet.p = p;
    quiet.end();
    tables.block_remaining = static_cast<std::uint16_t>(block_remaining);
    return static_cast<unsigned>(out - buffer);
}

}  // namespace

unsigned expand_fast(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned n,
                     std::uint8_t* buffer, unsigned i, unsigned& remaining, unsigned& source) {
    if (tables.block_remaining < 2 || n - i < 2) return i;
    QuietBits quiet;
    if (!quiet.begin(reader, archive)) return i;
    if (!tables.entries_ready) build_entries(tables);
    if (tables.literal_run_length != NO_LITERAL_RUN)
        return expand_block<true>(tables, n, buffer, i, remaining, source, quiet);
    return expand_block<false>(tables, n, buffer, i, remaining, source, quiet);
}

}  // namespace kelvo::engine
