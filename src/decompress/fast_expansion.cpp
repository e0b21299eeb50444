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
// Whether the next token is a literal or a match is as hard to foresee as a coin, and every
// wrong guess of a branch on it refills the processor's pipeline.  So outside blocks of literal
// runs a literal and a match whose entry carries its class take the same branch-free steps: the
// literal is copied as a match of length 1 from a table that holds every byte value, its source
// chosen by a conditional move (code_entries.h).
//
// The chunk buffer is flat, with the window's last 4096 bytes in front of the chunk, and
// nothing after the byte being produced is anyone's data yet.  So a match is copied in 16-byte
// moves that may run up to 15 bytes past its end (later bytes overwrite them; match_copy.h),
// with no test of where the buffer ends or wraps: the loop runs only while a match of 256 bytes
// fits before the chunk's end, and the buffer has slack behind it.
#include "decompress/fast_expansion.h"

#include <algorithm>

#include "decompress/code_entries.h"
#include "decompress/match_copy.h"
#include "decompress/quiet_bits.h"
#include "format/stream_constants.h"

namespace kelvo::engine {
namespace {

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
// The tables mark such blocks (decoder_tables.cpp: a literal length with 85 % of the entries,
// of at most LONGEST_LITERAL_RUN_CODE bits).
constexpr unsigned RUN = 4;
static_assert(RUN * LONGEST_LITERAL_RUN_CODE + SYMBOL_TABLE_BITS <= QuietBits::FILLED);

// Incompressible data gives literal codes of 8 bits (a run length of 9 or more cannot hold
// 85 % of the table with 256 literals).  Such codes start on byte boundaries of the bit buffer
// when a run starts at its top, so a group of them is read byte by byte through the block's
// RUN_BYTES table (decoder_tables.h: the literal of each 8-bit prefix, or a mark when the prefix
// is no such code), with no shifts to work out and one test for the whole group.  A refill
// leaves all 64 bits of the buffer holding stream bits (56 or more of them counted), so six
// codes fit, and the bits counted after them still hold a 12-bit index.
constexpr unsigned BYTE_GROUP = 6;
static_assert(BYTE_GROUP * BYTE_RUN_LENGTH <= QuietBits::FILLED);
static_assert(BYTE_GROUP * BYTE_RUN_LENGTH + SYMBOL_TABLE_BITS <= QuietBits::LOADED);
static_assert(BYTE_GROUP >= RUN);
static_assert(16 + 16 + 11 <= QuietBits::FILLED);
static_assert(16 + SYMBOL_TABLE_BITS + SYMBOL_TABLE_BITS <= QuietBits::FILLED);

// The entry of a code longer than the table index: its tree walked with the bits below the
// index, then the symbol's plain entry.
inline std::uint32_t walk_symbol_tree(const DecoderTables& tables, std::uint64_t bits, std::uint32_t entry) {
    unsigned symbol = (entry >> PAYLOAD_SHIFT) & NODE_MASK;
    std::uint64_t test_bit = std::uint64_t{1} << (63 - SYMBOL_TABLE_BITS);
    do {
        symbol = (bits & test_bit) != 0 ? tables.one_child[symbol] : tables.zero_child[symbol];
        test_bit >>= 1;
    } while (symbol >= SYMBOL_COUNT);
    return symbol_entry(symbol, tables.symbol_lengths[symbol]);
}

// The loop itself, for one block: with LITERAL_RUNS for blocks that have a literal run length,
// without for the others, so that their literal path carries no test for runs.
//
// A step decodes one token, or (LITERAL_RUNS) two, four or six literals, and may go on while the
// block has tokens enough for it (with runs, a literal's step may take a second literal without
// looking, so it needs more than it takes: the bits after the block's last token are the next
// header), a match of any length fits before out_stop + MATCH_MAX, and its refill stays within
// the quiet bytes.  Rather than test the three at every step, the loop works out how many steps
// are sure to keep them (a step takes at most 6 tokens with runs and exactly 1 without, writes
// at most MATCH_MAX bytes and moves the load pointer by at most 7 bytes) and runs that many
// before it looks again: the step itself carries one counter, and without runs the block's
// count goes down by the steps at once.
template <bool LITERAL_RUNS>
std::uint8_t* expand_block(DecoderTables& tables, std::uint8_t* out, std::uint8_t* const out_stop, QuietBits& quiet) {
    std::uint64_t bits = quiet.bits;
    unsigned bit_count = quiet.bit_count;
    const std::uint8_t* p = quiet.p;
    const std::uint8_t* const load_end = quiet.load_end;

    const std::uint32_t* const entries = tables.fast_entries;
    unsigned block_remaining = tables.block_remaining;

    auto refill = [&] { QuietBits::refill(bits, bit_count, p); };
    // The shift takes the entry as it is: bits 5 to 7 are clear, and the machine's shift uses
    // only the low 6 bits of its count, so no masking stands between the load and the shift.
    auto consume = [&](std::uint32_t entry) {
        bits <<= (entry & 63);
        bit_count -= entry & CONSUMED_MASK;
    };
    auto lookup = [&] { return entries[bits >> (64 - SYMBOL_TABLE_BITS)]; };
    auto lookup_at = [&](unsigned skip) { return entries[(bits << skip) >> (64 - SYMBOL_TABLE_BITS)]; };
    // The kind and length of a literal entry of the run length; no entry matches NO_LITERAL_RUN.
    const unsigned run_length = tables.literal_run_length;
    const std::uint32_t run_key = LITERAL_ENTRY | run_length;
    constexpr unsigned TOKENS_PER_STEP = LITERAL_RUNS ? BYTE_GROUP : 1;
    constexpr unsigned LOAD_PER_STEP = 7;

    refill();
    std::uint32_t entry = lookup();

    // Groups of six literals of 8 bits, one group per step for as long as they hold and the
    // steps last; false when the first group does not hold (nothing taken).  Each group starts
    // right after a refill.  The step's own count goes down in the loop below for the first
    // group, here for the others; `entry` is looked up again once the groups end.  A group's
    // bits are a constant, so the next group waits on no table load.
    const std::uint16_t* const run_bytes = tables.run_bytes;
    auto take_byte_groups = [&](std::size_t& steps) -> bool {
        bool took = false;
        for (;;) {
            const std::uint64_t codes = __builtin_bswap64(bits);  // the first code in the low byte
            std::uint16_t group[BYTE_GROUP];
            std::uint16_t marks = 0;
            for (unsigned k = 0; k < BYTE_GROUP; ++k) {
                group[k] = run_bytes[(codes >> (8 * k)) & 0xFF];
                marks |= group[k];
            }
            if ((marks & NOT_A_RUN_BYTE) != 0 || block_remaining < BYTE_GROUP) break;
            if (took) --steps;
            took = true;
            for (unsigned k = 0; k < BYTE_GROUP; ++k) out[k] = static_cast<std::uint8_t>(group[k]);
            out += BYTE_GROUP;
            block_remaining -= BYTE_GROUP;
            bits <<= BYTE_GROUP * BYTE_RUN_LENGTH;
            bit_count -= BYTE_GROUP * BYTE_RUN_LENGTH;
            refill();
            if (steps <= 1) break;
        }
        if (took) entry = lookup();
        return took;
    };

    for (;;) {
        if (out > out_stop || p > load_end) break;
        std::size_t steps = block_remaining / TOKENS_PER_STEP;
        steps = std::min<std::size_t>(steps, static_cast<std::size_t>(out_stop - out) / MATCH_MAX + 1);
        steps = std::min<std::size_t>(steps, static_cast<std::size_t>(load_end - p) / LOAD_PER_STEP + 1);
        if (steps == 0) break;
        // A tree's step is taken again with its leaf, so each step is one token.
        if constexpr (!LITERAL_RUNS) block_remaining -= static_cast<unsigned>(steps);
        for (; steps != 0; --steps) {
            if constexpr (!LITERAL_RUNS) {
                // A literal or a match whose entry carries its class: the same steps for both,
                // with no branch on which it is, since that is as hard to foresee as a coin.  A
                // literal is copied as a match of length 1 whose source is its byte in
                // LITERAL_SOURCES (code_entries.h); the moves' other bytes are overwritten later.
                if ((entry & (LITERAL_ENTRY | DISTANCE_ENTRY_TOO)) != 0) [[likely]] {
                    const bool literal = (entry & LITERAL_ENTRY) != 0;
                    // A literal's byte place, or a match's class's first distance value.
                    const unsigned first = (entry >> FIRST_DISTANCE_SHIFT) & FIRST_DISTANCE_MASK;
                    const unsigned taken = entry & CONSUMED_MASK;
                    // For a literal a number above 256 that no one uses, so that it is not taken
                    // for a short distance.
                    const unsigned distance =
                        first + 1u + (static_cast<unsigned>(bits >> ((64 - taken) & 63)) & (first - 1));
                    const unsigned length = (entry >> PAYLOAD_SHIFT) & LENGTH_MASK;
                    consume(entry);
                    entry = lookup();
                    refill();
                    const std::uint8_t* const from = literal ? LITERAL_SOURCES.bytes + first : out - distance;
                    if (distance < MATCH_COPY_MOVE) [[unlikely]] {
                        copy_match(out, distance, length);
                    } else {
                        copy16(out, from);
                        copy16(out + MATCH_COPY_MOVE, from + MATCH_COPY_MOVE);
                        for (unsigned k = 2 * MATCH_COPY_MOVE; k < length; k += MATCH_COPY_MOVE)
                            copy16(out + k, from + k);
                    }
                    out += length;
                    continue;
                }
            }
            if (entry & LITERAL_ENTRY) {
                if (LITERAL_RUNS && run_length == BYTE_RUN_LENGTH && take_byte_groups(steps)) continue;
                if (LITERAL_RUNS && (entry & LITERAL_KEY_MASK) == run_key && block_remaining >= RUN) {
                    const std::uint32_t e2 = lookup_at(run_length);
                    const std::uint32_t e3 = lookup_at(2 * run_length);
                    const std::uint32_t e4 = lookup_at(3 * run_length);
                    if (((e2 & LITERAL_KEY_MASK) == run_key) & ((e3 & LITERAL_KEY_MASK) == run_key) &
                        ((e4 & LITERAL_KEY_MASK) == run_key)) {
                        out[0] = literal_of_entry(entry);
                        out[1] = literal_of_entry(e2);
                        out[2] = literal_of_entry(e3);
                        out[3] = literal_of_entry(e4);
                        out += RUN;
                        block_remaining -= RUN;
                        entry = lookup_at(RUN * run_length);
                        bits <<= RUN * run_length;
                        bit_count -= RUN * run_length;
                        refill();
                        continue;
                    }
                }
                *out++ = literal_of_entry(entry);
                consume(entry);
                entry = lookup();
                if (entry & LITERAL_ENTRY) {  // a second literal, its code within the table
                    *out++ = literal_of_entry(entry);
                    consume(entry);
                    entry = lookup();
                    block_remaining -= 2;
                } else {
                    block_remaining -= 1;
                }
                refill();
                continue;
            }

            if (entry & DISTANCE_ENTRY_TOO) {
                --block_remaining;
                // The class came with the symbol: its extra bits are the last of the token's,
                // and its first value (a power of two) less one is their mask.
                const unsigned length = (entry >> PAYLOAD_SHIFT) & LENGTH_MASK;
                const unsigned first = (entry >> FIRST_DISTANCE_SHIFT) & FIRST_DISTANCE_MASK;
                const unsigned taken = entry & CONSUMED_MASK;
                const unsigned distance =
                    first + 1u + (static_cast<unsigned>(bits >> ((64 - taken) & 63)) & (first - 1));
                consume(entry);
                entry = lookup();
                refill();
                copy_match(out, distance, length);
                out += length;
                continue;
            }
            if (entry & SYMBOL_TREE_ENTRY) [[unlikely]] {
                // A code longer than the table index, tested for last as the rarest: its tree
                // walked with the bits below the index, and the step taken again with the
                // symbol's plain entry.
                entry = walk_symbol_tree(tables, bits, entry);
                ++steps;
                continue;
            }
            if constexpr (LITERAL_RUNS) --block_remaining;
            const unsigned length = entry >> PAYLOAD_SHIFT;
            consume(entry);
            std::uint32_t distance_code = entries[FAST_DISTANCE_ENTRIES_AT + (bits >> (64 - SMALL_TABLE_BITS))];
            if (distance_code & DISTANCE_TREE_ENTRY) [[unlikely]] {
                unsigned distance_class = (distance_code >> PAYLOAD_SHIFT) & NODE_MASK;
                std::uint64_t test_bit = std::uint64_t{1} << (63 - SMALL_TABLE_BITS);
                do {
                    distance_class =
                        (bits & test_bit) != 0 ? tables.one_child[distance_class] : tables.zero_child[distance_class];
                    test_bit >>= 1;
                } while (distance_class >= DISTANCE_CLASS_COUNT);
                distance_code = distance_entry(distance_class, tables.small_lengths[distance_class]);
            }
            // The top bits are the class's code followed by its extra bits.  With nothing to
            // consume the shift by 64 is one by 0 on the machine, and the mask is then 0.
            const unsigned taken = distance_code & CONSUMED_MASK;
            const unsigned distance =
                ((distance_code >> PAYLOAD_SHIFT) & DISTANCE_FIRST_MASK) + 1u +
                (static_cast<unsigned>(bits >> ((64 - taken) & 63)) & (distance_code >> DISTANCE_MASK_SHIFT));
            consume(distance_code);
            entry = lookup();
            refill();
            copy_match(out, distance, length);
            out += length;
        }
    }

    // Every path through the loop ends with a refill, so at least 56 bits are loaded here, as
    // QuietBits::end requires.
    quiet.bits = bits;
    quiet.bit_count = bit_count;
    quiet.p = p;
    quiet.end();
    tables.block_remaining = static_cast<std::uint16_t>(block_remaining);
    return out;
}

}  // namespace

std::uint8_t* expand_fast(DecoderTables& tables, BitReader& reader, VolumeStream& archive, std::uint8_t* out,
                          std::uint8_t* end) {
    if (tables.block_remaining < 2 || end - out < static_cast<std::ptrdiff_t>(MATCH_MAX)) return out;
    QuietBits quiet;
    if (!quiet.begin(reader, archive)) return out;
    std::uint8_t* const out_stop = end - MATCH_MAX;
    if (tables.literal_run_length != NO_LITERAL_RUN) return expand_block<true>(tables, out, out_stop, quiet);
    return expand_block<false>(tables, out, out_stop, quiet);
}

}  // namespace kelvo::engine
