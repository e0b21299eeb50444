// The hash-chain encoder: chains in a head table and a ring of links, positions relative to the
// start of the chunk's history.
//
// Positions are stored plus one, so that 0 (the head table's fill at the start of each chunk)
// is no position; a link is read only for a position entered during this chunk, whose link was
// written then, so the ring needs no clearing.  A position is searched before it is entered:
// entering it overwrites the link of the position exactly one window back, which its own search
// may still reach.
#include "compress/hash_chain_encoder.h"

#include <algorithm>
#include <iterator>

#include "compress/match_length.h"
#include "compress/token_blocks.h"

namespace kelvo::engine {
namespace {

constexpr unsigned HASH_BITS = 16;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH3_BITS = 16;
constexpr unsigned HASH3_SIZE = 1u << HASH3_BITS;
constexpr unsigned LINK_MASK = WINDOW_SIZE - 1;
// Positions entered at the end of a match longer than the insert limit.
constexpr unsigned TAIL_INSERTS = 4;
// After this many positions in a row without a match, positions are skipped: one more for
// every 2^SKIP_SHIFT further misses.
constexpr unsigned SKIP_AFTER = 256;
constexpr unsigned SKIP_SHIFT = 6;
// Matches up to this length are weighed against their bytes as literals.
constexpr unsigned SHORT_MATCH = 5;

struct ChainWorkspace {
    std::int32_t head[HASH_SIZE];
    std::int32_t head3[HASH3_SIZE];
    std::int32_t link[WINDOW_SIZE];
    TokenBlocks blocks;
};


class ChainRun {
public:
    ChainRun(ChainWorkspace& ws, const HashChainParameters& p, const ChunkInput& in, PackedBits& out)
        : head_(ws.head),
          head3_(ws.head3),
          link_(ws.link),
          blocks_(ws.blocks),
          p_(p),
          out_(out),
          w_(in.data - in.history),
          start_(static_cast<int>(in.history)),
          end_(static_cast<int>(in.history + in.size)) {}

    void run() {
        for (int q = 0; q < start_; ++q) insert(q);
        if (p_.lazy)
            lazy();
        else
            greedy();
        blocks_.flush(out_);
    }

private:
    void insert(int q) {
        if (q + 4 > end_) return;
        const std::uint32_t h = hash4<HASH_BITS>(w_ + q);
        link_[static_cast<unsigned>(q) & LINK_MASK] = head_[h];
        head_[h] = q + 1;
        head3_[hash3<HASH3_BITS>(w_ + q)] = q + 1;
    }

    // Enters the positions from..to-1 of a match that ends at `to` (its first positions are in).
    void insert_inside(int from, int to, unsigned length) {
        if (length > p_.insert_limit) from = std::max(from, to - static_cast<int>(TAIL_INSERTS));
        for (int q = from; q < to; ++q) insert(q);
    }

    // The longest match at p of at most `limit` bytes, longer than `beat` (3 or more), among
    // `depth` candidates of the chain of its four bytes; with `beat` at 3, else a match of
    // three bytes with the last position that had its three bytes.  0 when there is none; its
    // distance in `distance`.
    unsigned search(int p, unsigned limit, unsigned depth, unsigned beat, unsigned& distance) const {
        const int lowest = std::max(0, p - static_cast<int>(WINDOW_SIZE));
        const std::uint8_t* here = w_ + p;
        int candidate = head_[hash4<HASH_BITS>(here)] - 1;
        unsigned best = beat;
        if (best >= limit) return 0;
        while (candidate >= lowest && depth-- > 0) {
            const std::uint8_t* there = w_ + candidate;
            if (load32(there + best - 3) == load32(here + best - 3)) {
                const unsigned length = match_length(there, here, limit);
                if (length > best) {
                    best = length;
                    distance = static_cast<unsigned>(p - candidate);
                    if (length >= p_.nice_length || length == limit) break;
                }
            }
            candidate = link_[static_cast<unsigned>(candidate) & LINK_MASK] - 1;
        }
        if (best > beat) return best;
        if (beat > 3) return 0;
        candidate = head3_[hash3<HASH3_BITS>(here)] - 1;
        if (candidate < lowest || ((load32(w_ + candidate) ^ load32(here)) & 0xFFFFFFu) != 0) return 0;
        distance = static_cast<unsigned>(p - candidate);
        return 3;
    }

