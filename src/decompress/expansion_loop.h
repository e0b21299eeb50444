// The expansion loop: symbols back into plain bytes, chunk by chunk, into one flat buffer that
// keeps the window's last 4096 bytes in front of each chunk.
//
// The decompressor's state for one unpack is the records of what the loop drives: the decoding
// tables, the bit reader they read through, and the copy left pending between two chunks.
//
// The buffer: WINDOW_SIZE bytes of history, then the chunk (up to EXPANSION_CHUNK_LIMIT bytes),
// then EXPANSION_SLACK bytes that only the fast loop's wide stores touch.  A chunk is produced at
// chunk_of(buffer); the next call first moves the window's last 4096 bytes (the end of the
// history and of the chunk before) to the front, so that a match always finds its source at
// most 4096 bytes behind the byte it writes, in one piece, with no index wrapping.
#pragma once

#include <cstdint>

#include "container/bit_reader.h"
#include "container/volume_files.h"
#include "decompress/decoder_tables.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

// The most plain bytes one call produces: large enough that the target is written in big
// blocks and the fast loop runs long stretches, small enough for the memory bound of an unpack.
inline constexpr unsigned EXPANSION_CHUNK_LIMIT = 64 * 1024;
// Room behind the chunk for the stores of match copies, which may run up to 15 bytes past a
// match (match_copy.h).
inline constexpr unsigned EXPANSION_SLACK = 64;
inline constexpr unsigned EXPANSION_BUFFER_SIZE = WINDOW_SIZE + EXPANSION_CHUNK_LIMIT + EXPANSION_SLACK;

inline std::uint8_t* chunk_of(std::uint8_t* buffer) { return buffer + WINDOW_SIZE; }
inline const std::uint8_t* chunk_of(const std::uint8_t* buffer) { return buffer + WINDOW_SIZE; }

struct ExpansionState {
    std::uint16_t copy_remaining = 0;  // bytes of the current match still to be copied, 0 to 256
    std::uint16_t copy_distance = 0;   // how far back its source lies: the distance value + 1
    std::uint32_t last_chunk = 0;      // the bytes the previous call produced
};

struct Decompressor {
    DecoderTables tables;
    BitReader reader;
    ExpansionState expansion;
};

// Starts the symbol decoder and the bit reader on the archive, clears the pending copy and the
// history (`buffer`: EXPANSION_BUFFER_SIZE bytes).
void begin_expansion(Decompressor& d, VolumeStream& archive, std::uint8_t* buffer);

// Produces the next n plain bytes at chunk_of(buffer), `buffer` being the one given to
// begin_expansion, passed unchanged on every call.  n may differ from call to call.  After a
// recorded failure the bytes of this call are not to be used.  n = 0 produces nothing; n above
// EXPANSION_CHUNK_LIMIT records -14 and produces nothing.
void expand_chunk(Decompressor& d, VolumeStream& archive, unsigned n, std::uint8_t* buffer);

}  // namespace kelvo::engine
