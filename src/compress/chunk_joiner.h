// The chunk joiner: a chunk's packed bits onto the archive's stream, right after the last bit
// written before them.
//
// The bits go through the archive's bit writer and file buffer like any other, so the volume
// accounting, the volume switches with their failures, and the 4-GiB refusal stay exactly as
// the exact encoder has them.  While no byte can have an effect beyond the counts, the chunk's
// bytes go straight into the file buffer, shifted by the bits the writer holds, eight bytes at a
// time; a byte that fills the file buffer or a volume goes through write_bits, which makes the
// switch and records its failure.
#pragma once

#include <cstdint>

#include "container/bit_writer.h"
#include "container/volume_files.h"

namespace kelvo::engine {

// Writes the first `bit_count` bits of `bytes` (most significant bit of bytes[0] first).  The
// caller tests the error record afterwards; after a failure the rest is not written.
void write_packed_bits(BitWriter& w, VolumeStream& archive, const std::uint8_t* bytes, std::uint64_t bit_count);

}  // namespace kelvo::engine
