// The optimal parse: candidates collected once per unit, then a forward shortest path per
// pricing, window by window.
#include "compress/optimal_parser.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::engine {
namespace {

constexpr std::uint32_t NO_COST = 0xFFFFFFFFu;

// An edge into a position: its length (1 for a literal) and the value of its token.
constexpr std::uint32_t edge(unsigned length, unsigned value) { return length | (value << 9); }
constexpr unsigned edge_length(std::uint32_t e) { return e & 0x1FF; }
constexpr unsigned edge_value(std::uint32_t e) { return e >> 9; }

// Puts `hint` among the candidates found[0..count), whose lengths and distances both grow:
// unless a candidate at least as long is no farther, the hint takes its place among them, the
// shorter candidates that lie farther than it go (it covers their lengths nearer), and a
// candidate of its very length is replaced.  Returns the new count.
unsigned merge_hint(MatchCandidate* found, unsigned count, MatchCandidate hint) {
    unsigned k = 0;
    while (k < count && found[k].length < hint.length) ++k;
    if (k < count && found[k].distance <= hint.distance) return count;
    MatchCandidate merged[MAX_MATCH_CANDIDATES + 1];
    unsigned n = 0;
    for (unsigned i = 0; i < k; ++i)
        if (found[i].distance < hint.distance) merged[n++] = found[i];
    merged[n++] = hint;
    for (unsigned i = k < count && found[k].length == hint.length ? k + 1 : k; i < count; ++i) merged[n++] = found[i];
    std::copy(merged, merged + n, found);
    return n;
}

}  // namespace

std::uint32_t OptimalParser::collect(BinaryTreeMatcher& matcher, const std::uint8_t* data, std::uint32_t begin,
                                     std::uint32_t end, std::uint32_t data_end, MatchHints* hints) {
    begin_ = begin;
    if (end - begin > UNIT_POSITIONS) end = begin + UNIT_POSITIONS;
    std::uint32_t total = 0;
    MatchCandidate found[MAX_MATCH_CANDIDATES + 1];
    MatchHint hint{};
    bool have_hint = hints != nullptr && hints->next(begin, hint);
    std::uint32_t pos = begin;
    while (pos < end) {
        // A position's candidates must all fit, and so must those of the positions after it.
        if (total + MAX_MATCH_CANDIDATES > CANDIDATE_CAPACITY) break;
        const std::uint32_t index = pos - begin;
        if (index % CHECKPOINT_SPACING == 0) checkpoints_[index / CHECKPOINT_SPACING] = total;
        unsigned count = matcher.find_and_insert(data, pos, data_end, found);
        const std::uint32_t room = end - pos;
        const unsigned found_longest = count > 0 ? found[count - 1].length : 0;
        if (have_hint && hint.position == pos) {
            if (hint.length <= room) count = merge_hint(found, count, {hint.length, hint.distance});
            have_hint = hints->next(pos + 1, hint);
        }
        // Lengths past the end are cut to it; a candidate that becomes no longer than the one
        // before it goes.
        while (count > 0 && found[count - 1].length > room) {
            if (count >= 2 && found[count - 2].length >= room) {
                --count;
            } else {
                found[count - 1].length = static_cast<std::uint16_t>(room);
                break;
            }
        }
        if (count > 0 && found[count - 1].length < MATCH_MIN) --count;
        std::copy(found, found + count, candidates_ + total);
        total += count;
        counts_[index] = static_cast<std::uint8_t>(count);
        ++pos;
        if (count > 0 && found_longest >= skip_length_ && found[count - 1].length >= skip_length_) {
            const std::uint32_t stop = pos - 1 + found[count - 1].length;
            if (have_hint && hint.position < stop) have_hint = hints->next(stop, hint);
            for (; pos < stop; ++pos) {
                const std::uint32_t i = pos - begin;
                if (i % CHECKPOINT_SPACING == 0) checkpoints_[i / CHECKPOINT_SPACING] = total;
                counts_[i] = 0;
                matcher.skip(data, pos, data_end);
            }
        }
    }
    end_ = pos;
    candidate_total_ = total;
    return pos;
}

std::uint32_t OptimalParser::first_candidate(std::uint32_t position) const {
    const std::uint32_t index = position - begin_;
    std::uint32_t i = index / CHECKPOINT_SPACING * CHECKPOINT_SPACING;
    std::uint32_t c = checkpoints_[index / CHECKPOINT_SPACING];
    for (; i < index; ++i) c += counts_[i];
    return c;
}

