// The match finder's tree operations as inline routines on the seven arrays held in registers.
//
// match_finder.cpp builds its public routines on these, and the compression loop runs them
// directly, so that a position costs no call and no reload of an array address or a scalar from
// the finder's record: the scalars live in a FinderCursor, in registers, and go back to the
// record only where someone else may look at them.  Each routine does exactly what the public
// one of the same name does (see match_finder.h); the tuning is in how: no calls, byte
// comparisons eight at a time, the chain heads hashed over a table four times the number of
// children (a child lookup was the largest single cost while the heads were as crowded as
// the children), and the ends of the two upward carries written by a select instead of a
// branch.  What is left is dependent loads within one position and its data-dependent
// branches; prefetching the next position's chains and nodes made no difference.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "compress/match_finder.h"
#include "format/stream_constants.h"

namespace kelvo::engine::tree {

inline constexpr unsigned ROOT_BASE = 4096;         // root of first byte b: 4096 + b; also the first leaf
inline constexpr unsigned FIRST_CHAIN_SLOT = LINK_TABLE_SIZE;  // the first chain head (see chain_slot)
inline constexpr unsigned LEAF_END = 8192;          // one past the last leaf
inline constexpr unsigned LOOKAHEAD_MOVE = WINDOW_SIZE + MATCH_MAX;  // bytes kept by a slide: 4352

struct FinderTree {
    std::uint8_t* win;
    std::uint8_t* depth;
    std::uint8_t* fanout;
    std::uint16_t* recent;
    std::uint16_t* parent;
    std::uint16_t* prev;
    std::uint16_t* next;

    explicit FinderTree(const MatchFinder& f)
        : win(f.window_buf), depth(f.node_depth), fanout(f.node_fanout), recent(f.node_recent), parent(f.node_parent),
          prev(f.chain_prev), next(f.chain_next) {}
};

// The scalars of MatchFinder in registers.
struct FinderCursor {
    unsigned scan_pos;
    int best_len;
    unsigned best_pos;
    unsigned free_node;

    explicit FinderCursor(const MatchFinder& f)
        : scan_pos(f.scan_pos), best_len(f.best_len), best_pos(f.best_pos), free_node(f.free_node) {}
    void store(MatchFinder& f) const {
        f.scan_pos = static_cast<std::uint16_t>(scan_pos);
        f.best_len = static_cast<std::int16_t>(best_len);
        f.best_pos = static_cast<std::uint16_t>(best_pos);
        f.free_node = static_cast<std::uint16_t>(free_node);
    }
};

// The chain head of the children of q whose strings have byte b at q's depth.  The top bits of a
// multiplicative hash of q, with b folded into the low bits: for one q every b has a head of its
// own (so the parent test of find_child picks the right child), and the up to 8191 children
// spread over 32768 heads, so that a lookup passes about a quarter of a foreign element on
// average.
inline unsigned chain_slot(unsigned q, unsigned b) {
    return FIRST_CHAIN_SLOT + (((q * 2654435761u) >> (32 - CHAIN_HEAD_BITS)) ^ b);
}
static_assert(CHAIN_HEAD_BITS >= 8 && FIRST_CHAIN_SLOT + (1u << CHAIN_HEAD_BITS) == CHAIN_TABLE_SIZE);
static_assert(CHAIN_TABLE_SIZE <= 0x10000, "chain_prev holds head numbers in 16 bits");

// A leaf number or recorded position as a window offset: numbers at or above the scan position
// were recorded before the last slide.
inline unsigned window_offset(unsigned v, unsigned scan_pos) { return v >= scan_pos ? v - WINDOW_SIZE : v; }

inline unsigned find_child(const FinderTree& t, unsigned q, unsigned b) {
    unsigned r = t.next[chain_slot(q, b)];
    t.parent[NO_NODE] = static_cast<std::uint16_t>(q);  // the chain ends in NO_NODE, whose parent now matches
    while (t.parent[r] != q) r = t.next[r];
    return r;
}

inline void attach_child(const FinderTree& t, unsigned q, unsigned b, unsigned r) {
    const unsigned h = chain_slot(q, b);
    const unsigned first = t.next[h];
    t.next[h] = static_cast<std::uint16_t>(r);
    t.next[r] = static_cast<std::uint16_t>(first);
    t.prev[first] = static_cast<std::uint16_t>(r);
    t.prev[r] = static_cast<std::uint16_t>(h);
    t.parent[r] = static_cast<std::uint16_t>(q);
    ++t.fanout[q];
}

inline void unlink(const FinderTree& t, unsigned n) {
    const unsigned before = t.prev[n];
    const unsigned after = t.next[n];
    t.next[before] = static_cast<std::uint16_t>(after);
    t.prev[after] = static_cast<std::uint16_t>(before);
}

inline void make_branch(const FinderTree& t, FinderCursor& c, unsigned old) {
    const unsigned node = c.free_node;
    c.free_node = t.next[node];
    t.fanout[node] = 0;
    const unsigned before = t.prev[old];
    const unsigned after = t.next[old];
    t.prev[node] = static_cast<std::uint16_t>(before);
    t.next[before] = static_cast<std::uint16_t>(node);
    t.next[node] = static_cast<std::uint16_t>(after);
    t.prev[after] = static_cast<std::uint16_t>(node);
    t.parent[node] = t.parent[old];
    t.depth[node] = static_cast<std::uint8_t>(c.best_len);
    t.recent[node] = static_cast<std::uint16_t>(c.scan_pos);
    attach_child(t, node, t.win[c.best_pos + c.best_len], old);
    attach_child(t, node, t.win[c.scan_pos + c.best_len], c.scan_pos);
}

// The number of leading bytes in which a and b agree, from `from` up to `limit` (at most 256,
// so no read goes past 255 bytes beyond either).
inline int agree(const std::uint8_t* a, const std::uint8_t* b, int from, int limit) {
    int len = from;
    while (len + 8 <= limit) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) return len + (std::countr_zero(x ^ y) >> 3);
            return len + (std::countl_zero(x ^ y) >> 3);
        }
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

