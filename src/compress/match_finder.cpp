// The match finder's tree: insertion with longest-match search, removal of the oldest string,
// and the sliding window.
//
// Node numbers index plain arrays (see match_finder.h for the numbering); the descent keeps the
// arrays and the scan position in locals and reaches nothing outside this file.  Three devices
// keep the per-position work small:
//  - after a match of 4 or more bytes the next insertion starts at the leaf of the string one
//    past the previous match and climbs to the deepest node whose depth is below the bytes known
//    to agree, instead of descending from the root and comparing those bytes again;
//  - recorded positions are carried upward lazily: an update stops at the first unmarked node and
//    marks it, so each insertion touches only a short stretch of its path;
//  - positions are kept in leaf-number form (4096 .. 8191), which stays valid across a slide of
//    the window, so sliding is one move of 4352 bytes and nothing in the tree is rewritten.
// Children hang in doubly linked hash chains of one shared table; `find_child` stops on the
// sentinel in node_parent[0] and so needs no end-of-chain test.
#include "compress/match_finder.h"

#include <cstring>

#include "compress/stream_constants.h"
#include "container/file_buffer.h"

namespace kelvo::engine {
namespace {

constexpr std::uint16_t ROOT_BASE = 4096;        // root of first byte b: 4096 + b; also the first leaf
constexpr std::uint16_t FIRST_CHAIN_SLOT = 8192;  // chain head of (q, b): 8192 + q + 8b
constexpr std::uint16_t LEAF_END = 8192;          // one past the last leaf
constexpr unsigned LOOKAHEAD_MOVE = WINDOW_SIZE + MATCH_MAX;  // bytes kept by a slide: 4352

inline unsigned chain_slot(std::uint16_t q, std::uint8_t b) { return FIRST_CHAIN_SLOT + q + 8u * b; }

// A leaf number or recorded position as a window offset: numbers at or above the scan position
// were recorded before the last slide.
inline std::uint16_t window_offset(std::uint16_t v, std::uint16_t scan_pos) {
    return v >= scan_pos ? static_cast<std::uint16_t>(v - WINDOW_SIZE) : v;
}

inline void unlink(std::uint16_t* chain_prev, std::uint16_t* chain_next, std::uint16_t n) {
    chain_next[chain_prev[n]] = chain_next[n];
    chain_prev[chain_next[n]] = chain_prev[n];
}

}  // namespace

void finder_reset(Context& ctx) {
    MatchFinder& f = ctx.finder;
    for (unsigned root = ROOT_BASE; root < ROOT_BASE + 256; ++root) {
        f.node_depth[root] = 1;
        f.node_recent[root] = 0;
    }
    for (unsigned leaf = ROOT_BASE; leaf < LEAF_END; ++leaf) f.node_parent[leaf] = 0;
    f.free_node = 1;
    for (std::uint16_t i = 1; i < WINDOW_SIZE - 1; ++i) f.chain_next[i] = static_cast<std::uint16_t>(i + 1);
    f.chain_next[WINDOW_SIZE - 1] = NO_NODE;
    for (unsigned slot = FIRST_CHAIN_SLOT; slot < CHAIN_TABLE_SIZE; ++slot) f.chain_next[slot] = NO_NODE;
}

std::uint16_t find_child(Context& ctx, std::uint16_t q, std::uint8_t b) {
    MatchFinder& f = ctx.finder;
    std::uint16_t* parent = f.node_parent;
    const std::uint16_t* next = f.chain_next;
    std::uint16_t r = next[chain_slot(q, b)];
    parent[NO_NODE] = q;  // the chain ends in NO_NODE, whose parent now matches
    while (parent[r] != q) r = next[r];
    return r;
}

void attach_child(Context& ctx, std::uint16_t q, std::uint8_t b, std::uint16_t r) {
    MatchFinder& f = ctx.finder;
    const unsigned h = chain_slot(q, b);
    const std::uint16_t t = f.chain_next[h];
    f.chain_next[h] = r;
    f.chain_next[r] = t;
    f.chain_prev[t] = r;
    f.chain_prev[r] = static_cast<std::uint16_t>(h);
    f.node_parent[r] = q;
    ++f.node_fanout[q];
}

void make_branch(Context& ctx, std::uint16_t old) {
    MatchFinder& f = ctx.finder;
    std::uint16_t* prev = f.chain_prev;
    std::uint16_t* next = f.chain_next;
    const std::uint16_t node = f.free_node;
    f.free_node = next[node];
    f.node_fanout[node] = 0;
    prev[node] = prev[old];
    next[prev[node]] = node;
    next[node] = next[old];
    prev[next[node]] = node;
    f.node_parent[node] = f.node_parent[old];
    f.node_depth[node] = static_cast<std::uint8_t>(f.best_len);
    f.node_recent[node] = f.scan_pos;
    const std::uint8_t* win = f.window_buf;
    attach_child(ctx, node, win[f.best_pos + f.best_len], old);
    attach_child(ctx, node, win[f.scan_pos + f.best_len], f.scan_pos);
}

void insert_position(Context& ctx) {
    MatchFinder& f = ctx.finder;
    const std::uint8_t* win = f.window_buf;
    const std::uint8_t* depth = f.node_depth;
    std::uint16_t* recent = f.node_recent;
    std::uint16_t* parent = f.node_parent;
    const std::uint16_t pos = f.scan_pos;
    const std::uint8_t* here = win + pos;
    int len = f.best_len;
    std::uint16_t q;
    std::uint16_t r;

    if (len >= 4) {
        // The string one past the previous match agrees with this one for len - 1 bytes: start
        // on its path, at the deepest node above that many bytes.
        --len;
        r = static_cast<std::uint16_t>((f.best_pos + 1) | WINDOW_SIZE);
        while (parent[r] == 0) r = f.chain_next[r];  // a replaced leaf forwards to its successor
        q = parent[r];
        while (depth[q] >= len) {
            r = q;
            q = parent[q];
        }
        std::uint16_t t = q;
        while (recent[t] & CARRY_MARK) {
            recent[t] = pos;
            t = parent[t];
        }
        if (t < ROOT_BASE) recent[t] = static_cast<std::uint16_t>(pos | CARRY_MARK);
    } else {
        q = static_cast<std::uint16_t>(ROOT_BASE + here[0]);
        const std::uint8_t b = here[1];
        r = find_child(ctx, q, b);
        if (r == NO_NODE) {
            attach_child(ctx, q, b, pos);
            f.best_len = 1;
            return;
        }
        len = 2;
    }

    std::uint16_t match_pos;
    for (;;) {
        int limit;
        if (r >= ROOT_BASE) {
            limit = static_cast<int>(MATCH_MAX);
            match_pos = r;
        } else {
            limit = depth[r];
            match_pos = static_cast<std::uint16_t>(recent[r] & ~CARRY_MARK);
        }
        match_pos = window_offset(match_pos, pos);
        const std::uint8_t* there = win + match_pos;
        for (; len < limit; ++len) {
            if (here[len] != there[len]) {
                f.best_len = static_cast<std::int16_t>(len);
                f.best_pos = match_pos;
                make_branch(ctx, r);
                return;
            }
        }
        if (len >= static_cast<int>(MATCH_MAX)) break;
        recent[r] = pos;
        q = r;
        const std::uint8_t b = here[len];
        r = find_child(ctx, q, b);
        if (r == NO_NODE) {
            attach_child(ctx, q, b, pos);
            f.best_len = static_cast<std::int16_t>(len);
            f.best_pos = match_pos;
            return;
        }
        ++len;
    }

    // All 256 bytes agree with leaf r: the new leaf takes its place, and r forwards to it.
    std::uint16_t* prev = f.chain_prev;
    std::uint16_t* next = f.chain_next;
    prev[pos] = prev[r];
    next[prev[pos]] = pos;
    next[pos] = next[r];
    prev[next[pos]] = pos;
    parent[pos] = q;
    parent[r] = 0;
    next[r] = pos;
    f.best_len = static_cast<std::int16_t>(MATCH_MAX);
    f.best_pos = match_pos;
}

void drop_oldest(Context& ctx) {
    MatchFinder& f = ctx.finder;
    std::uint16_t* parent = f.node_parent;
    std::uint16_t* prev = f.chain_prev;
    std::uint16_t* next = f.chain_next;
    std::uint16_t* recent = f.node_recent;
    const std::uint16_t pos = f.scan_pos;
    if (parent[pos] == 0) return;
    unlink(prev, next, pos);
    const std::uint16_t r = parent[pos];
    parent[pos] = 0;
    if (r >= ROOT_BASE) return;
    if (--f.node_fanout[r] > 1) return;

    // r is down to one child and goes.  Its recorded position moves up through the marked
    // ancestors, each keeping the newer of what it holds and what arrives.
    const std::uint16_t t = window_offset(static_cast<std::uint16_t>(recent[r] & ~CARRY_MARK), pos);
    std::uint16_t s = t;
    std::uint16_t q = parent[r];
    std::uint16_t u;
    for (;;) {
        u = recent[q];
        if (!(u & CARRY_MARK)) break;
        u = window_offset(static_cast<std::uint16_t>(u & ~CARRY_MARK), pos);
        if (u > s) s = u;
        recent[q] = static_cast<std::uint16_t>(s | WINDOW_SIZE);
        q = parent[q];
    }
    if (q < ROOT_BASE) {
        u = window_offset(u, pos);
        if (u > s) s = u;
        recent[q] = static_cast<std::uint16_t>(s | WINDOW_SIZE | CARRY_MARK);
    }

    // The remaining child takes r's place in r's chain (read r's links only after the child
    // has left its own chain, which may be the same one).
    const std::uint16_t c = find_child(ctx, r, f.window_buf[t + f.node_depth[r]]);
    unlink(prev, next, c);
    next[prev[r]] = c;
    prev[c] = prev[r];
    prev[next[r]] = c;
    next[c] = next[r];
    parent[c] = parent[r];
    parent[r] = 0;
    next[r] = f.free_node;
    f.free_node = r;
}

void advance_position(Context& ctx) {
    MatchFinder& f = ctx.finder;
    --f.bytes_left;
    ++f.scan_pos;
    if (f.scan_pos == LEAF_END) {
        // The upper half and the look-ahead move down by 4096; leaf numbers stay as they are.
        std::memmove(f.window_buf, f.window_buf + WINDOW_SIZE, LOOKAHEAD_MOVE);
        const std::uint16_t n =
            read_block_with_crc(ctx, f.window_buf + LOOKAHEAD_MOVE, ctx.op.source_handle, WINDOW_SIZE);
        if (failed(ctx)) return;
        f.bytes_left = static_cast<std::int16_t>(f.bytes_left + n);
        f.scan_pos = static_cast<std::uint16_t>(WINDOW_SIZE);
    }
    drop_oldest(ctx);
    insert_position(ctx);
}

}  // namespace kelvo::engine
