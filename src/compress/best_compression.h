// The best compression level's driver: the exact encoder run over the source as the measure,
// and the optimal encoder of each stretch of its blocks on up to three workers.
//
// The best level must never write more than the exact encoder, on any file, and must say so by
// construction.  What the exact encoder spends on a stretch of the source depends on all that
// came before it (its tree's recorded positions, the phase of its lazy choice, and where its
// blocks end, which is fixed by the count of tokens since the start), so it can only be known by
// running it, from the start, in order.  The driver does that on the operation's thread: the
// exact compression loop reads the source as ever (counting it and folding it into the CRC) and
// writes its stream into nothing, while its token observer takes every token, rebuilds the plain
// bytes from them, and notes where each of its blocks ends.  The source is cut into chunks of
// whole blocks of the exact encoder, the first block boundary at or after CHUNK_TARGET bytes;
// each chunk (with the 4096 bytes before it as history, and the exact encoder's tokens of it)
// goes to the best level's chunk encoder (best_chunk_encoder.h), which writes its own blocks
// when they take fewer bits than the exact encoder's and the exact encoder's otherwise.  Since
// a chunk begins and ends where the exact encoder's blocks do, the exact encoder's bits for the
// stream are the sum of its bits for the chunks, so the stream, each chunk being no longer, is
// no longer either; the bits after the last block pad it to a byte, which cannot make it longer.
//
// The chunks are encoded on workers (at most MAX_WORKERS, and no more than the pool has: the
// exact encoder's pass on the operation's thread is the part that cannot be split, and two keep
// up with it nearly)
// and written in order on the operation's thread, through the archive's bit writer, which makes
// the volume switches; the bytes depend on nothing but the source.  Memory is bounded: slots of
// a chunk's bytes, its exact tokens and its output, one more than the workers, and a workspace
// per worker (best_chunk_encoder.h), whatever the size of the source; when not all of them can
// be had, fewer workers are used, down to one slot and one workspace on the operation's thread
// (the same bytes).  A chunk of more than 512 KiB (its last block of the exact encoder one of
// long repeats, which it codes in next to nothing) is sent as the exact encoder's blocks, whose
// tokens are all that takes, so that a slot keeps no more plain bytes than that.
#pragma once

#include <cstddef>

#include "compress/best_chunk_encoder.h"
#include "compress/compression_loop.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"
#include "platform/global_memory.h"
#include "platform/worker_pool.h"

namespace kelvo::engine {

struct BestCompression {
    // Threads that encode chunks besides the operation's; 1 encodes on the operation's thread
    // alone.  At most MAX_WORKERS are used.
    unsigned threads = 1;
    // Where the chunks are encoded when threads > 1; null: the operation starts workers of its
    // own for its duration.
    platform::WorkerPool* pool = nullptr;
    BestSettings settings;

    static constexpr unsigned MAX_WORKERS = 2;
    // A chunk ends at the first block boundary of the exact encoder at or after this many bytes.
    static constexpr std::size_t CHUNK_TARGET = 131072;
};

// Reads the source through source.source_handle, running the exact encoder of `exact` over it,
// and writes the best level's packed stream, the end bits included, into the archive (through a
// bit writer of its own: the exact encoder's writes into nothing).  Failures are left in the error record the streams share: -9 when memory cannot be
// had, -3 from a read, and what the archive's writes record.  Returns only once no worker holds
// any of its memory; the exact encoder's match finder is released.
void compress_best(const BestCompression& settings, Compressor& exact, PlainStream& source, VolumeStream& archive,
                   platform::GlobalMemory& memory);

}  // namespace kelvo::engine
