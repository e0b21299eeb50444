// The token block writer: tables planned and priced once, then the block written in one pass.
//
// The symbol length table is the one part of a block's head with real choices.  Its zero
// lengths may be sent as single zeros (length code 0), short runs of 3 to 18 (code 1, 4 extra
// bits) and long runs of 20 to 531 (code 2, 9 extra bits), in any mix, and the code of the
// length codes follows from how often each is used.  The plan starts from the exact encoder's
// split (the longest run code that fits each run), builds the minimum-redundancy code of the
// length codes it uses (huffman_lengths.h), and then splits every run again at the least cost under that code (a small dynamic
// program over run lengths: single, short or long items), rebuilding the code each time; the
// cheapest plan of these few rounds is kept, so a plan is never worse than the exact split.
// Codes a round's code lacks are priced at a guess, so that a round may still take them up.
#include "compress/token_block_writer.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "compress/huffman_lengths.h"

namespace kelvo::engine {
namespace {

constexpr unsigned ROUNDS = 3;
// The price of a length code that the current code of the length codes lacks.
constexpr unsigned ABSENT_CODE_BITS = 7;
constexpr std::uint32_t NO_COST = 0xFFFFFFFFu;

// The canonical code values of `n` lengths (0: no code).
void assign_codes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::uint32_t next[MAX_CODE_LENGTH + 2] = {};
    for (unsigned L = 1; L <= MAX_CODE_LENGTH; ++L) next[L + 1] = (next[L] + count[L]) << 1;
    for (unsigned s = 0; s < n; ++s) codes[s] = lengths[s] == 0 ? 0 : static_cast<std::uint16_t>(next[lengths[s]]++);
}

bool all_zero(const std::uint8_t* lengths, unsigned n) {
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s] != 0) return false;
    return true;
}

bool complete_code(const std::uint8_t* lengths, unsigned n) {
    std::uint32_t space = 0;
    unsigned used = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] > MAX_CODE_LENGTH) return false;
        if (lengths[s] == 0) continue;
        space += 1u << (MAX_CODE_LENGTH - lengths[s]);
        ++used;
    }
    return used >= 2 && space == (1u << MAX_CODE_LENGTH);
}

// Bits of a small table (length codes or distance classes) in the general form.
unsigned small_table_bits(const std::uint8_t* lengths, unsigned alphabet, unsigned width, bool zero_skip) {
    unsigned bits = 0;
    for_each_small_table_field(lengths, alphabet, width, zero_skip,
                               [&](unsigned field_bits, unsigned) { bits += field_bits; });
    return bits;
}

void write_small_table(PackedBits& out, const std::uint8_t* lengths, unsigned alphabet, unsigned width,
                       bool zero_skip) {
    for_each_small_table_field(lengths, alphabet, width, zero_skip,
                               [&](unsigned field_bits, unsigned value) { out.put(field_bits, value); });
}

// The cheapest split of runs of 1 to `longest` zeros under the given prices of the three zero
// codes (NO_COST: unusable): cost[r] and the length of the last item of the split, step[r].
struct RunSplits {
    std::uint32_t cost[SYMBOL_COUNT + 1];
    std::uint16_t step[SYMBOL_COUNT + 1];

    void compute(unsigned longest, std::uint32_t single, std::uint32_t short_run, std::uint32_t long_run) {
        cost[0] = 0;
        for (unsigned r = 1; r <= longest; ++r) {
            std::uint32_t best = NO_COST;
            unsigned best_step = 0;
            if (single != NO_COST && cost[r - 1] != NO_COST) {
                best = cost[r - 1] + single;
                best_step = 1;
            }
            if (short_run != NO_COST)
                for (unsigned k = 3; k <= 18 && k <= r; ++k)
                    if (cost[r - k] != NO_COST && cost[r - k] + short_run < best) {
                        best = cost[r - k] + short_run;
                        best_step = k;
                    }
            // One long run covers any run of 20 or more whole; splitting it never helps.
            if (long_run != NO_COST && r >= 20 && long_run < best) {
                best = long_run;
                best_step = static_cast<std::uint16_t>(r);
            }
            cost[r] = best;
            step[r] = static_cast<std::uint16_t>(best_step);
        }
    }

