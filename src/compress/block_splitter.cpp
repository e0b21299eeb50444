// Block splitting by bisection over a grid of cut points.
#include "compress/block_splitter.h"

#include <bit>

namespace kelvo::engine {
namespace {

// log2(x) in 1/4096 bits for x from 1 to 4096: log2_table[x].  Built by the compiler: a table
// made at run time would be made at the start of every process that links the engine, whether it
// packs at the best level or not (some 50,000 multiplications before main).
struct Log2Table {
    std::uint32_t value[4097] = {};
    constexpr Log2Table() {
        // Integer square-and-compare: the fraction of log2(x) bit by bit, 12 bits of it.
        value[0] = 0;
        for (std::uint32_t x = 1; x <= 4096; ++x) {
            std::uint32_t whole = static_cast<std::uint32_t>(std::bit_width(x)) - 1;
            // m in [1, 2) as a 1.31 fixed-point number.
            std::uint64_t m = (std::uint64_t{x} << 31) >> whole;
            std::uint32_t fraction = 0;
            for (int bit = 11; bit >= 0; --bit) {
                m = (m * m) >> 31;
                if (m >= (std::uint64_t{1} << 32)) {
                    m >>= 1;
                    fraction |= 1u << bit;
                }
            }
            value[x] = (whole << 12) | fraction;
        }
    }
};

constexpr Log2Table log2_table;

// log2(x) in 1/4096 bits, for any x >= 1 (the low bits of large x are dropped).
std::uint32_t log2_fixed(std::uint32_t x) {
    unsigned shift = 0;
    while (x > 4096) {
        x >>= 1;
        ++shift;
    }
    return log2_table.value[x] + (shift << 12);
}

// What an alphabet's symbols cost, about, in 1/4096 bits: their entropy.
std::uint64_t entropy_cost(const std::uint32_t* counts, unsigned n, unsigned& used) {
    std::uint64_t total = 0;
    for (unsigned i = 0; i < n; ++i) total += counts[i];
    used = 0;
    if (total == 0) return 0;
    const std::uint32_t log_total = log2_fixed(static_cast<std::uint32_t>(total));
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (counts[i] == 0) continue;
        ++used;
        bits += std::uint64_t{counts[i]} * (log_total - log2_fixed(counts[i]));
    }
    return bits;
}

// A quick estimate of a block's bits (in 1/4096 bits), for choosing among cut points: the
// entropy of its symbols and classes, the extra bits, and tables of some 4 bits per symbol
// used.
std::uint64_t estimated_bits(const SymbolCounts& counts) {
    unsigned used_symbols, used_classes;
    std::uint64_t bits = entropy_cost(counts.symbol, SYMBOL_COUNT, used_symbols);
    bits += entropy_cost(counts.classes, DISTANCE_CLASS_COUNT, used_classes);
    std::uint64_t plain = 60 + 4 * std::uint64_t{used_symbols} + 3 * std::uint64_t{used_classes};
    for (unsigned k = 2; k < DISTANCE_CLASS_COUNT; ++k) plain += std::uint64_t{counts.classes[k]} * (k - 1);
    return bits + (plain << 12);
}

std::uint64_t optimal_bits(LengthLimitedCodeBuilder& builder, const SymbolCounts& counts) {
    BlockLengths lengths;
    choose_optimal_codes(builder, counts, lengths);
    return block_bits(lengths, counts);
}

constexpr std::uint32_t blocks_needed(std::uint32_t tokens) {
    return (tokens + MAX_BLOCK_TOKENS - 1) / MAX_BLOCK_TOKENS;
}

// Splits tokens[begin..end), whose counts are `all`, appending the ends of its blocks.
void split_run(BlockSplitter& s, const Token* tokens, std::uint32_t begin, std::uint32_t end,
               const SymbolCounts& all, std::uint32_t* ends, unsigned& count) {
    const std::uint32_t n = end - begin;
    const bool must_cut = n > MAX_BLOCK_TOKENS;
    if (!must_cut && n < 2 * BlockSplitter::MIN_TOKENS) {
        ends[count++] = end;
        return;
    }
    // The cut points are compared by estimate; the best one is then priced exactly.
    const std::uint64_t whole = must_cut ? ~std::uint64_t{0} : estimated_bits(all);
    std::uint64_t best = whole;
    std::uint32_t best_at = 0;
    SymbolCounts left, best_left;
    std::uint32_t counted = begin;
    for (unsigned g = 1; g < BlockSplitter::GRID; ++g) {
        const std::uint32_t at = begin + static_cast<std::uint32_t>(std::uint64_t{n} * g / BlockSplitter::GRID);
        for (; counted < at; ++counted) left.add(tokens[counted]);
        if (at - begin < BlockSplitter::MIN_TOKENS || end - at < BlockSplitter::MIN_TOKENS) continue;
        // A forced cut makes no more blocks than the run needs at the least.
        if (must_cut && blocks_needed(at - begin) + blocks_needed(end - at) > blocks_needed(n)) continue;
        SymbolCounts right = all;
        right.subtract(left);
        const std::uint64_t cost = estimated_bits(left) + estimated_bits(right);
        if (cost < best) {
            best = cost;
            best_at = at;
            best_left = left;
        }
    }
    if (best_at == 0 && must_cut) {
        // No grid point gave a cut (cannot happen with a grid this fine, but stay safe).
        best_at = begin + n / 2;
        best_left.clear();
        for (std::uint32_t i = begin; i < best_at; ++i) best_left.add(tokens[i]);
    }
    SymbolCounts right = all;
    right.subtract(best_left);
    if (best_at != 0 && !must_cut &&
        optimal_bits(s.codes, best_left) + optimal_bits(s.codes, right) >= optimal_bits(s.codes, all))
        best_at = 0;
    if (best_at == 0) {
        ends[count++] = end;
        return;
    }
    split_run(s, tokens, begin, best_at, best_left, ends, count);
    split_run(s, tokens, best_at, end, right, ends, count);
}

}  // namespace

unsigned split_into_blocks(BlockSplitter& splitter, const Token* tokens, std::uint32_t n, std::uint32_t* ends) {
    if (n == 0) return 0;
    SymbolCounts all;
    count_tokens(tokens, n, all);
    unsigned count = 0;
    split_run(splitter, tokens, 0, n, all, ends, count);
    return count;
}

}  // namespace kelvo::engine
