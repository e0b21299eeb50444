// A slow, plain reader of the packed stream for the compressor's tests.
//
// It shares no code with the engine: bits are taken one at a time, codes are looked up by
// (length, value) pairs built from the lengths, and every table is kept as it was read, with
// the form it was sent in and the exact sequence of length codes, so that a test can check the
// encoder's choices and not only the tokens.  Anything that breaks the layout (an incomplete
// code, a run past the count, a code that matches no symbol, bits after the end) makes the
// read fail with a message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::test {

struct Token {
    std::uint16_t symbol = 0;    // 0..255 a literal, 256..509 a match of symbol - 253 bytes
    std::uint16_t distance = 0;  // distance value (0..4095) of a match, 0 for a literal
    bool operator==(const Token&) const = default;
};

inline Token literal(std::uint8_t byte) { return {byte, 0}; }
inline Token match(unsigned length, unsigned distance) {
    return {static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance)};
}

struct LengthCodeItem {
    unsigned code = 0;   // 0..18
    unsigned extra = 0;  // the run's extra bits (codes 1 and 2)
    bool operator==(const LengthCodeItem&) const = default;
};

struct SmallTable {
    bool single = false;
    unsigned single_symbol = 0;
    unsigned count_field = 0;            // n of the general form
    int zero_skip = -1;                  // the zero-skip value, -1 when no field was read
    std::vector<std::uint8_t> lengths;   // one per symbol of the alphabet
    std::size_t bits = 0;                // width of the table in the stream
};

struct ReadBlock {
    std::size_t start_bit = 0;
    unsigned count = 0;
    SmallTable length_codes;
    bool symbols_single = false;
    unsigned symbols_single_symbol = 0;
    unsigned symbol_count_field = 0;
    std::vector<std::uint8_t> symbol_lengths;  // 510
    std::vector<LengthCodeItem> length_code_items;
    SmallTable distances;
    std::size_t token_bits = 0;  // bits taken by the tokens
    std::vector<Token> tokens;
};

struct ReadStream {
    bool ok = false;
    std::string error;
    std::vector<ReadBlock> blocks;
    std::vector<Token> tokens;  // all blocks
    std::size_t end_bit = 0;    // first bit after the last token
};

namespace detail {

class BitSource {
public:
    explicit BitSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool bit(unsigned& out) {
        if (pos_ >= bytes_.size() * 8) return false;
        out = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    bool field(unsigned n, unsigned& out) {
        out = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b;
            if (!bit(b)) return false;
            out = (out << 1) | b;
        }
        return true;
    }
    std::size_t pos() const { return pos_; }
    std::size_t size_bits() const { return bytes_.size() * 8; }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// A prefix code given by its lengths, or a single symbol with the empty code.
class Code {
public:
    static bool from_lengths(const std::vector<std::uint8_t>& lengths, Code& code, std::string& error) {
        code = Code{};
        unsigned count[17] = {};
        std::uint32_t kraft = 0;
        unsigned used = 0;
        for (std::uint8_t L : lengths) {
            if (L > 16) {
                error = "code length above 16";
                return false;
            }
            if (L) {
                ++count[L];
                ++used;
                kraft += 1u << (16 - L);
            }
        }
        if (used < 2 || kraft != 65536) {
            error = "code lengths do not form a complete code";
            return false;
        }
        unsigned next[18] = {};
        for (unsigned L = 1; L <= 16; ++L) next[L + 1] = (next[L] + count[L]) << 1;
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s]) code.table_[{lengths[s], next[lengths[s]]++}] = s;
        return true;
    }
    static Code single(unsigned symbol) {
        Code c;
        c.single_ = true;
        c.symbol_ = symbol;
        return c;
    }
    bool decode(BitSource& in, unsigned& symbol) const {
        if (single_) {
            symbol = symbol_;
            return true;
        }
        unsigned value = 0;
        for (unsigned L = 1; L <= 16; ++L) {
            unsigned b;
            if (!in.bit(b)) return false;
            value = (value << 1) | b;
            auto it = table_.find({L, value});
            if (it != table_.end()) {
                symbol = it->second;
                return true;
            }
        }
        return false;
    }

private:
    bool single_ = false;
    unsigned symbol_ = 0;
    std::map<std::pair<unsigned, unsigned>, unsigned> table_;
};

inline bool read_small_table(BitSource& in, unsigned alphabet, unsigned w, bool zero_skip, SmallTable& t,
                             std::string& error) {
    const std::size_t start = in.pos();
    t = SmallTable{};
    t.lengths.assign(alphabet, 0);
    unsigned n;
    if (!in.field(w, n)) return error = "stream ends in a small table", false;
    if (n == 0) {
        t.single = true;
        if (!in.field(w, t.single_symbol)) return error = "stream ends in a small table", false;
        if (t.single_symbol >= alphabet) return error = "single symbol beyond the alphabet", false;
    } else {
        if (n > alphabet) return error = "small table count beyond the alphabet", false;
        t.count_field = n;
        unsigned i = 0;
        while (i < n) {
            unsigned L;
            if (!in.field(3, L)) return error = "stream ends in a small table", false;
            if (L == 7) {
                unsigned b;
                for (;;) {
                    if (!in.bit(b)) return error = "stream ends in a small table", false;
                    if (!b) break;
                    if (++L > 16) return error = "small length above 16", false;
                }
            }
            t.lengths[i++] = static_cast<std::uint8_t>(L);
            if (zero_skip && i == 3) {
                unsigned z;
                if (!in.field(2, z)) return error = "stream ends in a small table", false;
                t.zero_skip = static_cast<int>(z);
                i += z;
            }
        }
    }
    t.bits = in.pos() - start;
    return true;
}

}  // namespace detail

