// A test-side writer of packed streams: canonical codes, code tables, blocks and tokens.
//
// Built straight from the stream format and independent of the library's block encoder.  The
// low-level pieces (one small-table length, a count field, a length code with its extra bits)
// let a test write any stream, also a damaged one; `write_block` writes a whole valid block
// from two codes and a token list.  Given a random engine, `write_block` also makes every choice
// that a valid stream leaves open at random (how zero runs are split, trailing zero lengths,
// the zero-skip value, the length-code code), so that differential tests see streams the
// library's own writer never produces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "stream_bit_writer.h"

namespace kelvo::testing {

inline constexpr unsigned kSymbols = 510;
inline constexpr unsigned kDistanceClasses = 13;
inline constexpr unsigned kLengthCodes = 19;

struct CodeWord {
    std::uint32_t value = 0;
    unsigned length = 0;  // 0: the empty code of a single-symbol table, or no code
};

// The canonical code values of a set of lengths: shorter codes first, and among codes of one
// length the smaller symbol first.
inline std::vector<CodeWord> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::uint32_t count[17] = {};
    for (std::uint8_t length : lengths)
        if (length != 0) ++count[length];
    std::uint32_t first[18] = {};
    for (unsigned length = 1; length < 16; ++length) first[length + 1] = (first[length] + count[length]) * 2;
    std::vector<CodeWord> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == 0) continue;
        codes[s] = {first[lengths[s]]++, lengths[s]};
    }
    return codes;
}

// The sum of 2^(16 - L) over the lengths: 65536 for a complete code.
inline std::uint32_t code_space(const std::vector<std::uint8_t>& lengths) {
    std::uint32_t sum = 0;
    for (std::uint8_t length : lengths)
        if (length != 0) sum += 1u << (16 - length);
    return sum;
}

// One of a block's codes: general (a length per symbol) or single-symbol (one symbol, empty code).
struct CodeTable {
    std::vector<std::uint8_t> lengths;  // one per symbol of the alphabet, for the general form
    int single = -1;                    // the symbol of the single-symbol form

    static CodeTable single_symbol(unsigned alphabet_size, unsigned symbol) {
        CodeTable t;
        t.lengths.assign(alphabet_size, 0);
        t.single = static_cast<int>(symbol);
        return t;
    }
    static CodeTable general(std::vector<std::uint8_t> lengths) {
        CodeTable t;
        t.lengths = std::move(lengths);
        return t;
    }
    bool is_single() const { return single >= 0; }
    bool has(unsigned symbol) const {
        return is_single() ? static_cast<int>(symbol) == single : symbol < lengths.size() && lengths[symbol] != 0;
    }
    std::vector<CodeWord> words() const {
        if (is_single()) return std::vector<CodeWord>(lengths.size());
        return canonical_codes(lengths);
    }
};

inline void put_code(StreamBitWriter& w, const CodeWord& c) { w.put(c.length, c.value); }

// A length of a small table: 0 to 6 in 3 bits, 7 to 16 as L - 4 one bits and a zero bit.
// Lengths above 16 are written in the same escape, for damaged streams.
inline void put_small_length(StreamBitWriter& w, unsigned length) {
    if (length < 7) {
        w.put(3, length);
        return;
    }
    w.put_ones(length - 4);
    w.put_bit(0);
}

// A general small table: count n = lengths.size(), then the lengths; with a zero-skip field the
// 2-bit value z follows the third length and the lengths of symbols 3 to 2 + z are not written.
inline void put_small_table(StreamBitWriter& w, unsigned field_width, const std::vector<std::uint8_t>& lengths,
                            bool zero_skip_field = false, unsigned zero_skip = 0) {
    w.put(field_width, static_cast<std::uint32_t>(lengths.size()));
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        put_small_length(w, lengths[i]);
        if (zero_skip_field && i == 2) {
            w.put(2, zero_skip);
            i += zero_skip;
        }
    }
}

inline void put_single_table(StreamBitWriter& w, unsigned field_width, unsigned symbol) {
    w.put(field_width, 0);
    w.put(field_width, symbol);
}

// One entry of the symbol length table: a length code and the value of its extra bits.
struct LengthItem {
    unsigned code = 0;   // 0 to 18
    unsigned extra = 0;  // 4 bits for code 1, 9 bits for code 2
};

inline unsigned length_item_extra_bits(unsigned code) { return code == 1 ? 4 : code == 2 ? 9 : 0; }

