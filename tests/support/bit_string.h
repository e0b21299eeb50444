// Expected packed bytes written down as bit fields: fields of any width, most significant bit
// first, completed with zero bits to a whole byte, as the packed stream is laid out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

class BitString {
public:
    // Appends the low n bits of v, most significant first.
    BitString& field(unsigned n, std::uint32_t v) {
        for (unsigned i = n; i > 0; --i) bits_.push_back(((v >> (i - 1)) & 1u) != 0);
        return *this;
    }
    BitString& zeros(unsigned n) {
        bits_.insert(bits_.end(), n, false);
        return *this;
    }
    // Appends a string of '0' and '1' characters (other characters are ignored).
    BitString& text(const std::string& s) {
        for (char c : s)
            if (c == '0' || c == '1') bits_.push_back(c == '1');
        return *this;
    }
    std::size_t size() const { return bits_.size(); }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
        return out;
    }

private:
    std::vector<bool> bits_;
};

// The bits of a byte sequence as '0'/'1' text, for readable failure messages.
inline std::string bit_text(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s.push_back(((b >> i) & 1) ? '1' : '0');
    return s;
}

}  // namespace kelvo::test