    // The items of the split of r, in order.
    unsigned items(unsigned r, LengthTableItem* out) const {
        LengthTableItem reversed[SYMBOL_COUNT];
        unsigned n = 0;
        while (r > 0) {
            const unsigned k = step[r];
            if (k == 1)
                reversed[n++] = {SINGLE_ZERO_CODE, 0};
            else if (k <= 18)
                reversed[n++] = {SHORT_ZERO_RUN_CODE, static_cast<std::uint16_t>(k - 3)};
            else
                reversed[n++] = {LONG_ZERO_RUN_CODE, static_cast<std::uint16_t>(k - 20)};
            r -= k;
        }
        for (unsigned i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
        return n;
    }
};

// A plan of the symbol length table under construction.
struct LengthPlan {
    LengthTableItem items[SYMBOL_COUNT];
    unsigned item_count = 0;
    std::uint8_t code_lengths[LENGTH_CODE_COUNT] = {};
    bool single = false;
    std::uint8_t single_code = 0;
    std::uint32_t bits = 0;  // the length-code table and the symbol length table with its count
};

// Items for the symbol lengths 0 to n - 1; zero runs split by `split` (null: the standard split).
void make_items(const std::uint8_t* lengths, unsigned n, const RunSplits* split, LengthPlan& plan) {
    plan.item_count = 0;
    auto add = [&](LengthTableItem item) { plan.items[plan.item_count++] = item; };
    walk_symbol_lengths(
        lengths, n, [&](unsigned L) { add(LengthTableItem{static_cast<std::uint8_t>(L + 2), 0}); },
        [&](unsigned r) {
            if (split)
                plan.item_count += split->items(r, plan.items + plan.item_count);
            else
                standard_zero_run_items(r, add);
        });
}

// Builds the code of the length codes for the plan's items and prices the two tables.
void code_and_price(LengthPlan& plan) {
    std::uint32_t freq[LENGTH_CODE_COUNT] = {};
    for (unsigned k = 0; k < plan.item_count; ++k) ++freq[plan.items[k].length_code];
    unsigned single = 0;
    plan.single = limited_code_lengths(freq, LENGTH_CODE_COUNT, plan.code_lengths, single) < 2;
    plan.single_code = static_cast<std::uint8_t>(single);
    std::uint32_t bits = plan.single ? 2 * LENGTH_CODE_FIELD_BITS
                                     : small_table_bits(plan.code_lengths, LENGTH_CODE_COUNT, LENGTH_CODE_FIELD_BITS, true);
    bits += SYMBOL_FIELD_BITS;
    for (unsigned k = 0; k < plan.item_count; ++k) {
        const LengthTableItem& item = plan.items[k];
        if (!plan.single) bits += plan.code_lengths[item.length_code];
        bits += length_code_extra_bits(item.length_code);
    }
    plan.bits = bits;
}

std::uint32_t price_of_code(const LengthPlan& plan, unsigned length_code) {
    if (plan.single) return plan.single_code == length_code ? 0 : ABSENT_CODE_BITS;
    return plan.code_lengths[length_code] != 0 ? plan.code_lengths[length_code] : ABSENT_CODE_BITS;
}

}  // namespace

void BlockCounts::clear() {
    std::fill(std::begin(symbols), std::end(symbols), 0u);
    std::fill(std::begin(distance_classes), std::end(distance_classes), 0u);
    tokens = 0;
}

bool block_code_is_valid(const BlockCode& code) {
    const bool symbols_ok = all_zero(code.symbol_lengths, SYMBOL_COUNT) ? code.single_symbol < SYMBOL_COUNT
                                                                         : complete_code(code.symbol_lengths, SYMBOL_COUNT);
    const bool classes_ok = all_zero(code.distance_lengths, DISTANCE_CLASS_COUNT)
                                ? code.single_distance_class < DISTANCE_CLASS_COUNT
                                : complete_code(code.distance_lengths, DISTANCE_CLASS_COUNT);
    return symbols_ok && classes_ok;
}

bool block_code_covers(const BlockCode& code, const BlockCounts& counts) {
    const bool symbols_single = all_zero(code.symbol_lengths, SYMBOL_COUNT);
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) {
        if (counts.symbols[s] == 0) continue;
        if (symbols_single ? s != code.single_symbol : code.symbol_lengths[s] == 0) return false;
    }
    const bool classes_single = all_zero(code.distance_lengths, DISTANCE_CLASS_COUNT);
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k) {
        if (counts.distance_classes[k] == 0) continue;
        if (classes_single ? k != code.single_distance_class : code.distance_lengths[k] == 0) return false;
    }
    return true;
}

void build_block_code(const BlockCounts& counts, BlockCode& code) {
    unsigned single = 0;
    limited_code_lengths(counts.symbols, SYMBOL_COUNT, code.symbol_lengths, single);
    code.single_symbol = static_cast<std::uint16_t>(single);
    limited_code_lengths(counts.distance_classes, DISTANCE_CLASS_COUNT, code.distance_lengths, single);
    code.single_distance_class = static_cast<std::uint16_t>(single);
}

std::uint64_t token_bits(const BlockCode& code, const BlockCounts& counts) {
    std::uint64_t bits = 0;
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) bits += std::uint64_t{counts.symbols[s]} * code.symbol_lengths[s];
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k) {
        const unsigned extra = distance_extra_bits(k);
        bits += std::uint64_t{counts.distance_classes[k]} * (code.distance_lengths[k] + extra);
    }
    return bits;
}