inline void put_length_item(StreamBitWriter& w, const std::vector<CodeWord>& length_code_words, const LengthItem& item) {
    put_code(w, length_code_words.at(item.code));
    w.put(length_item_extra_bits(item.code), item.extra);
}

// The zero-run encoding of a run of r zero lengths: the writer's own choice, or (with an engine)
// any valid split into single zeros, short runs and long runs.
inline void append_zero_run(std::vector<LengthItem>& items, unsigned run, std::mt19937* rng) {
    while (run > 0) {
        if (rng == nullptr) {
            if (run <= 2) {
                items.push_back({0, 0});
                run -= 1;
            } else if (run <= 18) {
                items.push_back({1, run - 3});
                run = 0;
            } else if (run == 19) {
                items.push_back({0, 0});
                items.push_back({1, 15});
                run = 0;
            } else {
                items.push_back({2, run - 20});
                run = 0;
            }
            continue;
        }
        std::vector<unsigned> choices = {0};
        if (run >= 3) choices.push_back(1);
        if (run >= 20) choices.push_back(2);
        const unsigned code = choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(*rng)];
        unsigned take = 1;
        if (code == 1) take = std::uniform_int_distribution<unsigned>(3, std::min(run, 18u))(*rng);
        if (code == 2) take = std::uniform_int_distribution<unsigned>(20, std::min(run, 531u))(*rng);
        items.push_back({code, code == 0 ? 0 : code == 1 ? take - 3 : take - 20});
        run -= take;
    }
}

// The length items of symbols 0 to n - 1.
inline std::vector<LengthItem> length_items(const std::vector<std::uint8_t>& lengths, unsigned n, std::mt19937* rng) {
    std::vector<LengthItem> items;
    unsigned i = 0;
    while (i < n) {
        if (lengths[i] != 0) {
            items.push_back({lengths[i] + 2u, 0});
            ++i;
            continue;
        }
        unsigned run = 0;
        while (i + run < n && lengths[i + run] == 0) ++run;
        append_zero_run(items, run, rng);
        i += run;
    }
    return items;
}

// A complete code over `symbols` (at least two): lengths of a binary tree grown by splitting
// leaves, the shallowest first, or (with an engine) random leaves no deeper than max_length,
// often the deepest, so that long codes are common.
inline std::vector<std::uint8_t> complete_lengths(unsigned alphabet_size, std::vector<unsigned> symbols,
                                                  std::mt19937* rng = nullptr, unsigned max_length = 16) {
    if (symbols.size() < 2) throw std::invalid_argument("a complete code needs two symbols");
    std::vector<unsigned> depths = {0};
    while (depths.size() < symbols.size()) {
        std::size_t pick = 0;
        if (rng == nullptr) {
            pick = static_cast<std::size_t>(std::min_element(depths.begin(), depths.end()) - depths.begin());
        } else {
            std::vector<std::size_t> open;
            for (std::size_t k = 0; k < depths.size(); ++k)
                if (depths[k] < max_length) open.push_back(k);
            if (open.empty()) throw std::invalid_argument("too many symbols for the length limit");
            if (std::uniform_int_distribution<int>(0, 3)(*rng) == 0) {
                pick = *std::max_element(open.begin(), open.end(), [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });
            } else {
                pick = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(*rng)];
            }
        }
        const unsigned d = depths[pick] + 1;
        depths[pick] = d;
        depths.push_back(d);
    }
    if (rng != nullptr) std::shuffle(symbols.begin(), symbols.end(), *rng);
    std::vector<std::uint8_t> lengths(alphabet_size, 0);
    for (std::size_t k = 0; k < symbols.size(); ++k) lengths[symbols[k]] = static_cast<std::uint8_t>(depths[k]);
    return lengths;
}

struct Token {
    std::uint16_t symbol = 0;    // 0 to 255 a literal, 256 to 509 a match of length symbol - 253
    std::uint16_t distance = 0;  // 0 to 4095, for a match
    static Token literal(unsigned byte) { return {static_cast<std::uint16_t>(byte), 0}; }
    static Token match(unsigned length, unsigned distance) {
        return {static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance)};
    }
};

inline unsigned distance_class(unsigned d) {
    unsigned c = 0;
    while ((d >> c) != 0) ++c;
    return c;
}

inline void put_distance(StreamBitWriter& w, const std::vector<CodeWord>& distance_words, unsigned d) {
    const unsigned c = distance_class(d);
    put_code(w, distance_words.at(c));
    if (c >= 2) w.put(c - 1, d & ((1u << (c - 1)) - 1));
}

