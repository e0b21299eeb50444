// The expansion loop: symbols back into plain bytes, chunk by chunk, the chunk buffer being the
// window.
//
// The decompressor's state for one unpack is the records of what the loop drives: the decoding
// tables, the bit reader they read through, and the copy left pending between two chunks.
#pragma once

#include <cstdint>

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "decompress/decoder_tables.h"

namespace kelvo::engine {

struct ExpansionState {
    std::int16_t copy_remaining = 0;  // bytes of the current match still to be copied, 0 to 256
    std::uint16_t copy_source = 0;    // the window index of the next of them
};

struct Decompressor {
    DecoderTables tables;
    BitReader reader;
    ExpansionState expansion;
};

// Starts the symbol decoder and the bit reader on the archive, clears the pending copy and the
// window (`window`: the chunk buffer, WINDOW_SIZE bytes).
void begin_expansion(Decompressor& d, VolumeStream& archive, std::uint8_t* window);

// Produces the next n plain bytes at the start of `buffer`, which must be the window given to
// begin_expansion, passed unchanged on every call: n is 4096 on every call but the last, and 1
// to 4096 on the last.  After a recorded failure the bytes of this call are not to be used.
// n = 0 produces nothing; n above 4096 records -14 and produces nothing.
void expand_chunk(Decompressor& d, VolumeStream& archive, unsigned n, std::uint8_t* buffer);

}  // namespace kelvo::engine
