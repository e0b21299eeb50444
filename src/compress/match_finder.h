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

#include "api/context.h"

namespace kelvo::engine {

inline constexpr unsigned WINDOW_BUF_SIZE = 8448;    // 2 * WINDOW_SIZE + MATCH_MAX
inline constexpr unsigned NODE_TABLE_SIZE = 4352;
inline constexpr unsigned LINK_TABLE_SIZE = 8192;
inline constexpr unsigned CHAIN_TABLE_SIZE = 14584;
inline constexpr std::uint16_t NO_NODE = 0;
inline constexpr std::uint16_t CARRY_MARK = 0x8000;

// Obtains and locks the seven blocks (nothing when they are held); records -9 when any block
// cannot be obtained, releasing those already obtained.
void finder_alloc(Context& ctx);
// Unlocks and frees the seven blocks; nothing when they are not held.
void finder_free(Context& ctx);
inline bool finder_blocks_held(const Context& ctx) { return ctx.finder.chain_next != nullptr; }

void finder_reset(Context& ctx);
std::uint16_t find_child(Context& ctx, std::uint16_t q, std::uint8_t b);
void attach_child(Context& ctx, std::uint16_t q, std::uint8_t b, std::uint16_t r);
void make_branch(Context& ctx, std::uint16_t old);
void insert_position(Context& ctx);
void drop_oldest(Context& ctx);
void advance_position(Context& ctx);
// The slide of advance_position when scan_pos has reached 8192: the window moves down and is
// refilled.  Returns false, leaving scan_pos at 8192 and bytes_left as it was, when the read
// failed (-3 recorded).
bool slide_window(Context& ctx);

}  // namespace kelvo::engine