std::uint32_t OptimalParser::parse(const std::uint8_t* data, std::uint32_t from, std::uint32_t to,
                                   const ParsePrices& prices, Token* out, std::uint64_t& price,
                                   std::uint32_t max_tokens, std::uint32_t& parsed_to) {
    price = 0;
    std::uint32_t tokens = 0;
    while (from < to) {
        // A window that stops short of the end keeps the path only up to a token boundary some
        // way before its end, so that the next window starts where the path really passes (and
        // never inside a long match whose positions were not searched).
        const bool last = to - from <= DP_WINDOW;
        const std::uint32_t window_end = last ? to : from + DP_WINDOW;
        shortest_paths(data, from, window_end, prices);
        std::uint32_t n = window_end - from;
        if (!last)
            while (n > DP_WINDOW - DP_OVERLAP) n -= edge_length(step_[n]);
        // The path up to n, read back, then put in order.
        std::uint32_t count = 0;
        for (std::uint32_t i = n; i > 0; i -= edge_length(step_[i])) ++count;
        if (tokens + count > max_tokens) {
            // Only as much of the window as the room allows.
            const std::uint32_t room = max_tokens - tokens;
            while (count > room) {
                n -= edge_length(step_[n]);
                --count;
            }
        }
        for (std::uint32_t i = n, k = tokens + count; i > 0; i -= edge_length(step_[i])) {
            const std::uint32_t e = step_[i];
            out[--k] = edge_length(e) == 1 ? literal_token(static_cast<std::uint8_t>(edge_value(e)))
                                           : match_token(edge_length(e), edge_value(e));
        }
        tokens += count;
        price += cost_[n];
        from += n;
        if (tokens == max_tokens || n == 0) break;
    }
    parsed_to = from;
    return tokens;
}

void OptimalParser::shortest_paths(const std::uint8_t* data, std::uint32_t from, std::uint32_t to,
                                   const ParsePrices& prices) {
    const std::uint32_t n = to - from;
    std::uint32_t* const cost = cost_;
    std::uint32_t* const step = step_;
    for (std::uint32_t i = 1; i <= n; ++i) cost[i] = NO_COST;
    cost[0] = 0;
    const std::uint8_t* const counts = counts_ + (from - begin_);
    const MatchCandidate* candidate = candidates_ + first_candidate(from);
    const std::uint8_t* const bytes = data + from;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t here = cost[i];
        const std::uint32_t literal = here + prices.literal[bytes[i]];
        if (literal < cost[i + 1]) {
            cost[i + 1] = literal;
            step[i + 1] = edge(1, bytes[i]);
        }
        const MatchCandidate* const last = candidate + counts[i];
        const std::uint32_t room = n - i;
        unsigned length = MATCH_MIN;
        for (; candidate < last; ++candidate) {
            const unsigned top = std::min<std::uint32_t>(candidate->length, room);
            const unsigned distance_value = candidate->distance - 1u;
            const std::uint32_t start = here + prices.distance(distance_value);
            std::uint32_t* const target = cost + i;
            std::uint32_t* const via = step + i;
            const std::uint32_t value = distance_value << 9;
            // Each length has a target of its own, so the lengths may be relaxed several at once.
            unsigned L = length;
#if defined(__SSE2__)
            const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));  // unsigned order
            const __m128i starts = _mm_set1_epi32(static_cast<int>(start));
            const __m128i values = _mm_set1_epi32(static_cast<int>(value));
            __m128i lengths = _mm_setr_epi32(static_cast<int>(L), static_cast<int>(L + 1), static_cast<int>(L + 2),
                                             static_cast<int>(L + 3));
            for (; L + 3 <= top; L += 4) {
                const __m128i total =
                    _mm_add_epi32(starts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(prices.length + L)));
                const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + L));
                const __m128i better = _mm_cmpgt_epi32(_mm_xor_si128(old, flip), _mm_xor_si128(total, flip));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + L),
                                 _mm_or_si128(_mm_and_si128(better, total), _mm_andnot_si128(better, old)));
                const __m128i old_via = _mm_loadu_si128(reinterpret_cast<const __m128i*>(via + L));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(via + L),
                                 _mm_or_si128(_mm_and_si128(better, _mm_or_si128(lengths, values)),
                                              _mm_andnot_si128(better, old_via)));
                lengths = _mm_add_epi32(lengths, _mm_set1_epi32(4));
            }
#endif
            for (; L <= top; ++L) {
                const std::uint32_t total = start + prices.length[L];
                if (total < target[L]) {
                    target[L] = total;
                    via[L] = L | value;
                }
            }
            if (length <= top) length = top + 1;
        }
        candidate = last;
    }
}

}  // namespace kelvo::engine