    // A short match is worth taking only when it costs fewer bits than its bytes as literals,
    // by the prices of the last block's codes.
    bool pays(int p, unsigned length, unsigned distance) const {
        return length > SHORT_MATCH || blocks_.match_pays(w_ + p, length, distance - 1);
    }

    // The match search() finds at p if it pays, else 0.
    unsigned find(int p, unsigned depth, unsigned beat, unsigned& distance) const {
        const unsigned left = static_cast<unsigned>(end_ - p);
        if (left < 4) return 0;
        if (left > 8) {
            // The next position's heads, fetched while this one searches.
            __builtin_prefetch(&head_[hash4<HASH_BITS>(w_ + p + 1)]);
            __builtin_prefetch(&head3_[hash3<HASH3_BITS>(w_ + p + 1)]);
        }
        const unsigned length = search(p, std::min(left, MATCH_MAX), depth, std::max(beat, 3u), distance);
        return length != 0 && pays(p, length, distance) ? length : 0;
    }

    void literal(int p) { blocks_.add(literal_token(w_[p]), out_); }
    void match(unsigned length, unsigned distance) { blocks_.add(match_token(length, distance - 1), out_); }

    // Incompressible data: after SKIP_AFTER positions in a row without a match, the next ones
    // go out as literals unsearched, more of them the longer the stretch lasts.
    void skip_literals(int& p, unsigned misses) {
        if (misses < SKIP_AFTER) return;
        const int skip = std::min(static_cast<int>((misses - SKIP_AFTER) >> SKIP_SHIFT) + 1, end_ - p);
        for (int k = 0; k < skip; ++k) literal(p++);
    }

    void greedy() {
        int p = start_;
        unsigned misses = 0;  // positions in a row without a match
        while (p < end_) {
            unsigned distance = 0;
            const unsigned length = find(p, p_.chain_depth, 0, distance);
            insert(p);
            if (length == 0) {
                literal(p++);
                skip_literals(p, ++misses);
                continue;
            }
            misses = 0;
            match(length, distance);
            insert_inside(p + 1, p + static_cast<int>(length), length);
            p += static_cast<int>(length);
        }
    }

    void lazy() {
        int p = start_;
        unsigned held_length = 0;  // the match at p - 1 that is being decided, 0 for none
        unsigned held_distance = 0;
        unsigned misses = 0;  // positions in a row without a match
        while (p < end_) {
            const unsigned depth =
                held_length >= p_.good_length ? std::max(1u, p_.chain_depth / 4) : p_.chain_depth;
            unsigned distance = 0;
            // Only a match longer than the held one changes the choice.
            const unsigned length = find(p, depth, held_length, distance);
            insert(p);
            if (held_length != 0) {
                if (length <= held_length) {
                    match(held_length, held_distance);
                    const int next = p - 1 + static_cast<int>(held_length);
                    insert_inside(p + 1, next, held_length);
                    p = next;
                    held_length = 0;
                    continue;
                }
                literal(p - 1);
            }
            if (length == 0) {
                held_length = 0;
                literal(p++);
                skip_literals(p, ++misses);
                continue;
            }
            misses = 0;
            if (length >= p_.lazy_length) {
                match(length, distance);
                insert_inside(p + 1, p + static_cast<int>(length), length);
                p += static_cast<int>(length);
                held_length = 0;
                continue;
            }
            held_length = length;
            held_distance = distance;
            ++p;
        }
        // A held match always fits before the end, so none is left here.
    }

    std::int32_t* head_;
    std::int32_t* head3_;
    std::int32_t* link_;
    TokenBlocks& blocks_;
    const HashChainParameters& p_;
    PackedBits& out_;
    const std::uint8_t* w_;
    int start_;
    int end_;
};

}  // namespace

std::size_t HashChainEncoder::workspace_bytes() const {
    return token_workspace_bytes<ChainWorkspace>(p_.block_tokens);
}

std::size_t HashChainEncoder::packed_bound(std::size_t size) const {
    return token_blocks_bound(size, p_.block_tokens);
}

void HashChainEncoder::encode(const ChunkInput& input, void* workspace, PackedBits& out) const {
    ChainWorkspace& ws = start_token_workspace<ChainWorkspace>(workspace, p_.block_tokens, input.data);
    std::fill(std::begin(ws.head), std::end(ws.head), 0);
    std::fill(std::begin(ws.head3), std::end(ws.head3), 0);
    ChainRun(ws, p_, input, out).run();
}

}  // namespace kelvo::engine