inline void insert_position(const FinderTree& t, FinderCursor& c) {
    const unsigned pos = c.scan_pos;
    const std::uint8_t* here = t.win + pos;
    int len = c.best_len;
    unsigned q;
    unsigned r;

    if (len >= 4) {
        // The string one past the previous match agrees with this one for len - 1 bytes: start
        // on its path, at the deepest node above that many bytes.
        --len;
        r = (c.best_pos + 1) | WINDOW_SIZE;
        while (t.parent[r] == 0) r = t.next[r];  // a replaced leaf forwards to its successor
        q = t.parent[r];
        while (t.depth[q] >= len) {
            r = q;
            q = t.parent[q];
        }
        unsigned u = q;
        while (t.recent[u] & CARRY_MARK) {
            t.recent[u] = static_cast<std::uint16_t>(pos);
            u = t.parent[u];
        }
        // The walk ends at an internal node, which takes the mark, or at a root, whose entry
        // stays 0: a select rather than a branch, as either is as likely.
        t.recent[u] = static_cast<std::uint16_t>(u < ROOT_BASE ? pos | CARRY_MARK : 0);
    } else {
        q = ROOT_BASE + here[0];
        const unsigned b = here[1];
        r = find_child(t, q, b);
        if (r == NO_NODE) {
            attach_child(t, q, b, pos);
            c.best_len = 1;
            return;
        }
        len = 2;
    }

    unsigned match_pos;
    for (;;) {
        int limit;
        if (r >= ROOT_BASE) {
            limit = static_cast<int>(MATCH_MAX);
            match_pos = r;
        } else {
            limit = t.depth[r];
            match_pos = t.recent[r] & ~unsigned{CARRY_MARK};
        }
        match_pos = window_offset(match_pos, pos);
        len = agree(here, t.win + match_pos, len, limit);
        if (len < limit) {
            c.best_len = len;
            c.best_pos = match_pos;
            make_branch(t, c, r);
            return;
        }
        if (len >= static_cast<int>(MATCH_MAX)) break;
        t.recent[r] = static_cast<std::uint16_t>(pos);
        q = r;
        const unsigned b = here[len];
        r = find_child(t, q, b);
        if (r == NO_NODE) {
            attach_child(t, q, b, pos);
            c.best_len = len;
            c.best_pos = match_pos;
            return;
        }
        ++len;
    }

    // All 256 bytes agree with leaf r: the new leaf takes its place, and r forwards to it.
    const unsigned before = t.prev[r];
    const unsigned after = t.next[r];
    t.prev[pos] = static_cast<std::uint16_t>(before);
    t.next[before] = static_cast<std::uint16_t>(pos);
    t.next[pos] = static_cast<std::uint16_t>(after);
    t.prev[after] = static_cast<std::uint16_t>(pos);
    t.parent[pos] = static_cast<std::uint16_t>(q);
    t.parent[r] = 0;
    t.next[r] = static_cast<std::uint16_t>(pos);
    c.best_len = static_cast<int>(MATCH_MAX);
    c.best_pos = match_pos;
}

inline void drop_oldest(const FinderTree& t, FinderCursor& c) {
    const unsigned pos = c.scan_pos;
    const unsigned r = t.parent[pos];
    if (r == 0) return;
    unlink(t, pos);
    t.parent[pos] = 0;
    if (r >= ROOT_BASE) return;
    if (--t.fanout[r] > 1) return;

    // r is down to one child and goes.  Its recorded position moves up through the marked
    // ancestors, each keeping the newer of what it holds and what arrives.
    const unsigned recorded = window_offset(t.recent[r] & ~unsigned{CARRY_MARK}, pos);
    unsigned s = recorded;
    unsigned q = t.parent[r];
    unsigned u;
    for (;;) {
        u = t.recent[q];
        if (!(u & CARRY_MARK)) break;
        u = window_offset(u & ~unsigned{CARRY_MARK}, pos);
        if (u > s) s = u;
        t.recent[q] = static_cast<std::uint16_t>(s | WINDOW_SIZE);
        q = t.parent[q];
    }
    // As in insert_position, the last node reached takes the mark unless it is a root, whose
    // entry stays 0; the newer position is chosen by a select.
    u = window_offset(u, pos);
    s = u > s ? u : s;
    t.recent[q] = static_cast<std::uint16_t>(q < ROOT_BASE ? s | WINDOW_SIZE | CARRY_MARK : 0);

    // The remaining child takes r's place in r's chain (read r's links only after the child
    // has left its own chain, which may be the same one).
    const unsigned child = find_child(t, r, t.win[recorded + t.depth[r]]);
    unlink(t, child);
    const unsigned before = t.prev[r];
    const unsigned after = t.next[r];
    t.next[before] = static_cast<std::uint16_t>(child);
    t.prev[child] = static_cast<std::uint16_t>(before);
    t.prev[after] = static_cast<std::uint16_t>(child);
    t.next[child] = static_cast<std::uint16_t>(after);
    t.parent[child] = t.parent[r];
    t.parent[r] = 0;
    t.next[r] = static_cast<std::uint16_t>(c.free_node);
    c.free_node = r;
}

}  // namespace kelvo::engine::tree
