// Optimal length-limited prefix codes by package-merge, and their canonical code values.
//
// Level `limit` holds the m leaves, lightest first.  Each level above holds the leaves merged
// with the packages of the level below (its items paired off in order, each pair's weights
// summed), a leaf going first on equal weights.  Of level 1 the first 2m - 2 items are chosen;
// the packages among the chosen items of a level stand for the first two items each of the
// level below, which are chosen there in turn.  The chosen leaves of every level are the
// lightest ones (the leaves enter each level in sorted order), so a level only needs to know
// how many leaves lie among its first k items, and a symbol's length is the number of levels
// that choose it.
#include "compress/length_limited_code.h"

#include <algorithm>

namespace kelvo::engine {

unsigned build_length_limited_code(LengthLimitedCodeBuilder& b, const std::uint32_t* counts, unsigned n,
                                   unsigned limit, std::uint8_t* lengths) {
    unsigned m = 0;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (counts[s] != 0) b.order[m++] = static_cast<std::uint16_t>(s);
    }
    if (m < 2) return m;
    if (m == 2) {
        lengths[b.order[0]] = 1;
        lengths[b.order[1]] = 1;
        return m;
    }
    std::sort(b.order, b.order + m, [counts](std::uint16_t x, std::uint16_t y) {
        return counts[x] != counts[y] ? counts[x] < counts[y] : x < y;
    });

    // The deepest level: the leaves alone.
    std::uint64_t* below = b.weight[0];
    for (unsigned i = 0; i < m; ++i) below[i] = counts[b.order[i]];
    unsigned below_size = m;
    for (unsigned k = 0; k <= m; ++k) b.leaves_taken[limit][k] = static_cast<std::uint16_t>(k);

    // The levels above, up to level 1.
    for (unsigned level = limit - 1; level >= 1; --level) {
        std::uint64_t* here = b.weight[(limit - level) & 1];
        std::uint16_t* leaves = b.leaves_taken[level];
        const unsigned packages = below_size / 2;
        unsigned leaf = 0, package = 0, size = 0;
        leaves[0] = 0;
        while (leaf < m || package < packages) {
            const bool take_leaf =
                package == packages ||
                (leaf < m && std::uint64_t{counts[b.order[leaf]]} <= below[2 * package] + below[2 * package + 1]);
            if (take_leaf) {
                here[size] = counts[b.order[leaf++]];
            } else {
                here[size] = below[2 * package] + below[2 * package + 1];
                ++package;
            }
            ++size;
            leaves[size] = static_cast<std::uint16_t>(leaf);
        }
        below = here;
        below_size = size;
    }

    // Back down from level 1: the chosen leaves get one more bit of length at every level.
    unsigned chosen = 2 * m - 2;
    for (unsigned level = 1; level <= limit && chosen > 0; ++level) {
        const unsigned leaves = b.leaves_taken[level][chosen];
        for (unsigned i = 0; i < leaves; ++i) ++lengths[b.order[i]];
        chosen = 2 * (chosen - leaves);
    }
    return m;
}

void assign_canonical_code_values(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    unsigned next[MAX_CODE_LENGTH + 2] = {};
    for (unsigned L = 1; L <= MAX_CODE_LENGTH; ++L) next[L + 1] = (next[L] + count[L]) << 1;
    for (unsigned s = 0; s < n; ++s) codes[s] = lengths[s] == 0 ? 0 : static_cast<std::uint16_t>(next[lengths[s]]++);
}

bool is_complete_code(const std::uint8_t* lengths, unsigned n) {
    std::uint32_t sum = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] > MAX_CODE_LENGTH) return false;
        if (lengths[s] != 0) sum += std::uint32_t{1} << (MAX_CODE_LENGTH - lengths[s]);
    }
    return sum == (std::uint32_t{1} << MAX_CODE_LENGTH);
}

}  // namespace kelvo::engine
