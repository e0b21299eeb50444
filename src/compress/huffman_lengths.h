// Code lengths of a minimum-redundancy code limited to 16 bits, for the compression levels.
//
// The exact encoder must build its codes by the heap procedure of its format (huffman_builder.h),
// ties and all.  The levels only need good lengths, fast: the symbols are sorted by count, the
// lengths of an optimal code are computed in place in linear time (Moffat and Katajainen's
// method), and lengths over 16 are folded back the usual way (the longest codes moved up to 16,
// then shorter ones lengthened one at a time until the code space is exactly full), the least
// frequent symbols keeping the longest codes.  Sorting is on (count, symbol), a total order, so
// the lengths are the same on every platform.
#pragma once

#include <cstdint>

namespace kelvo::engine {

// Lengths (0 for a symbol with no count) of the n counts (n at most 512).  Returns the number
// of symbols with a count; when it is below 2 every length is 0 (the single-symbol form), and
// `single` is the one symbol with a count (0 when none).
unsigned limited_code_lengths(const std::uint32_t* counts, unsigned n, std::uint8_t* lengths, unsigned& single);

}  // namespace kelvo::engine
