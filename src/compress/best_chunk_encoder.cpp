// The best level's chunk encoder: units of optimal parses, split into blocks, refined, guarded.
#include "compress/best_chunk_encoder.h"

namespace kelvo::engine {
namespace {

// The exact encoder's tokens read in order, with the position each starts at.
struct ExactCursor {
    ExactRecordReader reader;
    std::uint32_t left;      // tokens not yet read
    std::uint32_t position;  // where the next token starts

    ExactCursor(const ExactChunkTokens& exact, std::uint32_t start) : reader(exact.records), position(start) {
        left = 0;
        for (unsigned b = 0; b < exact.block_count; ++b) left += exact.block_tokens[b];
    }

    // The counts of the tokens that start before `end`.
    void count_until(std::uint32_t end, SymbolCounts& counts) {
        counts.clear();
        while (left > 0 && position < end) {
            const Token t = reader.read();
            --left;
            counts.add(t);
            position += token_bytes(t);
        }
    }
};

// The exact encoder's matches, as hints for the parse: its full search finds the longest match
// at every position, which a bounded search may miss.
class ExactHints final : public MatchHints {
public:
    ExactHints(const ExactChunkTokens& exact, std::uint32_t start) : cursor_(exact, start) {}

    bool next(std::uint32_t position, MatchHint& hint) override {
        while (cursor_.left > 0) {
            const std::uint32_t at = cursor_.position;
            const Token t = cursor_.reader.read();
            --cursor_.left;
            cursor_.position += token_bytes(t);
            if (at >= position && token_symbol(t) >= FIRST_MATCH_SYMBOL) {
                hint = {at, static_cast<std::uint16_t>(token_bytes(t)), static_cast<std::uint16_t>(token_distance(t) + 1)};
                return true;
            }
        }
        return false;
    }

private:
    ExactCursor cursor_;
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
            counts.add(w.scratch[i]);
        }
        BlockLengths lengths;
        choose_exact_codes(w.huffman, counts, lengths);
        bits += out.plan_exact_block(w.scratch, n, lengths);
        out.write_planned();
    }
    return bits;
}

// The flat code: every byte value 8 bits, no match symbol, no distance class.
void flat_lengths(BlockLengths& lengths) {
    lengths = BlockLengths{};
    for (unsigned b = 0; b < 256; ++b) lengths.symbol[b] = 8;
}

// The head of a block in the flat code: the count, the single length code of the symbol
// lengths, their count field, and the distance table's single-symbol form.
constexpr std::uint64_t FLAT_HEAD_BITS = 16 + 2 * LENGTH_CODE_FIELD_BITS + SYMBOL_FIELD_BITS + 2 * DISTANCE_FIELD_BITS;

}  // namespace

std::uint64_t exact_chunk_bits(HuffmanBuilder& huffman, const ExactChunkTokens& exact) {
    ExactRecordReader reader(exact.records);
    std::uint64_t bits = 0;
    for (unsigned b = 0; b < exact.block_count; ++b) {
        SymbolCounts counts;
        for (std::uint32_t i = 0, n = exact.block_tokens[b]; i < n; ++i) counts.add(reader.read());
        BlockLengths lengths;
        choose_exact_codes(huffman, counts, lengths);
        bits += block_bits(lengths, counts);
    }
    return bits;
}

BestChunkResult encode_exact_chunk(BestWorkspace& w, const ExactChunkTokens& exact, BestBlockOutput& out) {
    BestChunkResult result;
    result.exact_bits = exact_chunk_bits(w.huffman, exact);
    result.bits = write_exact_blocks(w, exact, out);
    result.exact_blocks = true;
    return result;
}

