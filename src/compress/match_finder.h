// The dictionary match finder: the last 4096 bytes of the source in a tree of substrings.
//
// One tree per first byte (roots 4096 + b), internal nodes where strings part (1 to 4095, from a
// free list), and a leaf per window position (leaf number = position in leaf-number form).
// Children are found through hash chains in one shared table; recorded positions are carried
// upward lazily through marked nodes; the window slides by one move of 4352 bytes every 4096
// positions without renumbering anything.  At each position the finder inserts the new string
// and reports the longest earlier match (up to 256 bytes) in `best_len` and `best_pos`.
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
inline constexpr unsigned CHAIN_TABLE_SIZE = 14584;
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
