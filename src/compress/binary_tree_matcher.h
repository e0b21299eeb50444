// A binary-tree match finder for the optimal parse: at each position, the nearest match of
// every length it can find, up to 256 bytes and 4096 bytes back.
//
// The optimal parse weighs every length at every position, so it needs more than the one
// longest match the exact encoder's finder reports: for each length, the nearest (so cheapest)
// distance that reaches it.  The strings that start at the last 4096 positions are kept in one
// binary search tree per 3-byte hash, newest at the root, ordered by their bytes; searching for
// the new string walks from the root down and re-hangs the tree under the new string at once
// (each visited node goes to the side the new string leaves open), so a search is an insertion.
// Going down, the nodes get older and a match is reported only when it is longer than every one
// before, which yields the nearest position of each length.  The walk is cut after `depth`
// nodes, and at a match of `nice_length` bytes, where the new string takes the place of the old
// one with its two subtrees.
//
// The data is one buffer that the caller owns: the history (up to 4096 bytes) and then the bytes
// to be parsed.  Positions are offsets in it.
#pragma once

#include <cstdint>

#include "format/stream_constants.h"

namespace kelvo::engine {

struct MatchCandidate {
    std::uint16_t length;    // 3 to 256
    std::uint16_t distance;  // bytes back, 1 to 4096
};

// At most one candidate per length from 3 to 256.
inline constexpr unsigned MAX_MATCH_CANDIDATES = MATCH_MAX - MATCH_MIN + 1;

class BinaryTreeMatcher {
public:
    static constexpr unsigned HASH_BITS = 14;
    static constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
    // Twice the window: the node of a position 4096 back must stay apart from the new one.
    static constexpr unsigned NODE_RING = 2 * WINDOW_SIZE;
    static constexpr std::uint32_t NO_POSITION = 0xFFFFFFFFu;

    // The tables are left uninitialised: reset() sets what a search reads.
    // cppcheck-suppress uninitMemberVar
    BinaryTreeMatcher(unsigned depth, unsigned nice_length) : depth_(depth), nice_length_(nice_length) {}

    // Forgets every string; the next position given may be any offset of a new buffer.
    void reset();

    // Searches the strings before `pos` for matches of the string at `pos` (which must not be
    // more than `end - pos` bytes long, the bytes of the buffer from `pos` on), inserts it, and
    // writes the candidates in increasing length to `out`; returns their number.  Positions must
    // come in increasing order, each one visited (search or skip) once.
    unsigned find_and_insert(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end, MatchCandidate* out);
    // Inserts the string at `pos` without reporting anything (a position inside a chosen match,
    // or the history).
    void skip(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end);

private:
    template <bool report>
    unsigned advance(const std::uint8_t* data, std::uint32_t pos, std::uint32_t end, MatchCandidate* out);

    unsigned depth_;
    unsigned nice_length_;
    std::uint32_t head_[HASH_SIZE];
    std::uint32_t child_[2 * NODE_RING];  // per position, the subtrees of smaller and of larger strings
};

}  // namespace kelvo::engine
