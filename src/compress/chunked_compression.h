// The chunked compression driver: the source in chunks of CHUNK_SIZE bytes, encoded by a
// level's chunk encoder on one thread or many, joined in order onto the archive's stream.
//
// The operation's thread does everything that touches a file or the operation's state: it
// reads the source (through the plain stream, which counts it, folds it into the CRC and
// reports progress), hands each chunk to a worker, and writes the chunks' bits in their order
// through the bit writer, which makes the volume switches.  Workers only encode: a chunk's
// input buffer, its output buffer and the encoder's workspace belong to one slot, and a slot
// is given to one worker at a time.  With T chunks encoding at once (`threads`, but no more
// than the pool has workers) there are 2T + min(T, 4) slots (so that workers go on while the
// oldest chunk, which must be written first, is still encoding), all allocated at the start
// from the operation's memory, so the memory of a pack is bounded whatever the size of the
// source: that many times (a chunk, its output buffer, the encoder's workspace), of which the
// output buffer is touched only as far as it is written; one slot when T is 1.  When memory
// for every slot cannot be had, the pack goes on with the slots it has (one at the least, which
// encodes on the operation's thread): fewer chunks at once, the same bytes.
//
// The bytes written depend on the encoder and the chunk size alone: every chunk is encoded
// from its own bytes and its history, the same whichever thread does it and whenever.
#pragma once

#include "compress/chunk_encoder.h"
#include "container/bit_writer.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"
#include "platform/global_memory.h"
#include "platform/worker_pool.h"

namespace kelvo::engine {

struct ChunkedCompression {
    const ChunkEncoder* encoder = nullptr;
    // Chunks encoded at once: 1 encodes on the operation's thread alone.
    unsigned threads = 1;
    // Where the chunks are encoded when threads > 1; null: the operation starts `threads` workers
    // of its own for its duration.
    platform::WorkerPool* pool = nullptr;
};

// Reads the source through source.source_handle and writes the whole packed stream, the end
// bits included, through `w` into the archive.  Failures are left in the error record the two
// streams share: -9 when the memory for even one slot cannot be had, -3 from a read, and what
// the archive's writes record.  Returns only once no worker holds any of its memory.
void compress_in_chunks(const ChunkedCompression& settings, BitWriter& w, PlainStream& source, VolumeStream& archive,
                        platform::GlobalMemory& memory);

}  // namespace kelvo::engine
