// A slow, plain decoder of packed streams, for differential tests of the library's decoder.
//
// It reads one bit at a time from a byte vector (zero bits past its end, as the library's bit
// reader delivers once the packed bytes are used up; a table, symbol or distance that takes a
// bit past the end is damage, as it is to the library) and decodes every code by extending a
// code value bit by bit until it equals the canonical code of some symbol of that length: no
// lookup tables, no trees, no window.  It keeps the whole plain data and reads a match's
// bytes from it, zero before the first byte.  Damaged streams are refused by the same rules as
// the library's: a set of lengths that is not a complete code, a count above its alphabet, a
// single symbol outside it, a small-table length above 16, a zero run or skip past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "packed_stream_builder.h"

namespace kelvo::testing {

struct ReferenceResult {
    std::vector<std::uint8_t> plain;  // the bytes produced, up to the failure
    bool damaged = false;             // a table was refused
};

class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const std::vector<std::uint8_t>& stream) : stream_(stream) {}

    ReferenceResult decode(std::size_t plain_size) {
        ReferenceResult result;
        std::uint32_t block_left = 0;
        bool have_block = false;
        while (result.plain.size() < plain_size) {
            if (!have_block || block_left == 0) {
                block_left = bits(16);
                if (block_left == 0) block_left = 65536;
                if (!read_tables() || past_end()) {
                    result.damaged = true;
                    return result;
                }
                have_block = true;
            }
            --block_left;
            const unsigned symbol = decode_with(symbols_);
            if (past_end()) {
                result.damaged = true;
                return result;
            }
            if (symbol < 256) {
                result.plain.push_back(static_cast<std::uint8_t>(symbol));
                continue;
            }
            const unsigned length = symbol - 253;
            const unsigned c = decode_with(distances_);
            unsigned d = c;
            if (c >= 2) d = (1u << (c - 1)) + bits(c - 1);
            if (past_end()) {
                result.damaged = true;
                return result;
            }
            for (unsigned k = 0; k < length && result.plain.size() < plain_size; ++k) {
                const std::size_t p = result.plain.size();
                result.plain.push_back(p >= d + 1u ? result.plain[p - d - 1] : 0);
            }
        }
        return result;
    }

private:
    // A code as a map from (length, value) to symbol; a single-symbol code decodes from no bits.
    struct Code {
        int single = -1;
        std::map<std::pair<unsigned, std::uint32_t>, unsigned> by_word;
    };

    bool past_end() const { return position_ > stream_.size() * 8; }

    unsigned bit() {
        const std::size_t byte = position_ / 8;
        const unsigned b = byte < stream_.size() ? (stream_[byte] >> (7 - position_ % 8)) & 1u : 0u;
        ++position_;
        return b;
    }

    std::uint32_t bits(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v = (v << 1) | bit();
        return v;
    }

    unsigned decode_with(const Code& code) {
        if (code.single >= 0) return static_cast<unsigned>(code.single);
        std::uint32_t value = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            value = (value << 1) | bit();
            auto it = code.by_word.find({length, value});
            if (it != code.by_word.end()) return it->second;
        }
        return 0;  // cannot happen for a complete code
    }

    static bool make_code(const std::vector<std::uint8_t>& lengths, Code& code) {
        if (code_space(lengths) != 65536) return false;
        code = Code{};
        const std::vector<CodeWord> words = canonical_codes(lengths);
        for (std::size_t s = 0; s < words.size(); ++s)
            if (words[s].length != 0) code.by_word[{words[s].length, words[s].value}] = static_cast<unsigned>(s);
        return true;
    }

    bool read_small(unsigned alphabet_size, unsigned field_width, bool zero_skip_field, Code& code) {
        const unsigned n = bits(field_width);
        if (n == 0) {
            const unsigned s = bits(field_width);
            if (s >= alphabet_size) return false;
            code = Code{};
            code.single = static_cast<int>(s);
            return true;
        }
        if (n > alphabet_size) return false;
        std::vector<std::uint8_t> lengths(alphabet_size, 0);
        for (unsigned i = 0; i < n;) {
            unsigned length = bits(3);
            if (length == 7) {
                while (bit() == 1) {
                    if (++length > 16) return false;
                }
            }
            lengths[i++] = static_cast<std::uint8_t>(length);
            if (zero_skip_field && i == 3) {
                const unsigned skip = bits(2);
                if (i + skip > alphabet_size) return false;
                i += skip;
            }
        }
        return make_code(lengths, code);
    }

    bool read_tables() {
        Code length_codes;
        if (!read_small(kLengthCodes, 5, true, length_codes)) return false;
        const unsigned n = bits(9);
        if (n == 0) {
            const unsigned s = bits(9);
            if (s >= kSymbols) return false;
            symbols_ = Code{};
            symbols_.single = static_cast<int>(s);
        } else {
            if (n > kSymbols) return false;
            std::vector<std::uint8_t> lengths(kSymbols, 0);
            for (unsigned i = 0; i < n;) {
                const unsigned c = decode_with(length_codes);
                if (c >= 3) {
                    lengths[i++] = static_cast<std::uint8_t>(c - 2);
                    continue;
                }
                const unsigned run = c == 0 ? 1 : c == 1 ? bits(4) + 3 : bits(9) + 20;
                if (i + run > kSymbols) return false;
                i += run;
            }
            if (!make_code(lengths, symbols_)) return false;
        }
        return read_small(kDistanceClasses, 4, false, distances_);
    }

    const std::vector<std::uint8_t>& stream_;
    std::size_t position_ = 0;
    Code symbols_;
    Code distances_;
};

inline ReferenceResult reference_decode(const std::vector<std::uint8_t>& stream, std::size_t plain_size) {
    return ReferenceDecoder(stream).decode(plain_size);
}

}  // namespace kelvo::testing