inline void put_tokens(StreamBitWriter& w, const std::vector<CodeWord>& symbol_words,
                       const std::vector<CodeWord>& distance_words, const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
        put_code(w, symbol_words.at(t.symbol));
        if (t.symbol >= 256) put_distance(w, distance_words, t.distance);
    }
}

// One index past the last symbol with a nonzero length.
inline unsigned used_count(const std::vector<std::uint8_t>& lengths) {
    unsigned n = static_cast<unsigned>(lengths.size());
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// A small table (distance classes, or length codes with the zero-skip field) for `code`.
inline void put_small_code(StreamBitWriter& w, unsigned field_width, const CodeTable& code, bool zero_skip_field,
                           std::mt19937* rng) {
    if (code.is_single()) {
        put_single_table(w, field_width, static_cast<unsigned>(code.single));
        return;
    }
    unsigned n = used_count(code.lengths);
    if (rng != nullptr) n = std::uniform_int_distribution<unsigned>(n, static_cast<unsigned>(code.lengths.size()))(*rng);
    std::vector<std::uint8_t> written(code.lengths.begin(), code.lengths.begin() + n);
    unsigned zero_skip = 0;
    if (zero_skip_field && n >= 3) {
        // Zero lengths from symbol 3 on, at most three; symbols at or past n count as zero.
        unsigned zeros = 0;
        while (zeros < 3 && (3 + zeros >= n || written[3 + zeros] == 0)) ++zeros;
        zero_skip = rng == nullptr ? zeros : std::uniform_int_distribution<unsigned>(0, zeros)(*rng);
        if (3 + zero_skip > n) written.resize(3 + zero_skip, 0);
    }
    w.put(field_width, n);
    for (unsigned i = 0; i < n; ++i) {
        put_small_length(w, written[i]);
        if (zero_skip_field && i == 2) {
            w.put(2, zero_skip);
            i += zero_skip;
        }
    }
}

// A whole valid block: the count field, the three tables and the tokens.  The length-code code is
// derived from the length items the symbol code needs.
inline void write_block(StreamBitWriter& w, const CodeTable& symbols, const CodeTable& distances,
                        const std::vector<Token>& tokens, std::mt19937* rng = nullptr, int count_field = -1) {
    w.put(16, count_field >= 0 ? static_cast<std::uint32_t>(count_field) : static_cast<std::uint32_t>(tokens.size()));
    if (symbols.is_single()) {
        const unsigned unused_symbol = rng == nullptr ? 0 : std::uniform_int_distribution<unsigned>(0, kLengthCodes - 1)(*rng);
        put_single_table(w, 5, unused_symbol);
        put_single_table(w, 9, static_cast<unsigned>(symbols.single));
    } else {
        unsigned n = used_count(symbols.lengths);
        if (rng != nullptr && std::uniform_int_distribution<int>(0, 2)(*rng) == 0)
            n = std::uniform_int_distribution<unsigned>(n, kSymbols)(*rng);
        const std::vector<LengthItem> items = length_items(symbols.lengths, n, rng);
        std::vector<unsigned> used;
        for (const LengthItem& item : items)
            if (std::find(used.begin(), used.end(), item.code) == used.end()) used.push_back(item.code);
        std::sort(used.begin(), used.end());
        const CodeTable length_codes = used.size() == 1
                                           ? CodeTable::single_symbol(kLengthCodes, used[0])
                                           : CodeTable::general(complete_lengths(kLengthCodes, used, rng));
        put_small_code(w, 5, length_codes, true, rng);
        const std::vector<CodeWord> length_words = length_codes.words();
        w.put(9, n);
        for (const LengthItem& item : items) put_length_item(w, length_words, item);
    }
    put_small_code(w, 4, distances, false, rng);
    put_tokens(w, symbols.words(), distances.words(), tokens);
}

// The plain bytes that a token list stands for (history before the first byte reads as zero).
inline std::vector<std::uint8_t> plain_of(const std::vector<Token>& tokens, std::vector<std::uint8_t> plain = {}) {
    for (const Token& t : tokens) {
        if (t.symbol < 256) {
            plain.push_back(static_cast<std::uint8_t>(t.symbol));
            continue;
        }
        const unsigned length = t.symbol - 253u;
        for (unsigned k = 0; k < length; ++k) {
            const std::size_t p = plain.size();
            plain.push_back(p >= t.distance + 1u ? plain[p - t.distance - 1] : 0);
        }
    }
    return plain;
}

}  // namespace kelvo::testing