// Reads blocks until `plain_size` bytes are described (one block at least: an empty stream
// still holds one), then checks that only zero fill follows, up to the end of the last byte.
inline ReadStream read_stream(const std::vector<std::uint8_t>& bytes, std::uint64_t plain_size) {
    using detail::Code;
    ReadStream out;
    detail::BitSource in(bytes);
    std::uint64_t produced = 0;
    auto fail = [&](const std::string& why) {
        out.error = why + " (block " + std::to_string(out.blocks.size()) + ", bit " + std::to_string(in.pos()) + ")";
        return out;
    };
    do {
        ReadBlock block;
        block.start_bit = in.pos();
        if (!in.field(16, block.count)) return fail("stream ends in a block count");
        if (!detail::read_small_table(in, 19, 5, true, block.length_codes, out.error)) return fail(out.error);

        Code length_code;
        if (block.length_codes.single)
            length_code = Code::single(block.length_codes.single_symbol);
        else if (!Code::from_lengths(block.length_codes.lengths, length_code, out.error))
            return fail("length-code table: " + out.error);

        block.symbol_lengths.assign(510, 0);
        unsigned n;
        if (!in.field(9, n)) return fail("stream ends in the symbol length table");
        Code symbol_code;
        if (n == 0) {
            block.symbols_single = true;
            if (!in.field(9, block.symbols_single_symbol)) return fail("stream ends in the symbol length table");
            if (block.symbols_single_symbol >= 510) return fail("single symbol beyond the alphabet");
            symbol_code = Code::single(block.symbols_single_symbol);
        } else {
            if (n > 510) return fail("symbol count field beyond the alphabet");
            block.symbol_count_field = n;
            unsigned i = 0;
            while (i < n) {
                LengthCodeItem item;
                if (!length_code.decode(in, item.code)) return fail("undecodable length code");
                unsigned run = 0;
                if (item.code == 0) {
                    run = 1;
                } else if (item.code == 1) {
                    if (!in.field(4, item.extra)) return fail("stream ends in a run");
                    run = item.extra + 3;
                } else if (item.code == 2) {
                    if (!in.field(9, item.extra)) return fail("stream ends in a run");
                    run = item.extra + 20;
                } else {
                    block.symbol_lengths[i] = static_cast<std::uint8_t>(item.code - 2);
                    run = 0;
                    ++i;
                }
                if (i + run > n) return fail("zero run past the count field");
                i += run;
                block.length_code_items.push_back(item);
            }
            if (!Code::from_lengths(block.symbol_lengths, symbol_code, out.error))
                return fail("symbol lengths: " + out.error);
        }

        if (!detail::read_small_table(in, 13, 4, false, block.distances, out.error)) return fail(out.error);
        Code distance_code;
        if (block.distances.single)
            distance_code = Code::single(block.distances.single_symbol);
        else if (!Code::from_lengths(block.distances.lengths, distance_code, out.error))
            return fail("distance table: " + out.error);

        const std::size_t tokens_start = in.pos();
        for (unsigned k = 0; k < block.count; ++k) {
            Token t;
            unsigned s;
            if (!symbol_code.decode(in, s)) return fail("undecodable symbol");
            t.symbol = static_cast<std::uint16_t>(s);
            if (s >= 256) {
                unsigned cls;
                if (!distance_code.decode(in, cls)) return fail("undecodable distance class");
                unsigned d = cls;
                if (cls >= 2) {
                    unsigned extra;
                    if (!in.field(cls - 1, extra)) return fail("stream ends in distance bits");
                    d = (1u << (cls - 1)) + extra;
                }
                t.distance = static_cast<std::uint16_t>(d);
                produced += s - 253;
            } else {
                produced += 1;
            }
            block.tokens.push_back(t);
            out.tokens.push_back(t);
        }
        block.token_bits = in.pos() - tokens_start;
        out.blocks.push_back(std::move(block));
    } while (produced < plain_size);

    if (produced != plain_size) return fail("the tokens describe more bytes than the plain size");
    out.end_bit = in.pos();
    if ((out.end_bit + 7) / 8 != bytes.size()) return fail("the stream does not end with the byte of its last bit");
    for (unsigned b; in.bit(b);)
        if (b) return fail("nonzero fill bit after the last token");
    out.ok = true;
    return out;
}

}  // namespace kelvo::test