BestChunkResult encode_best_chunk(BestWorkspace& w, const std::uint8_t* data, std::uint32_t size,
                                  std::uint32_t history, const ExactChunkTokens& exact, BestBlockOutput& out) {
    if (w.settings.exact_blocks_only) return encode_exact_chunk(w, exact, out);
    BestChunkResult result;
    result.exact_bits = exact_chunk_bits(w.huffman, exact);
    out.restart();

    // Positions count from the first byte of history.
    const std::uint8_t* const base = data - history;
    const std::uint32_t end = history + size;
    w.matcher.reset();
    for (std::uint32_t p = 0; p < history; ++p) w.matcher.skip(base, p, end);

    ExactCursor exact_tokens(exact, history);
    ExactHints hints(exact, history);
    std::uint64_t written = 0;
    for (std::uint32_t part = history; part < end;) {
        if (part == w.parser.unit_end() || part == history)
            w.parser.collect(w.matcher, base, part, end, end, w.settings.exact_hints ? &hints : nullptr);
        std::uint32_t part_end = w.parser.unit_end();

        // The passes over the part, the first priced by the exact encoder's tokens over it.  The
        // first pass may end the part early, where its tokens fill the room; a later pass that
        // does not cover the same part is not taken.
        SymbolCounts counts;
        const ExactCursor before = exact_tokens;
        exact_tokens.count_until(part_end, counts);
        BlockLengths lengths;
        choose_optimal_codes(w.splitter.codes, counts, lengths);
        ParsePrices prices;
        prices_from_codes(lengths, prices, w.settings.absent_bits);
        if (w.settings.sample_divisor != 0 && part_end - part >= 4 * OptimalParser::DP_WINDOW) {
            // A first parse of the part's start only, for prices nearer to what the parse of the
            // whole part will take than the exact encoder's tokens give.
            const std::uint32_t sample_end = part + (part_end - part) / w.settings.sample_divisor;
            std::uint64_t price;
            std::uint32_t parsed_to;
            const std::uint32_t n = w.parser.parse(base, part, sample_end, prices, w.tokens, price,
                                                   BestWorkspace::TOKEN_CAPACITY, parsed_to);
            SymbolCounts sample;
            count_tokens(w.tokens, n, sample);
            choose_optimal_codes(w.splitter.codes, sample, lengths);
            prices_from_codes(lengths, prices, w.settings.absent_bits);
        }
        // The first pass always covers its part (the part ends where it stops), so it sets these.
        ParsePrices best_prices = prices;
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
                prices_from_codes(lengths, prices, w.settings.absent_bits);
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
            for (std::uint32_t i = first; i < last; ++i) to += token_bytes(w.tokens[i]);
            const Token* tokens = w.tokens + first;
            std::uint32_t n = last - first;
            count_tokens(tokens, n, counts);
            choose_optimal_codes(w.splitter.codes, counts, lengths);
            // Once more with the prices of the block's own codes, where they differ from the
            // prices the part was parsed with; a parse with more tokens than a block holds is not
            // taken.
            const bool refine = w.settings.refine_blocks || (w.settings.refine_split_blocks && blocks > 1);
            if (refine) {
                const std::uint64_t bits = block_bits(lengths, counts);
                prices_from_codes(lengths, prices, w.settings.absent_bits);
                std::uint64_t price;
                std::uint32_t parsed_to;
                const std::uint32_t m =
                    w.parser.parse(base, from, to, prices, w.scratch, price, MAX_BLOCK_TOKENS, parsed_to);
                if (parsed_to == to) {
                    SymbolCounts refined_counts;
                    BlockLengths refined_lengths;
                    count_tokens(w.scratch, m, refined_counts);
                    choose_optimal_codes(w.splitter.codes, refined_counts, refined_lengths);
                    if (block_bits(refined_lengths, refined_counts) < bits) {
                        tokens = w.scratch;
                        n = m;
                        lengths = refined_lengths;
                        counts = refined_counts;
                    }
                }
            }
            std::uint64_t planned = out.plan_block(tokens, n, lengths);
            if (to - from <= MAX_BLOCK_TOKENS && FLAT_HEAD_BITS + 8 * std::uint64_t{to - from} < planned) {
                // The block's bytes as literals in the flat code take fewer bits: its few
                // matches cost more in codes for all its literals than they save.
                for (std::uint32_t i = 0; i < to - from; ++i) w.scratch[i] = literal_token(base[from + i]);
                BlockLengths flat;
                flat_lengths(flat);
                planned = out.plan_block(w.scratch, to - from, flat);
            }
            if (written + planned >= result.exact_bits) {
                result.bits = write_exact_blocks(w, exact, out);
                result.exact_blocks = true;
                return result;
            }
            out.write_planned();
            written += planned;
            first = last;
            from = to;
        }
        part = part_end;
    }
    result.bits = written;
    return result;
}

}  // namespace kelvo::engine
