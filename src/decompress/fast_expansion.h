// The expansion's fast loop: tokens decoded from a 64-bit bit buffer filled straight from the
// file buffer, and matches copied several bytes at a time.
//
// The plain reader fetches one packed byte at a time, and every fetch can have an effect beyond
// the byte: a refill of the file buffer (a read of the volume), a volume switch when the count
// meets the volume mark, zero bytes after the last packed byte or after a failure.  Between
// those points a fetch is nothing but `position` + 1 and `packed_count` − 1, and the plain
// reader fetches exactly as many bytes as it needs to keep 16 bits ahead of the decoder.  So the
// fast loop runs only while all the bytes it may take lie in the file buffer and before any such
// point, reads ahead freely there, and on leaving puts the reader into exactly the state the
// plain routines would have reached after consuming the same bits: the same `bit_window`,
// `current_byte`, `bits_left`, buffer position and `packed_count`.  Everything near a block
// header, the end of a buffer, the volume mark or the end of the stream goes through the plain
// routines.  The fast loop records no failure: a block's tables were checked when it was read,
// so every lookup ends on a symbol.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

// Decodes tokens of the current block into buffer[i ..] while the conditions above hold, with no
// copy pending on entry.  Returns the new i; a match cut by the end of the chunk (index n) leaves
// its rest in `remaining` / `source`, as the plain loop does.
unsigned expand_fast(Context& ctx, unsigned n, std::uint8_t* buffer, unsigned i, unsigned& remaining,
                     unsigned& source);

}  // namespace kelvo::engine
