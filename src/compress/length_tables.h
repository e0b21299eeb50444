// The fields of a block's small tables and the items of its symbol length table, walked once
// for every encoder that writes them and every cost that counts them.
//
// A small table (the length codes' lengths, the distance classes' lengths) in its general form
// is its count field, up to its last nonzero length, then each length in 3 bits (0 to 6: the
// value) or L - 3 bits (7 to 16: L - 4 one bits, then a zero); the length codes' table has a
// 2-bit field after its third length that skips up to three zero lengths behind it.
//
// The symbol length table sends each nonzero length L as length code L + 2, and each run of
// zero lengths as items of the three zero codes: single zeros, short runs of 3 to 18 (4 extra
// bits: the run - 3) and long runs of 20 and more (9 extra bits: the run - 20).  The exact
// encoder splits a run the one standard way (1 or 2 singles, 3 to 18 a short run, 19 a single
// and a short run of 18, 20 and more a long run); other encoders may split it as they like.
#pragma once

#include <cstdint>

#include "format/stream_constants.h"

namespace kelvo::engine {

// One length code of the symbol length table and the value of its extra bits.
struct LengthTableItem {
    std::uint8_t length_code = 0;
    std::uint16_t extra = 0;
};

// The extra bits behind a length code: 4 after a short run's, 9 after a long run's, else none.
constexpr unsigned length_code_extra_bits(unsigned length_code) {
    return length_code == SHORT_ZERO_RUN_CODE ? 4 : length_code == LONG_ZERO_RUN_CODE ? 9 : 0;
}

// The number of lengths up to the last nonzero one, of lengths[0..n).
inline unsigned used_length_count(const std::uint8_t* lengths, unsigned n) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// The fields of the small table lengths[0..alphabet) in its general form, each as
// `field(bits, value)`: the count field of `width` bits, the lengths, and the skip field when
// `zero_skip` is set.
template <class Field>
void for_each_small_table_field(const std::uint8_t* lengths, unsigned alphabet, unsigned width, bool zero_skip,
                                Field&& field) {
    const unsigned n = used_length_count(lengths, alphabet);
    field(width, n);
    unsigned i = 0;
    while (i < n) {
        const unsigned L = lengths[i++];
        if (L <= 6)
            field(3u, L);
        else
            field(L - 3, (1u << (L - 3)) - 2);  // L - 4 one bits, then a zero
        if (zero_skip && i == ZERO_SKIP_INDEX) {
            while (i < 6 && lengths[i] == 0) ++i;
            field(2u, (i - ZERO_SKIP_INDEX) & 3);
        }
    }
}

// Walks the symbol lengths lengths[0..n): each nonzero length as `length(L)`, each run of zero
// lengths, whole, as `zero_run(r)`.
template <class Length, class ZeroRun>
void walk_symbol_lengths(const std::uint8_t* lengths, unsigned n, Length&& length, ZeroRun&& zero_run) {
    unsigned i = 0;
    while (i < n) {
        const unsigned L = lengths[i++];
        if (L != 0) {
            length(L);
            continue;
        }
        unsigned r = 1;
        while (i < n && lengths[i] == 0) {
            ++i;
            ++r;
        }
        zero_run(r);
    }
}

// The exact encoder's items for a run of r zero lengths (r at least 1), in order, as `item(it)`.
template <class Item>
void standard_zero_run_items(unsigned r, Item&& item) {
    if (r <= 2) {
        for (unsigned k = 0; k < r; ++k) item(LengthTableItem{SINGLE_ZERO_CODE, 0});
    } else if (r <= 18) {
        item(LengthTableItem{SHORT_ZERO_RUN_CODE, static_cast<std::uint16_t>(r - 3)});
    } else if (r == 19) {
        item(LengthTableItem{SINGLE_ZERO_CODE, 0});
        item(LengthTableItem{SHORT_ZERO_RUN_CODE, 15});
    } else {
        item(LengthTableItem{LONG_ZERO_RUN_CODE, static_cast<std::uint16_t>(r - 20)});
    }
}

// The exact encoder's items for the symbol lengths lengths[0..n), in order, as `item(it)`.
template <class Item>
void for_each_standard_item(const std::uint8_t* lengths, unsigned n, Item&& item) {
    walk_symbol_lengths(
        lengths, n, [&](unsigned L) { item(LengthTableItem{static_cast<std::uint8_t>(L + 2), 0}); },
        [&](unsigned r) { standard_zero_run_items(r, item); });
}

}  // namespace kelvo::engine
