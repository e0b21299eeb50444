// The table of the compression levels.
//
// The settings were chosen on the benchmark corpus (bench/README.md): each level as small as
// the one below it or smaller, at a speed between its neighbours'.
#include "compress/compression_levels.h"

#include "compress/greedy_table_encoder.h"
#include "compress/hash_chain_encoder.h"

namespace kelvo::engine {
namespace {

HashChainParameters chains(unsigned depth, unsigned nice, bool lazy, unsigned lazy_length, unsigned good,
                           unsigned insert_limit) {
    HashChainParameters p;
    p.chain_depth = depth;
    p.nice_length = nice;
    p.lazy = lazy;
    p.lazy_length = lazy_length;
    p.good_length = good;
    p.insert_limit = insert_limit;
    return p;
}

GreedyTableParameters greedy_table(bool three_byte_matches, bool enter_inside) {
    GreedyTableParameters p;
    p.three_byte_matches = three_byte_matches;
    p.enter_inside = enter_inside;
    return p;
}

}  // namespace

const ChunkEncoder& level_encoder(int level) {
    // Level 1: one candidate per position, greedy.  Levels 2 and 3: hash chains, greedy.
    // Levels 4 to 8: hash chains with the lazy choice, searched deeper at each level.
    static const GreedyTableEncoder level1{greedy_table(true, true)};
    static const HashChainEncoder level2{chains(4, 32, false, 0, 0, 256)};
    static const HashChainEncoder level3{chains(8, 64, false, 0, 0, 256)};
    static const HashChainEncoder level4{chains(8, 64, true, 16, 8, 256)};
    static const HashChainEncoder level5{chains(10, 128, true, 32, 8, 256)};
    static const HashChainEncoder level6{chains(16, 256, true, 64, 8, 256)};
    static const HashChainEncoder level7{chains(32, 256, true, 128, 16, 256)};
    static const HashChainEncoder level8{chains(128, 256, true, 256, 32, 256)};
    static const ChunkEncoder* const levels[] = {&level1, &level2, &level3, &level4,
                                                 &level5, &level6, &level7, &level8};
    if (level < FASTEST_LEVEL) level = FASTEST_LEVEL;
    if (level > BEST_LEVEL - 1) level = BEST_LEVEL - 1;
    return *levels[level - FASTEST_LEVEL];
}

}  // namespace kelvo::engine
