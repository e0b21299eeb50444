// Generated plain data for the compressor's tests, the same on every platform.
//
// Only the raw output of std::mt19937 is used (its sequence is fixed by the language, unlike the
// standard distributions), so every input is the same on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelvo::test {

// Bytes with no structure: matches in them are rare and short.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
    return out;
}

// Text-like bytes: words from a small vocabulary, runs of one byte, copies of earlier stretches
// from near and far, and some noise, so that matches of every length and distance occur.
inline std::vector<std::uint8_t> repetitive_bytes(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"the ", "packed ", "stream ", "of ", "volume ", "window ", "match ",
                                        "literal ", "a", "ab", "abc", "\n", "0000", "zzzzzzzz"};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(n + 300);
    while (out.size() < n) {
        const std::uint32_t pick = rng() % 16;
        if (pick < 9) {
            const std::string w = words[rng() % (sizeof words / sizeof words[0])];
            out.insert(out.end(), w.begin(), w.end());
        } else if (pick < 11) {
            out.insert(out.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
        } else if (pick < 14 && !out.empty()) {
            const std::size_t back = 1 + rng() % (out.size() < 5000 ? out.size() : 5000);
            const std::size_t len = 3 + rng() % 280;
            for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - back]);
        } else {
            out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    out.resize(n);
    return out;
}

}  // namespace kelvo::test
