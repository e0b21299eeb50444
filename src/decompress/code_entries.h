// The entries of a block's decoding tables: one 32-bit word per table index that carries the
// whole decision, so that one load decodes a short code.
//
// Literal/length entries, indexed by the next 12 bits: the bits to consume in the low 5 bits (a
// code length of at most 12; 0 for a tree root, whose length is known only at its leaf), then
// the payload from bit 8 (the match length, or the overflow tree's node), the kind in the top
// bits.  A match whose symbol code and the distance class code after it fit into the 12 index
// bits together has an entry of its own (DISTANCE_ENTRY_TOO): the match length from bit 8, the
// class's first distance value from bit 17 (12 bits), and in the low 5 bits all the bits of the
// token, the class's extra bits included; such a match costs the expansion one load instead of
// two in a row.  Every class but 0 has a first value that is a power of two, and its extra
// bits' mask is that value less one (class 1: 1 and no extra bits), so the entry gives the
// distance with a subtraction, a mask and an add.  Class 0 (first value 0) has no such entries:
// its matches, like those whose codes do not fit, look their class up in the distance entries.
//
// A literal is a token of length 1 there too, its byte in the field where such a match keeps
// its class's first distance value, raised by LITERAL_SOURCE_BASE: the place of the byte in
// LITERAL_SOURCES, from which the fast loop copies a literal as it copies a match, with no step
// of its own.
//
// Distance entries, indexed by the next 8 bits: the bits to consume (class code and extra
// bits) in the low 5 bits, the class's first distance value from bit 8 (12 bits), the mask of
// its extra bits from bit 20 (11 bits); tree roots carry DISTANCE_TREE_ENTRY and the node.
//
// Bits 5 to 7 of every entry are clear, so that the machine's shift by an entry (which uses
// its low 6 bits) consumes exactly its code.
#pragma once

#include <cstdint>

#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr std::uint32_t LITERAL_ENTRY = 0x80000000u;
inline constexpr std::uint32_t SYMBOL_TREE_ENTRY = 0x40000000u;
inline constexpr std::uint32_t DISTANCE_ENTRY_TOO = 0x20000000u;
inline constexpr unsigned PAYLOAD_SHIFT = 8;
inline constexpr unsigned FIRST_DISTANCE_SHIFT = 17;
inline constexpr std::uint32_t FIRST_DISTANCE_MASK = 0xFFF;
inline constexpr std::uint32_t LENGTH_MASK = 0x1FF;
inline constexpr std::uint32_t CONSUMED_MASK = 0x1F;
inline constexpr std::uint32_t NODE_MASK = 0x3FF;  // tree nodes are below 1024
static_assert(2 * SYMBOL_COUNT - 1 <= NODE_MASK + 1);

inline constexpr unsigned DISTANCE_MASK_SHIFT = 20;
inline constexpr std::uint32_t DISTANCE_FIRST_MASK = 0xFFF;
inline constexpr std::uint32_t DISTANCE_TREE_ENTRY = 0x80000000u;

// The bits of an entry that say it is a literal and how long its code is: (entry &
// LITERAL_KEY_MASK) == (LITERAL_ENTRY | L) for a literal of an L-bit code, and for no other entry.
inline constexpr std::uint32_t LITERAL_KEY_MASK = LITERAL_ENTRY | SYMBOL_TREE_ENTRY | CONSUMED_MASK;

// Where a literal's byte sits in LITERAL_SOURCES: 256 on, so that the field read as a distance
// is never one of the short ones that the copies treat apart (match_copy.h).
inline constexpr unsigned LITERAL_SOURCE_BASE = 256;

// LITERAL_SOURCES[LITERAL_SOURCE_BASE + b] = b, with room after the last for the 16-byte moves
// of a copy (two moves from the byte on, and the bytes they read are never kept).
struct LiteralSources {
    alignas(64) std::uint8_t bytes[LITERAL_SOURCE_BASE + 256 + 32];
};
constexpr LiteralSources make_literal_sources() {
    LiteralSources s{};
    for (unsigned b = 0; b < 256; ++b) s.bytes[LITERAL_SOURCE_BASE + b] = static_cast<std::uint8_t>(b);
    return s;
}
inline constexpr LiteralSources LITERAL_SOURCES = make_literal_sources();

constexpr std::uint32_t symbol_entry(unsigned symbol, unsigned code_length) {
    if (symbol < FIRST_MATCH_SYMBOL)
        return LITERAL_ENTRY | (LITERAL_SOURCE_BASE + symbol) << FIRST_DISTANCE_SHIFT | 1u << PAYLOAD_SHIFT | code_length;
    return (symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN)) << PAYLOAD_SHIFT | code_length;
}

