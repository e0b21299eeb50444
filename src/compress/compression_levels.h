// The compression levels: which encoder each level runs, with which settings.
//
// Level 0 is the exact encoder (compression_loop.h): the stream the format's own procedure
// gives, byte for byte what the C interface writes, on one thread.  Levels 1 to 9 trade speed
// for size, each at least as small as the one below it on the benchmark corpus, and write the
// same bytes for any number of threads.  Levels 1 to 8 encode the source in chunks
// (chunk_encoder.h), on as many threads as asked.  Level 9, the best level, has a driver of its
// own (best_compression.h): it runs the exact encoder over the source as its measure and encodes
// chunks of the exact encoder's blocks with an optimal parse, never writing more than it.
//
// Why the exact level has no threads: the match it must code at each position is the one its
// tree of the window finds, and the tree's shape, and with it which of several equal matches
// it returns, depends on every position inserted and removed since the start of the source.
// No position's choice can be known without running all earlier ones in order, so its stream
// cannot be cut into pieces encoded apart; the levels' encoders decide from the bytes of the
// window alone, which is what lets a chunk start anywhere.
#pragma once

#include "compress/chunk_encoder.h"

namespace kelvo::engine {

inline constexpr int EXACT_LEVEL = 0;
inline constexpr int FASTEST_LEVEL = 1;
inline constexpr int DEFAULT_LEVEL = 6;
inline constexpr int BEST_LEVEL = 9;

inline constexpr bool is_known_level(int level) { return level >= EXACT_LEVEL && level <= BEST_LEVEL; }

// The encoder of level 1 to 8 (shared by every operation: encoders hold no state of their own).
const ChunkEncoder& level_encoder(int level);

}  // namespace kelvo::engine
