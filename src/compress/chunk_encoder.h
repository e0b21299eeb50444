// The encoder of one chunk: the interface every compression level's encoder implements.
//
// The levels encode the source in chunks of CHUNK_SIZE bytes (the last one shorter), each on its
// own: a chunk sees the bytes before it that a match may reach (up to WINDOW_SIZE of them, its
// history) and nothing else, and is encoded into whole blocks whose tokens cover exactly its
// bytes.  So the chunks can be encoded on several threads at once, and the bit streams they
// give are joined one after the other, each chunk's first bit right after the previous one's
// last (chunk_joiner.h): the archive's bytes depend on the level and the chunk size alone,
// never on the number of threads.  An encoder keeps no state between chunks; what it needs
// while it works lives in a workspace the driver allocates for it, one per chunk in flight.
//
// Contract of `encode`:
// - `input.data[-input.history]` to `input.data[input.size + CHUNK_INPUT_PADDING - 1]` may be
//   read; the padding bytes after the chunk hold anything (the next chunk's start, or zeros)
//   and must not change the output.
// - The output is whole blocks (1 to 65535 tokens each, see token_block_writer.h) through
//   `out`, which the driver started with packed_bound(input.size) bytes; the tokens reproduce
//   the chunk's bytes exactly, and no match reaches before data[-history] or past the chunk's
//   end.  No padding and no end bits: the driver closes the stream.
// - The output depends on the bytes of history and chunk alone: not on the workspace's earlier
//   content, the thread, the platform or the time.  Arithmetic that decides anything is in
//   integers of fixed width.
// - It runs on any thread, alongside other calls of the same encoder with other workspaces.  It
//   allocates nothing, touches no file and records no failure; it cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/packed_bits.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

// The bytes of source per chunk.  The archive's bytes depend on it: it is part of what each
// level writes, not a tuning knob.
inline constexpr std::size_t CHUNK_SIZE = std::size_t{1} << 20;
// Bytes after a chunk that an encoder may read (for word-wide comparisons near the end).
inline constexpr std::size_t CHUNK_INPUT_PADDING = 16;

struct ChunkInput {
    const std::uint8_t* data = nullptr;  // the chunk's first byte
    std::size_t size = 0;                // 1 to CHUNK_SIZE
    std::size_t history = 0;             // bytes before `data` a match may copy from, 0 to WINDOW_SIZE
};

class ChunkEncoder {
public:
    virtual ~ChunkEncoder() = default;
    // Bytes of workspace one call of `encode` needs (the driver allocates them, not zeroed).
    virtual std::size_t workspace_bytes() const = 0;
    // The most bytes the output of a chunk of `size` bytes can take.
    virtual std::size_t packed_bound(std::size_t size) const = 0;
    virtual void encode(const ChunkInput& input, void* workspace, PackedBits& out) const = 0;
};

}  // namespace kelvo::engine
