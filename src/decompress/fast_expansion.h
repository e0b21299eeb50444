// The expansion's fast loop: tokens decoded from a 64-bit bit buffer filled straight from the
// file buffer, and matches copied 16 bytes at a time into the flat chunk buffer.
//
// It runs on the reader's look-ahead in a 64-bit buffer (quiet_bits.h), only where no fetch can
// have an effect beyond the counts, and leaves the reader exactly as the plain routines would
// have.  Everything near a block header, the end of a file buffer, the volume mark or the end
// of the stream goes through the plain routines.  The fast loop records no failure: a block's
// tables were checked when it was read, so every lookup ends on a symbol.
#pragma once

#include <cstdint>

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "decompress/decoder_tables.h"

namespace kelvo::engine {

// Decodes whole tokens of the current block to `out` on while a match of any length still
// fits before `end`, with no copy pending on entry, and returns the new `out`.  The bytes from
// `out` to `end` + EXPANSION_SLACK may be written; those before `out`, back to 4096 bytes
// behind it, are the window its matches copy from.
std::uint8_t* expand_fast(DecoderTables& tables, BitReader& reader, VolumeStream& archive, std::uint8_t* out,
                          std::uint8_t* end);

}  // namespace kelvo::engine
