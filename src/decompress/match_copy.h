// A match's bytes copied in 16-byte moves into a flat buffer, for the expansion's loops.
//
// The bytes are those of a copy made one at a time, oldest first, so that a match longer than
// its distance repeats its pattern; the moves may write up to MATCH_COPY_OVERRUN bytes past the
// match's end, where the buffer must have room and nothing of value (the bytes produced after
// the match overwrite them).  A source 16 bytes or more behind is copied move by move, each move
// reading bytes that are final.  A source less than 16 bytes behind is a repeated pattern: one
// byte is spread over the moves; a longer pattern's first 16 bytes are written a byte at a time
// and then stored again, as one move, every whole number of its periods that fits into a move,
// so that each store begins at the pattern's start and no load waits for a store still on its
// way to memory (a move from a few bytes behind would read across two such stores at every
// step).
#pragma once

#include <cstdint>
#include <cstring>

namespace kelvo::engine {

inline constexpr unsigned MATCH_COPY_MOVE = 16;
inline constexpr unsigned MATCH_COPY_OVERRUN = MATCH_COPY_MOVE - 1;

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t v[MATCH_COPY_MOVE];
    std::memcpy(v, from, sizeof v);
    std::memcpy(to, v, sizeof v);
}

// out[0 .. length) = the bytes from out - distance on (distance 1 to 4096, length at least 1),
// as if copied one at a time oldest first; writes up to MATCH_COPY_OVERRUN bytes past the end.
inline void copy_match(std::uint8_t* out, unsigned distance, unsigned length) {
    constexpr unsigned MOVE = MATCH_COPY_MOVE;
    const std::uint8_t* from = out - distance;
    if (distance >= MOVE) {
        // Two moves whatever the length, so that most matches take no branch on it.
        copy16(out, from);
        copy16(out + MOVE, from + MOVE);
        for (unsigned k = 2 * MOVE; k < length; k += MOVE) copy16(out + k, from + k);
        return;
    }
    if (distance == 1) {
        std::uint8_t v[MOVE];
        std::memset(v, *from, sizeof v);
        for (unsigned k = 0; k < length; k += MOVE) std::memcpy(out + k, v, sizeof v);
        return;
    }
    // The most whole periods of a pattern of 2 to 15 bytes that fit into one move.
    static constexpr std::uint8_t PATTERN_PERIODS[MOVE] = {0, 0, 16, 15, 16, 15, 12, 14, 16, 9, 10, 11, 12, 13, 14, 15};
    for (unsigned k = 0; k < MOVE; ++k) out[k] = from[k];
    std::uint8_t pattern[MOVE];
    std::memcpy(pattern, out, sizeof pattern);
    const unsigned period = PATTERN_PERIODS[distance];
    for (unsigned k = period; k < length; k += period) std::memcpy(out + k, pattern, sizeof pattern);
}

}  // namespace kelvo::engine
