// The greedy hash-table encoder of the fastest compression level.
//
// One table maps the hash of four bytes to the last position that had it: a position looks at
// that one candidate only, takes a match of four bytes or more at once (greedy, no look ahead),
// and enters itself in its place.  Inside a match only its last positions are entered.  This is
// the least work per byte that still finds the repeats of text and code; its matches are
// shorter and fewer than a chain search's, its speed several times higher.
#pragma once

#include <cstddef>

#include "compress/chunk_encoder.h"

namespace kelvo::engine {

struct GreedyTableParameters {
    // Also look for matches of three bytes (in a second table), taken where they pay.
    bool three_byte_matches = false;
    // Enter every position inside a match, not only its last two.
    bool enter_inside = false;
    unsigned block_tokens = 32768;
};

class GreedyTableEncoder final : public ChunkEncoder {
public:
    explicit GreedyTableEncoder(const GreedyTableParameters& parameters) : p_(parameters) {}
    std::size_t workspace_bytes() const override;
    std::size_t packed_bound(std::size_t size) const override;
    void encode(const ChunkInput& input, void* workspace, PackedBits& out) const override;

private:
    GreedyTableParameters p_;
};

}  // namespace kelvo::engine
