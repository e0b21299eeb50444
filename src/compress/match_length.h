// Word-wide loads and the length of a match, for the match finders of the compression levels.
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

// The three bytes at p as a number whose value depends on their order in memory only: the same
// on every machine when hashed through hash_bytes.
inline std::uint32_t load24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}
inline std::uint32_t load32_little(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) return load32(p);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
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
