// Minimum-redundancy code lengths: sort, the in-place computation, the fold to 16 bits.
#include "compress/huffman_lengths.h"

#include <algorithm>

#include "format/stream_constants.h"

namespace kelvo::engine {
namespace {

constexpr unsigned MOST_SYMBOLS = 512;

// Moffat and Katajainen: a[0..m-1] ascending weights in, code lengths out (a[0] the longest).
void minimum_redundancy_lengths(std::uint32_t* a, unsigned m) {
    if (m == 1) {
        a[0] = 1;
        return;
    }
    // Pass 1, left to right: internal node weights, and parents' indexes in place.
    a[0] += a[1];
    unsigned root = 0;
    unsigned leaf = 2;
    for (unsigned next = 1; next < m - 1; ++next) {
        if (leaf >= m || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= m || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Pass 2, right to left: internal node depths.
    a[m - 2] = 0;
    for (int next = static_cast<int>(m) - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    // Pass 3, right to left: leaf depths.
    unsigned available = 1;
    unsigned used = 0;
    unsigned depth = 0;
    int r = static_cast<int>(m) - 2;
    int next = static_cast<int>(m) - 1;
    while (available > 0) {
        while (r >= 0 && a[r] == depth) {
            ++used;
            --r;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

}  // namespace

unsigned limited_code_lengths(const std::uint32_t* counts, unsigned n, std::uint8_t* lengths, unsigned& single) {
    std::uint64_t keys[MOST_SYMBOLS];
    unsigned m = 0;
    single = 0;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (counts[s] != 0) keys[m++] = std::uint64_t{counts[s]} << 16 | s;
    }
    if (m < 2) {
        if (m == 1) single = static_cast<unsigned>(keys[0] & 0xFFFF);
        return m;
    }
    std::sort(keys, keys + m);
    std::uint32_t a[MOST_SYMBOLS];
    for (unsigned i = 0; i < m; ++i) a[i] = static_cast<std::uint32_t>(keys[i] >> 16);
    minimum_redundancy_lengths(a, m);

    // Leaves per length, those past 16 counted at 16, then the code space made exact again.
    unsigned per_length[MAX_CODE_LENGTH + 1] = {};
    for (unsigned i = 0; i < m; ++i) ++per_length[std::min<std::uint32_t>(a[i], MAX_CODE_LENGTH)];
    std::uint32_t space = 0;
    for (unsigned L = 1; L <= MAX_CODE_LENGTH; ++L) space += per_length[L] << (MAX_CODE_LENGTH - L);
    while (space > (1u << MAX_CODE_LENGTH)) {
        // One leaf off 16, and one shorter leaf a level down, where it and the leaf share its
        // old place: one unit of 16-bit code space less.
        --per_length[MAX_CODE_LENGTH];
        unsigned L = MAX_CODE_LENGTH - 1;
        while (per_length[L] == 0) --L;
        --per_length[L];
        per_length[L + 1] += 2;
        --space;
    }
    // The least frequent symbols (first in the sorted order) take the longest codes.
    unsigned i = 0;
    for (unsigned L = MAX_CODE_LENGTH; L >= 1; --L)
        for (unsigned k = per_length[L]; k > 0; --k) lengths[keys[i++] & 0xFFFF] = static_cast<std::uint8_t>(L);
    return m;
}

}  // namespace kelvo::engine
