// The optimal parse: the cheapest sequence of literals and matches over a stretch of plain data,
// as a shortest path from its first position to its end under given token prices.
//
// Every position is a node; a literal is an edge to the next position, and each match candidate
// of the position gives an edge of each length it covers (every length from the previous
// candidate's plus one up to its own, with its distance: the nearest distance for each length).
// The costs are found forward in one pass, since every edge points forward, and the path is read
// back from the end.  The candidates of a stretch (a "unit") are collected once and kept, so that
// the parse can be repeated with prices from the previous parse's codes, each repetition
// bringing the prices closer to the codes the parse itself will get, and so that parts of the
// unit can be parsed again with the codes of the block they end up in.
//
// Memory is fixed: a unit ends where its positions or its candidates would pass the capacity,
// and the shortest path is solved in windows of DP_WINDOW positions; of each window but the
// last the path is kept only up to a token boundary DP_OVERLAP positions or more before its end,
// where the next window starts, so the cut costs next to nothing.  Ties go to the edge found first
// (a literal before any match, shorter lengths first), and costs are integers, so the parse is
// the same on every platform.
#pragma once

#include <cstdint>

#include "compress/binary_tree_matcher.h"
#include "compress/parse_prices.h"
#include "compress/token_block_writer.h"

namespace kelvo::engine {

// A match known from elsewhere (the exact encoder's choice at a position), offered to the parse
// beside the finder's candidates: the finder's search is bounded and may miss a longer or a
// nearer match that a full search finds.
struct MatchHint {
    std::uint32_t position;
    std::uint16_t length;    // 3 to 256
    std::uint16_t distance;  // bytes back, 1 to 4096
};

// Hands out hints in increasing position.
class MatchHints {
public:
    virtual ~MatchHints() = default;
    // The next hint at or after `position`; false when there is none.
    virtual bool next(std::uint32_t position, MatchHint& hint) = 0;
};

class OptimalParser {
public:
    static constexpr std::uint32_t UNIT_POSITIONS = 524288;
    static constexpr std::uint32_t CANDIDATE_CAPACITY = 327680;
    static constexpr std::uint32_t DP_WINDOW = 32768;
    static constexpr std::uint32_t DP_OVERLAP = 2048;  // what a window that is not the last parses again
    static constexpr std::uint32_t CHECKPOINT_SPACING = 1024;

    // `skip_length`: after a candidate at least this long, the positions it covers are only
    // inserted, not searched: a long repeat is taken whole or not at all.
    // The arrays are left uninitialised: collect() and parse() write what they read.
    // cppcheck-suppress uninitMemberVar
    explicit OptimalParser(unsigned skip_length) : skip_length_(skip_length) {}

    // Collects the candidates of the unit that starts at `begin`, through `matcher`, which must
    // have seen every position before `begin` that a match may reach back to.  The unit ends at
    // `end` or earlier, where the capacity runs out; returns where it ends.  The bytes of `data`
    // run up to `data_end` (at least `end`); candidates never reach past `end`.
    // The hints, when given, join the candidates of their positions.
    std::uint32_t collect(BinaryTreeMatcher& matcher, const std::uint8_t* data, std::uint32_t begin,
                          std::uint32_t end, std::uint32_t data_end, MatchHints* hints = nullptr);

    // The cheapest parse of [from, to), a part of the unit, under `prices`: writes its tokens to
    // `out` and returns their number; `price` gets their price.  When the parse would take more
    // than `max_tokens` tokens (`out` has room for that many), it ends after `max_tokens` of
    // them; `parsed_to` gets the position where the tokens end (`to` when they cover it all).
    std::uint32_t parse(const std::uint8_t* data, std::uint32_t from, std::uint32_t to, const ParsePrices& prices,
                        Token* out, std::uint64_t& price, std::uint32_t max_tokens, std::uint32_t& parsed_to);

    std::uint32_t unit_begin() const { return begin_; }
    std::uint32_t unit_end() const { return end_; }
    std::uint32_t candidate_count() const { return candidate_total_; }

private:
    std::uint32_t first_candidate(std::uint32_t position) const;
    // The cheapest costs of every position of [from, to) from `from`, and the edge of each.
    void shortest_paths(const std::uint8_t* data, std::uint32_t from, std::uint32_t to, const ParsePrices& prices);

    unsigned skip_length_;
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
    std::uint32_t candidate_total_ = 0;
    std::uint8_t counts_[UNIT_POSITIONS];  // candidates per position
    std::uint32_t checkpoints_[UNIT_POSITIONS / CHECKPOINT_SPACING + 1];  // first candidate of every 1024th
    MatchCandidate candidates_[CANDIDATE_CAPACITY];
    std::uint32_t cost_[DP_WINDOW + 1];
    std::uint32_t step_[DP_WINDOW + 1];  // per position, the edge that reaches it best
};

}  // namespace kelvo::engine
