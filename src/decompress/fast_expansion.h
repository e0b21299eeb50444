// The expansion's fast loop: tokens decoded from a 64-bit bit buffer filled straight from the
// file buffer, and matches copied several bytes at a time.
//
// It runs on the reader's look-ahead in a 64-bit buffer (quiet_bits.h), only where no fetch can
// have an effect beyond the counts, and leaves the reader exactly as the plain routines would
// have.  Everything near a block header, the end of a buffer, the volume mark or the end of the
// stream goes through the plain routines.  The fast loop records no failure: a block's tables
// were checked when it was read, so every lookup ends on a symbol.
#pragma once

#include <cstdint>

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "decompress/decoder_tables.h"

namespace kelvo::engine {

// Decodes tokens of the current block into buffer[i ..] while the conditions above hold, with no
// copy pending on entry.  Returns the new i; a match cut by the end of the chunk (index n) leaves
// its rest in `remaining` / `source`, as the plain loop does.
unsigned expand_fast(DecoderTables& tables, BitReader& reader, VolumeStream& archive, unsigned n,
                     std::uint8_t* buffer, unsigned i, unsigned& remaining, unsigned& source);

}  // namespace kelvo::engine
