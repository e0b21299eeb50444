// The match finder's tree: insertion with longest-match search, removal of the oldest string,
// and the sliding window.
//
// Node numbers index plain arrays (see match_finder.h for the numbering); the descent keeps the
// arrays and the scalars in registers (match_finder_tree.h, shared with the compression loop).
// Three devices keep the per-position work small:
//  - after a match of 4 or more bytes the next insertion starts at the leaf of the string one
//    past the previous match and climbs to the deepest node whose depth is below the bytes known
//    to agree, instead of descending from the root and comparing those bytes again;
//  - recorded positions are carried upward lazily: an update stops at the first unmarked node and
//    marks it, so each insertion touches only a short stretch of its path;
//  - positions are kept in leaf-number form (4096 .. 8191), which stays valid across a slide of
//    the window, so sliding is one move of 4352 bytes and nothing in the tree is rewritten.
// Children hang in doubly linked hash chains of one shared table; `find_child` stops on the
// sentinel in node_parent[0] and so needs no end-of-chain test.  Which chain holds a child and
// in what order is the finder's own affair: for one parent each byte has a chain of its own, so
// every lookup finds the one child there is, and nothing the finder reports depends on the
// chains.
#include "compress/match_finder.h"

#include <algorithm>
#include <cstring>

#include "compress/match_finder_tree.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

using tree::FinderCursor;
using tree::FinderTree;

void finder_reset(MatchFinder& f) {
    for (unsigned root = tree::ROOT_BASE; root < tree::ROOT_BASE + 256; ++root) {
        f.node_depth[root] = 1;
        f.node_recent[root] = 0;
    }
    std::fill(f.node_parent + tree::ROOT_BASE, f.node_parent + tree::LEAF_END, NO_NODE);
    f.free_node = 1;
    for (std::uint16_t i = 1; i < WINDOW_SIZE - 1; ++i) f.chain_next[i] = static_cast<std::uint16_t>(i + 1);
    f.chain_next[WINDOW_SIZE - 1] = NO_NODE;
    std::fill(f.chain_next + tree::FIRST_CHAIN_SLOT, f.chain_next + CHAIN_TABLE_SIZE, NO_NODE);
}

std::uint16_t find_child(MatchFinder& f, std::uint16_t q, std::uint8_t b) {
    return static_cast<std::uint16_t>(tree::find_child(FinderTree(f), q, b));
}

void attach_child(MatchFinder& f, std::uint16_t q, std::uint8_t b, std::uint16_t r) {
    tree::attach_child(FinderTree(f), q, b, r);
}

void make_branch(MatchFinder& f, std::uint16_t old) {
    FinderCursor c(f);
    tree::make_branch(FinderTree(f), c, old);
    c.store(f);
}

void insert_position(MatchFinder& f) {
    FinderCursor c(f);
    tree::insert_position(FinderTree(f), c);
    c.store(f);
}

void drop_oldest(MatchFinder& f) {
    FinderCursor c(f);
    tree::drop_oldest(FinderTree(f), c);
    c.store(f);
}

bool slide_window(MatchFinder& f, PlainStream& source) {
    // The upper half and the look-ahead move down by 4096; leaf numbers stay as they are.
    std::memmove(f.window_buf, f.window_buf + WINDOW_SIZE, tree::LOOKAHEAD_MOVE);
    const std::uint16_t n =
        read_block_with_crc(source, f.window_buf + tree::LOOKAHEAD_MOVE, source.source_handle, WINDOW_SIZE);
    if (failed(*source.error)) return false;
    f.bytes_left = static_cast<std::int16_t>(f.bytes_left + n);
    f.scan_pos = static_cast<std::uint16_t>(WINDOW_SIZE);
    return true;
}

void advance_position(MatchFinder& f, PlainStream& source) {
    --f.bytes_left;
    ++f.scan_pos;
    if (f.scan_pos == tree::LEAF_END && !slide_window(f, source)) return;
    const FinderTree t(f);
    FinderCursor c(f);
    tree::drop_oldest(t, c);
    tree::insert_position(t, c);
    c.store(f);
}

}  // namespace kelvo::engine
