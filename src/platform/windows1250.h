// Windows-1250 text from readable UTF-8 literals, converted at compile time.
//
// The library's messages and prompts are Windows-1250 bytes.  They are written in the source
// as ordinary UTF-8 literals and turned into those bytes by `cp1250(u8"...")`; only the
// Polish letters the library uses are known, and any other non-ASCII character stops the
// build.  Text shown to a person is converted back at the edges (the command-line tool, the
// C++ interface), with iconv.
#pragma once

#include <array>
#include <cstddef>

namespace kelvo::platform {

namespace detail {

struct Cp1250Letter {
    char32_t code_point;
    unsigned char byte;
};

inline constexpr Cp1250Letter kPolishLetters[] = {
    {U'ą', 0xB9}, {U'ć', 0xE6}, {U'ę', 0xEA}, {U'ł', 0xB3}, {U'ń', 0xF1}, {U'ó', 0xF3},
    {U'ś', 0x9C}, {U'ź', 0x9F}, {U'ż', 0xBF}, {U'Ą', 0xA5}, {U'Ć', 0xC6}, {U'Ę', 0xCA},
    {U'Ł', 0xA3}, {U'Ń', 0xD1}, {U'Ó', 0xD3}, {U'Ś', 0x8C}, {U'Ź', 0x8F}, {U'Ż', 0xAF},
};

constexpr unsigned char cp1250_byte(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    for (const auto& letter : kPolishLetters)
        if (letter.code_point == c) return letter.byte;
    throw "character without a Windows-1250 byte in this table";  // stops constant evaluation
}

}  // namespace detail

// A NUL-terminated Windows-1250 string of at most N - 1 bytes.
template <std::size_t N>
struct Cp1250Text {
    std::array<char, N> bytes{};
    std::size_t length = 0;
    constexpr const char* c_str() const { return bytes.data(); }
};

template <std::size_t N>
constexpr Cp1250Text<N> cp1250(const char8_t (&utf8)[N]) {
    Cp1250Text<N> out;
    std::size_t i = 0;
    while (i + 1 < N && utf8[i] != 0) {
        char32_t c = utf8[i];
        std::size_t extra = 0;
        if (c >= 0xF0) { c &= 0x07; extra = 3; }
        else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
        else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
        for (std::size_t k = 1; k <= extra; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += 1 + extra;
        out.bytes[out.length++] = static_cast<char>(detail::cp1250_byte(c));
    }
    out.bytes[out.length] = 0;
    return out;
}

}  // namespace kelvo::platform
