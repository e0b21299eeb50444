// The greedy hash-table encoder: one candidate per position, positions stored plus one (0: no
// position), the tables cleared at the start of every chunk.
#include "compress/greedy_table_encoder.h"

#include <algorithm>

#include "compress/match_length.h"
#include "compress/token_blocks.h"

namespace kelvo::engine {
namespace {

constexpr unsigned HASH_BITS = 15;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH3_BITS = 14;
constexpr unsigned HASH3_SIZE = 1u << HASH3_BITS;
constexpr int HASH_BYTES = 4;
// After this many positions in a row without a match, positions are skipped: one more for
// every 2^SKIP_SHIFT further misses.
constexpr unsigned SKIP_AFTER = 128;
constexpr unsigned SKIP_SHIFT = 5;

struct TableWorkspace {
    std::int32_t table[HASH_SIZE];
    std::int32_t table3[HASH3_SIZE];
    TokenBlocks blocks;
};


}  // namespace

std::size_t GreedyTableEncoder::workspace_bytes() const {
    return token_workspace_bytes<TableWorkspace>(p_.block_tokens);
}

std::size_t GreedyTableEncoder::packed_bound(std::size_t size) const {
    return token_blocks_bound(size, p_.block_tokens);
}

void GreedyTableEncoder::encode(const ChunkInput& input, void* workspace, PackedBits& out) const {
    TableWorkspace& ws = start_token_workspace<TableWorkspace>(workspace, p_.block_tokens, input.data);
    std::int32_t* table = ws.table;
    std::int32_t* table3 = ws.table3;
    std::fill(table, table + HASH_SIZE, 0);
    std::fill(table3, table3 + HASH3_SIZE, 0);
    TokenBlocks& blocks = ws.blocks;

    const std::uint8_t* w = input.data - input.history;
    const int start = static_cast<int>(input.history);
    const int end = start + static_cast<int>(input.size);
    // Positions that still have HASH_BYTES bytes before the end.
    const int last = end - HASH_BYTES;
    const bool three = p_.three_byte_matches;
    auto enter = [&](int q) {
        table[hash4<HASH_BITS>(w + q)] = q + 1;
        if (three) table3[hash3<HASH3_BITS>(w + q)] = q + 1;
    };
    for (int q = 0; q < start && q <= last; ++q) enter(q);

    int p = start;
    unsigned misses = 0;
    while (p <= last) {
        const std::uint32_t h = hash4<HASH_BITS>(w + p);
        const int candidate = table[h] - 1;
        table[h] = p + 1;
        unsigned length = 0;
        int from = 0;
        if (candidate >= 0 && p - candidate <= static_cast<int>(WINDOW_SIZE) &&
            load32(w + candidate) == load32(w + p)) {
            const unsigned limit = std::min(static_cast<unsigned>(end - p), MATCH_MAX);
            length = HASH_BYTES + match_length(w + candidate + HASH_BYTES, w + p + HASH_BYTES, limit - HASH_BYTES);
            from = candidate;
        } else if (three) {
            const std::uint32_t h3 = hash3<HASH3_BITS>(w + p);
            const int c3 = table3[h3] - 1;
            table3[h3] = p + 1;
            if (c3 >= 0 && p - c3 <= static_cast<int>(WINDOW_SIZE) && ((load32(w + c3) ^ load32(w + p)) & 0xFFFFFFu) == 0) {
                // Three bytes only pay at a short distance, by the last block's prices.
                if (blocks.match_pays(w + p, 3, static_cast<unsigned>(p - c3 - 1))) {
                    length = 3;
                    from = c3;
                }
            }
        }
        if (three && length != 0) table3[hash3<HASH3_BITS>(w + p)] = p + 1;
        if (length != 0) {
            misses = 0;
            blocks.add(match_token(length, static_cast<unsigned>(p - from - 1)), out);
            const int next = p + static_cast<int>(length);
            const int first_entered = p_.enter_inside ? p + 1 : std::max(p + 1, next - 2);
            for (int q = first_entered; q < next && q <= last; ++q) enter(q);
            p = next;
            continue;
        }
        blocks.add(literal_token(w[p]), out);
        ++p;
        // A long stretch without matches is searched sparsely.
        if (++misses >= SKIP_AFTER) {
            const int skip = std::min(static_cast<int>((misses - SKIP_AFTER) >> SKIP_SHIFT) + 1, last + 1 - p);
            for (int k = 0; k < skip; ++k) blocks.add(literal_token(w[p++]), out);
        }
    }
    for (; p < end; ++p) blocks.add(literal_token(w[p]), out);
    blocks.flush(out);
}

}  // namespace kelvo::engine
