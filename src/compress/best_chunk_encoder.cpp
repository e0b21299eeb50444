// The best level's chunk encoder: units of optimal parses, split into blocks, refined, guarded.
#include "compress/best_chunk_encoder.h"

namespace kelvo::engine {
namespace {

void add_token(SymbolCounts& counts, const LzToken& t) {
    if (t.length == 1)
        counts.add_literal(t.value);
    else
        counts.add_match(t.length, t.value);
}

// The exact encoder's tokens read in order, with the position each starts at.
struct ExactCursor {
    ExactRecordReader reader;
    std::uint32_t left;      // tokens not yet read
    std::uint32_t position;  // where the next token starts
    LzToken next{};

    ExactCursor(const ExactChunkTokens& exact, std::uint32_t start) : reader(exact.records), position(start) {
        left = 0;
        for (unsigned b = 0; b < exact.block_count; ++b) left += exact.block_tokens[b];
    }

    // The counts of the tokens that start before `end`.
    void count_until(std::uint32_t end, SymbolCounts& counts) {
        counts.clear();
        while (left > 0 && position < end) {
            const LzToken t = reader.read();
            --left;
            add_token(counts, t);
            position += t.length;
        }
    }
};

// The exact encoder's blocks of the chunk, written again.
std::uint64_t write_exact_blocks(BestWorkspace& w, const ExactChunkTokens& exact, BestBlockOutput& out) {
    out.restart();
    ExactRecordReader reader(exact.records);
    std::uint64_t bits = 0;
    for (unsigned b = 0; b < exact.block_count; ++b) {
        const std::uint32_t n = exact.block_tokens[b];
        SymbolCounts counts;
        for (std::uint32_t i = 0; i < n; ++i) {
            w.scratch[i] = reader.read();
            add_token(counts, w.scratch[i]);
        }
        BlockLengths lengths;
        choose_exact_codes(w.huffman, counts, lengths);
        bits += out.write_block(w.scratch, n, lengths);
    }
    return bits;
}

}  // namespace

std::uint64_t exact_chunk_bits(HuffmanBuilder& huffman, const ExactChunkTokens& exact) {
    ExactRecordReader reader(exact.records);
    std::uint64_t bits = 0;
    for (unsigned b = 0; b < exact.block_count; ++b) {
        SymbolCounts counts;
        for (std::uint32_t i = 0, n = exact.block_tokens[b]; i < n; ++i) add_token(counts, reader.read());
        BlockLengths lengths;
        choose_exact_codes(huffman, counts, lengths);
        bits += block_bits(lengths, counts);
    }
    return bits;
}

BestChunkResult encode_best_chunk(BestWorkspace& w, const std::uint8_t* data, std::uint32_t size,
                                  std::uint32_t history, const ExactChunkTokens& exact, BestBlockOutput& out) {
    BestChunkResult result;
    result.exact_bits = exact_chunk_bits(w.huffman, exact);
    out.restart();

    // Positions count from the first byte of history.
    const std::uint8_t* const base = data - history;
    const std::uint32_t end = history + size;
    w.matcher.reset();
    for (std::uint32_t p = 0; p < history; ++p) w.matcher.skip(base, p, end);

    ExactCursor exact_tokens(exact, history);
    std::uint64_t written = 0;
    for (std::uint32_t part = history; part < end;) {
        if (part == w.parser.unit_end() || part == history) w.parser.collect(w.matcher, base, part, end, end);
        std::uint32_t part_end = w.parser.unit_end();

        // The passes over the part, the first priced by the exact encoder's tokens over it.  The
        // first pass may end the part early, where its tokens fill the room; a later pass that
        // does not cover the same part is not taken.
        SymbolCounts counts;
        const ExactCursor before = exact_tokens;
        exact_tokens.count_until(part_end, counts);
        BlockLengths lengths;
        choose_optimal_codes(w.splitter.codes, counts, lengths);
        ParsePrices prices, best_prices;
        prices_from_codes(lengths, prices);
        std::uint64_t best_bits = ~std::uint64_t{0};
        std::uint32_t token_count = 0;
        bool last_is_best = false;
        for (unsigned pass = 0; pass < w.settings.passes; ++pass) {
            std::uint64_t price;
            std::uint32_t parsed_to;
            const std::uint32_t n =
                w.parser.parse(base, part, part_end, prices, w.tokens, price, BestWorkspace::TOKEN_CAPACITY, parsed_to);
            if (pass == 0 && parsed_to < part_end) {
                part_end = parsed_to;
                exact_tokens = before;
                exact_tokens.count_until(part_end, counts);
            }
            last_is_best = false;
            if (parsed_to == part_end) {
                count_tokens(w.tokens, n, counts);
                choose_optimal_codes(w.splitter.codes, counts, lengths);
                const std::uint64_t bits = block_bits(lengths, counts);
                last_is_best = bits < best_bits;
                if (last_is_best) {
                    best_bits = bits;
                    best_prices = prices;
                    token_count = n;
                }
                prices_from_codes(lengths, prices);
            }
        }
        if (!last_is_best) {
            std::uint64_t price;
            std::uint32_t parsed_to;
            token_count = w.parser.parse(base, part, part_end, best_prices, w.tokens, price,
                                         BestWorkspace::TOKEN_CAPACITY, parsed_to);
        }

        // The blocks, each refined and written.
        const unsigned blocks = split_into_blocks(w.splitter, w.tokens, token_count, w.block_ends);
        std::uint32_t first = 0, from = part;
        for (unsigned b = 0; b < blocks; ++b) {
            const std::uint32_t last = w.block_ends[b];
            std::uint32_t to = from;
            for (std::uint32_t i = first; i < last; ++i) to += w.tokens[i].length;
            const LzToken* tokens = w.tokens + first;
            std::uint32_t n = last - first;
            count_tokens(tokens, n, counts);
            choose_optimal_codes(w.splitter.codes, counts, lengths);
            if (w.settings.refine_blocks) {
                // Once more with the prices of the block's own codes; a parse with more tokens
                // than a block holds is not taken.
                const std::uint64_t bits = block_bits(lengths, counts);
                prices_from_codes(lengths, prices);
                std::uint64_t price;
                std::uint32_t parsed_to;
                const std::uint32_t m =
                    w.parser.parse(base, from, to, prices, w.scratch, price, MAX_BLOCK_TOKEN_COUNT, parsed_to);
                if (parsed_to == to) {
                    SymbolCounts refined_counts;
                    BlockLengths refined_lengths;
                    count_tokens(w.scratch, m, refined_counts);
                    choose_optimal_codes(w.splitter.codes, refined_counts, refined_lengths);
                    if (block_bits(refined_lengths, refined_counts) < bits) {
                        tokens = w.scratch;
                        n = m;
                        lengths = refined_lengths;
                    }
                }
            }
            written += out.write_block(tokens, n, lengths);
            if (written >= result.exact_bits) {
                result.bits = write_exact_blocks(w, exact, out);
                result.exact_blocks = true;
                return result;
            }
            first = last;
            from = to;
        }
        part = part_end;
    }
    result.bits = written;
    return result;
}

}  // namespace kelvo::engine
