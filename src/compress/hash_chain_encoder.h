// The hash-chain encoder of the middle and upper compression levels: candidates from chains of
// earlier positions with the same four leading bytes, greedy or lazy choice.
//
// Every position of the window is entered at the head of the chain of its four bytes' hash
// (and as the last position of its three bytes' hash, the one candidate of a three-byte match);
// the chain of a position links to the earlier positions of that hash, most recent first,
// through a ring of WINDOW_SIZE links (a link older than the window is never followed, since
// the walk stops at the first position out of reach).  A search walks at most `chain_depth`
// candidates, nearest first, and keeps the longest match (the nearest of equal ones, whose
// distance costs least); a match of `nice_length` ends it.
//
// The choice is greedy (take the match found) or lazy, as the exact encoder decides: a match
// is held while the next position is searched, and given up for a literal when the next one's
// match is longer.  A held match of `lazy_length` or more is taken at once, and while the held
// match is `good_length` or more the look ahead walks a quarter of the chain: both save time
// where a further search rarely pays.  A short match is taken only when it costs fewer bits
// than its bytes as literals would, priced by the codes of the block sent last.  Positions
// inside a match longer than `insert_limit` are not all entered, which keeps long runs fast.
#pragma once

#include <cstddef>

#include "compress/chunk_encoder.h"

namespace kelvo::engine {

struct HashChainParameters {
    unsigned chain_depth = 32;
    unsigned nice_length = 128;
    bool lazy = true;
    unsigned lazy_length = 64;
    unsigned good_length = 16;
    unsigned insert_limit = 64;
    unsigned block_tokens = 32768;
};

class HashChainEncoder final : public ChunkEncoder {
public:
    explicit HashChainEncoder(const HashChainParameters& parameters) : p_(parameters) {}
    std::size_t workspace_bytes() const override;
    std::size_t packed_bound(std::size_t size) const override;
    void encode(const ChunkInput& input, void* workspace, PackedBits& out) const override;

private:
    HashChainParameters p_;
};

}  // namespace kelvo::engine