constexpr std::uint32_t symbol_tree_entry(unsigned node) { return SYMBOL_TREE_ENTRY | node << PAYLOAD_SHIFT; }

// The first distance value of a class: 0, 1, then 2^(class - 1).
constexpr unsigned first_distance_of_class(unsigned distance_class) {
    return distance_class >= 2 ? 1u << (distance_class - 1) : distance_class;
}

// For distance classes 1 to 12 only (see above).
constexpr std::uint32_t match_and_distance_entry(unsigned symbol, unsigned distance_class, unsigned token_bits) {
    return DISTANCE_ENTRY_TOO | first_distance_of_class(distance_class) << FIRST_DISTANCE_SHIFT |
           (symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN)) << PAYLOAD_SHIFT | token_bits;
}

constexpr std::uint32_t distance_entry(unsigned distance_class, unsigned code_length) {
    const unsigned extra = distance_class >= 2 ? distance_class - 1 : 0;
    const unsigned first = distance_class >= 2 ? 1u << extra : distance_class;
    return ((1u << extra) - 1) << DISTANCE_MASK_SHIFT | first << PAYLOAD_SHIFT | (code_length + extra);
}

constexpr std::uint32_t distance_tree_entry(unsigned node) { return DISTANCE_TREE_ENTRY | node << PAYLOAD_SHIFT; }

// The byte of a literal entry.
constexpr std::uint8_t literal_of_entry(std::uint32_t entry) {
    return static_cast<std::uint8_t>(entry >> FIRST_DISTANCE_SHIFT);
}

// The symbol (0 to 509) of a literal/length entry that is no tree root.
constexpr unsigned symbol_of_entry(std::uint32_t entry) {
    if (entry & LITERAL_ENTRY) return literal_of_entry(entry);
    return ((entry >> PAYLOAD_SHIFT) & LENGTH_MASK) + (FIRST_MATCH_SYMBOL - MATCH_MIN);
}

static_assert(symbol_entry(SYMBOL_COUNT - 1, MAX_CODE_LENGTH) >> PAYLOAD_SHIFT == MATCH_MAX);
static_assert(((match_and_distance_entry(SYMBOL_COUNT - 1, 12, 23) >> PAYLOAD_SHIFT) & LENGTH_MASK) == MATCH_MAX);
static_assert(((match_and_distance_entry(SYMBOL_COUNT - 1, 12, 23) >> FIRST_DISTANCE_SHIFT) & FIRST_DISTANCE_MASK) == 2048);
static_assert(((match_and_distance_entry(SYMBOL_COUNT - 1, 1, 23) >> FIRST_DISTANCE_SHIFT) & FIRST_DISTANCE_MASK) == 1);
static_assert((match_and_distance_entry(SYMBOL_COUNT - 1, 12, 23) & (LITERAL_ENTRY | SYMBOL_TREE_ENTRY)) == 0);
static_assert(symbol_of_entry(match_and_distance_entry(300, 5, 9)) == 300);
static_assert(symbol_of_entry(symbol_entry(300, 9)) == 300 && symbol_of_entry(symbol_entry(200, 9)) == 200);
static_assert(symbol_of_entry(symbol_entry(255, 12)) == 255 && symbol_of_entry(symbol_entry(0, 1)) == 0);
static_assert(((symbol_entry(0, 12) >> PAYLOAD_SHIFT) & LENGTH_MASK) == 1);
static_assert((((LITERAL_SOURCE_BASE + 255) << FIRST_DISTANCE_SHIFT) & ~(FIRST_DISTANCE_MASK << FIRST_DISTANCE_SHIFT)) == 0);
static_assert(LITERAL_SOURCES.bytes[LITERAL_SOURCE_BASE + 200] == 200);
static_assert((symbol_entry(0, MAX_CODE_LENGTH) & SYMBOL_TREE_ENTRY) == 0);
static_assert((distance_entry(DISTANCE_CLASS_COUNT - 1, MAX_CODE_LENGTH) & CONSUMED_MASK) == 16 + 11);
static_assert(distance_entry(DISTANCE_CLASS_COUNT - 1, 0) >> DISTANCE_MASK_SHIFT == 0x7FF);
static_assert((distance_entry(DISTANCE_CLASS_COUNT - 1, MAX_CODE_LENGTH) & DISTANCE_TREE_ENTRY) == 0);

}  // namespace kelvo::engine
