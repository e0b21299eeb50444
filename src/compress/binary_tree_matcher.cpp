// The binary-tree match finder: one search tree of the window's strings per 3-byte hash.
//
// The walk keeps two open links, the place where the next node smaller than the new string
// hangs and the place where the next larger one does; each visited node is hung there and the
// walk goes on into its subtree on the new string's side.  What the two sides have in common
// with the new string bounds the bytes known to agree with the next node, so the comparison
// starts past them.  Nodes more than 4096 positions back end the walk: their strings have left
// the window, and every node below them is older still.
#include "compress/binary_tree_matcher.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::engine {
namespace {

inline std::uint32_t hash3(const std::uint8_t* p) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    return (v * 0x9E3779B1u) >> (32 - BinaryTreeMatcher::HASH_BITS);
}

// The length of the common prefix of a and b, from `len` up to `limit`.
inline unsigned extend_match(const std::uint8_t* a, const std::uint8_t* b, unsigned len, unsigned limit) {
#if defined(__SSE2__)
    while (len + 16 <= limit) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
        const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ != 0) return len + static_cast<unsigned>(std::countr_zero(differ));
        len += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (len + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) return len + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
            len += 8;
        }
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

inline bool outside_window(std::uint32_t candidate, std::uint32_t pos) {
    return candidate >= pos || pos - candidate > WINDOW_SIZE;
}

}  // namespace

void BinaryTreeMatcher::reset() {
    for (std::uint32_t& h : head_) h = NO_POSITION;
}

template <bool report>
unsigned BinaryTreeMatcher::advance(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end,
                                    MatchCandidate* out) {
    if (end - pos < MATCH_MIN) return 0;  // no string of 3 bytes starts here
    const unsigned max_len = end - pos < MATCH_MAX ? end - pos : MATCH_MAX;
    const unsigned nice = nice_length_ < max_len ? nice_length_ : max_len;
    const std::uint8_t* const s = data + pos;
    const std::uint32_t h = hash3(s);
    std::uint32_t cur = head_[h];
    head_[h] = pos;
    std::uint32_t* pending_lt = &child_[2 * (pos % NODE_RING)];
    std::uint32_t* pending_gt = pending_lt + 1;
    if (outside_window(cur, pos)) {
        *pending_lt = *pending_gt = NO_POSITION;
        return 0;
    }
    unsigned best_lt = 0, best_gt = 0, len = 0, best = MATCH_MIN - 1, count = 0;
    for (unsigned steps = depth_;;) {
        const std::uint8_t* const m = data + cur;
        std::uint32_t* const node = &child_[2 * (cur % NODE_RING)];
        if (m[len] == s[len]) {
            len = extend_match(m, s, len + 1, max_len);
            if (report && len > best) {
                best = len;
                out[count++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(pos - cur)};
            }
            if (len >= nice) {
                // The new string takes the old one's place, with its subtrees.
                *pending_lt = node[0];
                *pending_gt = node[1];
                return count;
            }
        }
        if (m[len] < s[len]) {
            *pending_lt = cur;
            pending_lt = &node[1];
            cur = node[1];
            best_lt = len;
            if (best_gt < len) len = best_gt;
        } else {
            *pending_gt = cur;
            pending_gt = &node[0];
            cur = node[0];
            best_gt = len;
            if (best_lt < len) len = best_lt;
        }
        if (outside_window(cur, pos) || --steps == 0) {
            *pending_lt = *pending_gt = NO_POSITION;
            return count;
        }
    }
}

unsigned BinaryTreeMatcher::find_and_insert(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end,
                                            MatchCandidate* out) {
    return advance<true>(data, pos, end, out);
}

void BinaryTreeMatcher::skip(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end) {
    advance<false>(data, pos, end, nullptr);
}

}  // namespace kelvo::engine
