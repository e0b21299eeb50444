// The dictionary match finder: the last 4096 bytes of the source in a tree of substrings.
//
// One tree per first byte (roots 4096 + b), internal nodes where strings part (1 to 4095, from a
// free list), and a leaf per window position (leaf number = position in leaf-number form).
// Children are found through hash chains in one shared table; recorded positions are carried
// upward lazily through marked nodes; the window slides by one move of 4352 bytes every 4096
// positions without renumbering anything.  At each position the finder inserts the new string
// and reports a match in `best_len` and `best_pos`.
//
// What it reports.  The length is the plain longest match: the longest common prefix, up to 256
// bytes, of the new string and any of the strings at the up to 4095 earlier positions in the
// tree, compared on the window's bytes (those past the end of the source included); 1 when
// none of them begins with the same two bytes.  The position is one at which a match of that
// length starts, but not by a simple rule: it is the position recorded in the tree node where
// the search ended, and those records are brought up to date lazily (an upward carry stops at
// the first unmarked node), so they depend on the whole history of insertions and removals.
// Against a brute-force search of the window at every insertion of the compression loop, on the
// benchmark corpus (its first 1.2 MB of the larger files): the length agreed every time, while
// the position was an older one than the nearest match of that length at 5.3 % of the
// insertions with a match in licenses.txt, 3.6 % in source.tar, 1.9 % in mime.xml, 1.3 % in
// program.elf (none in random.bin and runs.bin, which have no choice to make).  The matches
// coded, and so the archives, therefore come out the same only when this tree and its update
// rules run at every position; a faster search of another kind finds the same lengths but other
// positions.  The tests hold both: FinderSoundnessTest (match_finder_test.cpp) checks the
// length against a brute-force search, and the plain transcription of the finder in
// tests/support/reference_compressor.h is compared token by token with this one
// (compressor_reference_test.cpp, and the finder fuzz target).
#pragma once

#include <cstdint>

#include "container/plain_stream.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"
#include "platform/global_memory.h"

namespace kelvo::engine {

inline constexpr unsigned WINDOW_BUF_SIZE = 8448;    // 2 * WINDOW_SIZE + MATCH_MAX
inline constexpr unsigned NODE_TABLE_SIZE = 4352;
inline constexpr unsigned LINK_TABLE_SIZE = 8192;
// chain_next holds the links of the nodes and leaves (below LINK_TABLE_SIZE), then the chain
// heads: 32768 of them, four for every node or leaf that can be a child, so that chains stay
// short (see chain_slot in match_finder_tree.h).
inline constexpr unsigned CHAIN_HEAD_BITS = 15;
inline constexpr unsigned CHAIN_TABLE_SIZE = LINK_TABLE_SIZE + (1u << CHAIN_HEAD_BITS);
inline constexpr std::uint16_t NO_NODE = 0;
inline constexpr std::uint16_t CARRY_MARK = 0x8000;

struct MatchFinder {
    // The seven blocks, each obtained and locked at the start of packing.
    std::uint8_t* window_buf = nullptr;
    std::uint8_t* node_depth = nullptr;
    std::uint8_t* node_fanout = nullptr;
    std::uint16_t* node_recent = nullptr;
    std::uint16_t* node_parent = nullptr;
    std::uint16_t* chain_prev = nullptr;
    std::uint16_t* chain_next = nullptr;  // non-null exactly while the blocks are held
    std::uint16_t scan_pos = 0;    // the current position, 4096 to 8191
    std::int16_t best_len = 0;     // the last insertion's match length: 1 (none), 2 to 256
    std::uint16_t best_pos = 0;    // the window offset of that match
    std::int16_t bytes_left = 0;   // source bytes read and not yet passed, the one at scan_pos included
    std::uint16_t free_node = 0;   // the first internal node of the free list, 0 when it is empty
};

// Obtains and locks the seven blocks (nothing when they are held); records -9 when any block
// cannot be obtained, releasing those already obtained.
void finder_alloc(MatchFinder& f, platform::GlobalMemory& memory, ErrorState& error);
// Unlocks and frees the seven blocks; nothing when they are not held.
void finder_free(MatchFinder& f, platform::GlobalMemory& memory);
inline bool finder_blocks_held(const MatchFinder& f) { return f.chain_next != nullptr; }

void finder_reset(MatchFinder& f);
std::uint16_t find_child(MatchFinder& f, std::uint16_t q, std::uint8_t b);
void attach_child(MatchFinder& f, std::uint16_t q, std::uint8_t b, std::uint16_t r);
void make_branch(MatchFinder& f, std::uint16_t old);
void insert_position(MatchFinder& f);
void drop_oldest(MatchFinder& f);
// Moves on by one position, sliding the window when it is used up (with the source read from
// `source`), and inserts the string there.
void advance_position(MatchFinder& f, PlainStream& source);
// The slide of advance_position when scan_pos has reached 8192: the window moves down and is
// refilled from the source.  Returns false, leaving scan_pos at 8192 and bytes_left as it was,
// when the read failed (-3 recorded).
bool slide_window(MatchFinder& f, PlainStream& source);

}  // namespace kelvo::engine