void plan_block_tables(const BlockCode& code, BlockTables& t) {
    t.code = code;
    std::uint32_t bits = 16;  // the count field

    t.symbols_single = all_zero(code.symbol_lengths, SYMBOL_COUNT);
    t.item_count = 0;
    t.symbol_count_field = 0;
    std::fill(std::begin(t.length_code_lengths), std::end(t.length_code_lengths), std::uint8_t{0});
    t.length_codes_single = true;
    t.single_length_code = 0;
    if (t.symbols_single) {
        // The length-code table is not used: its single-symbol form with code 0.
        bits += 2 * LENGTH_CODE_FIELD_BITS + 2 * SYMBOL_FIELD_BITS;
    } else {
        const unsigned n = used_length_count(code.symbol_lengths, SYMBOL_COUNT);
        unsigned longest_run = 0;
        for (unsigned i = 0, run = 0; i < n; ++i) {
            run = code.symbol_lengths[i] == 0 ? run + 1 : 0;
            longest_run = std::max(longest_run, run);
        }
        LengthPlan best;
        make_items(code.symbol_lengths, n, nullptr, best);
        code_and_price(best);
        LengthPlan round = best;
        RunSplits split;
        for (unsigned k = 0; k < ROUNDS && longest_run > 0; ++k) {
            split.compute(longest_run, price_of_code(round, SINGLE_ZERO_CODE),
                          price_of_code(round, SHORT_ZERO_RUN_CODE) + 4, price_of_code(round, LONG_ZERO_RUN_CODE) + 9);
            make_items(code.symbol_lengths, n, &split, round);
            code_and_price(round);
            if (round.bits < best.bits) best = round;
        }
        t.symbol_count_field = n;
        std::copy(best.items, best.items + best.item_count, t.items);
        t.item_count = best.item_count;
        std::copy(std::begin(best.code_lengths), std::end(best.code_lengths), t.length_code_lengths);
        t.length_codes_single = best.single;
        t.single_length_code = best.single_code;
        bits += best.bits;
    }

    const bool classes_single = all_zero(code.distance_lengths, DISTANCE_CLASS_COUNT);
    bits += classes_single ? 2 * DISTANCE_FIELD_BITS
                           : small_table_bits(code.distance_lengths, DISTANCE_CLASS_COUNT, DISTANCE_FIELD_BITS, false);
    t.bits = bits;

    assign_codes(code.symbol_lengths, SYMBOL_COUNT, t.symbol_codes);
    assign_codes(code.distance_lengths, DISTANCE_CLASS_COUNT, t.distance_codes);
    assign_codes(t.length_code_lengths, LENGTH_CODE_COUNT, t.length_code_codes);
}

void write_token_block(PackedBits& out, const BlockTables& t, const Token* tokens, unsigned count) {
    write_block_head(out, t, count);
    write_block_tokens(out, t, tokens, count);
}

void write_block_head(PackedBits& out, const BlockTables& t, unsigned count) {
    out.put(16, count);
    if (t.symbols_single) {
        out.put(LENGTH_CODE_FIELD_BITS, 0);
        out.put(LENGTH_CODE_FIELD_BITS, 0);
        out.put(SYMBOL_FIELD_BITS, 0);
        out.put(SYMBOL_FIELD_BITS, t.code.single_symbol);
    } else {
        if (t.length_codes_single) {
            out.put(LENGTH_CODE_FIELD_BITS, 0);
            out.put(LENGTH_CODE_FIELD_BITS, t.single_length_code);
        } else {
            write_small_table(out, t.length_code_lengths, LENGTH_CODE_COUNT, LENGTH_CODE_FIELD_BITS, true);
        }
        out.put(SYMBOL_FIELD_BITS, t.symbol_count_field);
        for (unsigned k = 0; k < t.item_count; ++k) {
            const LengthTableItem& item = t.items[k];
            out.put(t.length_code_lengths[item.length_code], t.length_code_codes[item.length_code]);
            if (const unsigned extra = length_code_extra_bits(item.length_code); extra != 0) out.put(extra, item.extra);
        }
    }
    const std::uint8_t* class_lengths = t.code.distance_lengths;
    if (all_zero(class_lengths, DISTANCE_CLASS_COUNT)) {
        out.put(DISTANCE_FIELD_BITS, 0);
        out.put(DISTANCE_FIELD_BITS, t.code.single_distance_class);
    } else {
        write_small_table(out, class_lengths, DISTANCE_CLASS_COUNT, DISTANCE_FIELD_BITS, false);
    }
}

void write_block_tokens(PackedBits& out, const BlockTables& t, const Token* tokens, unsigned count) {
    // Each token in one field (a literal) or two (a match: its symbol, then its class code with
    // the extra bits behind it, at most 16 + 11 bits).
    const std::uint8_t* class_lengths = t.code.distance_lengths;
    const std::uint8_t* symbol_lengths = t.code.symbol_lengths;
    const std::uint16_t* symbol_codes = t.symbol_codes;
    const std::uint16_t* class_codes = t.distance_codes;
    for (unsigned i = 0; i < count; ++i) {
        const Token token = tokens[i];
        const unsigned symbol = token_symbol(token);
        out.put(symbol_lengths[symbol], symbol_codes[symbol]);
        if (symbol >= FIRST_MATCH_SYMBOL) {
            const unsigned d = token_distance(token);
            const unsigned k = static_cast<unsigned>(std::bit_width(d));
            const unsigned extra = distance_extra_bits(k);
            out.put(class_lengths[k] + extra, (std::uint32_t{class_codes[k]} << extra) | (d & ((1u << extra) - 1)));
        }
    }
}

}  // namespace kelvo::engine
