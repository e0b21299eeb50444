// Word-wide loads, the hashes of leading bytes and the length of a match, for the match finders
// of the compression levels.
//
// A match is measured eight bytes at a time: the first differing byte is found from the lowest
// set bit of the two words' difference (the highest on a big-endian machine).  The loads may run
// up to seven bytes past the limit, which the chunk's padding allows; the result is clamped to
// the limit, so those bytes never change it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvo::engine {

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The four bytes at p as a number whose value depends on their order in memory only, so that
// what is hashed from it is the same on every machine.
inline std::uint32_t load32_little(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) return load32(p);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The hash of the four bytes at p, and of the first three of them, in `Bits` bits: the index of
// a match finder's table of positions.  Which positions share an entry decides which matches
// are found, so a finder's tables must keep their width for its output to stay the same.
template <unsigned Bits>
inline std::uint32_t hash4(const std::uint8_t* p) {
    return (load32_little(p) * 0x9E3779B1u) >> (32 - Bits);
}
template <unsigned Bits>
inline std::uint32_t hash3(const std::uint8_t* p) {
    return ((load32_little(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - Bits);
}

// The number of equal bytes at a and b, at most `limit`.
inline unsigned match_length(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n < limit) {
        const std::uint64_t x = load64(a + n) ^ load64(b + n);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                n += static_cast<unsigned>(std::countr_zero(x)) / 8;
            else
                n += static_cast<unsigned>(std::countl_zero(x)) / 8;
            return n < limit ? n : limit;
        }
        n += 8;
    }
    return limit;
}

}  // namespace kelvo::engine
