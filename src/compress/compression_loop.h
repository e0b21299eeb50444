// The compression loop: the whole source into the packed stream, with lazy matching.
//
// The compressor's state for one pack is the records of the parts the loop drives: the match
// finder, the block encoder with its Huffman builder, and the bit writer they write through.
#pragma once

#include <cstdint>

#include "compress/block_encoder.h"
#include "compress/huffman_builder.h"
#include "compress/match_finder.h"
#include "container/bit_writer.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"

namespace kelvo::engine {

// Optional observer of the token stream the compression loop hands to the block encoder
// (tests and tools only; null in normal operation).
struct TokenObserver {
    void (*on_token)(void* user_data, std::uint16_t symbol, std::uint16_t distance) = nullptr;
    void* user_data = nullptr;
};

struct Compressor {
    MatchFinder finder;
    BlockEncoder encoder;
    HuffmanBuilder huffman;
    BitWriter writer;
    TokenObserver token_observer;
};

// Reads the source through source.source_handle and writes the packed stream into the archive;
// leaves a failure in the error record the two share.  The match finder's blocks come from
// `memory` and are left held for the caller to free.
void compress_stream(Compressor& c, PlainStream& source, VolumeStream& archive, platform::GlobalMemory& memory);

}  // namespace kelvo::engine
