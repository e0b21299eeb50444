// Fuzz target: the engine's match finder and compression loop against the plain transcription
// of them (tests/support/reference_compressor.h).
//
// Both run the whole lazy loop over the same source; they must hand the block encoder the same
// tokens in the same order, and end with the same tree: the same nodes, depths, child counts,
// recorded positions and free list, and the same scalars.  The source is the input itself or
// a longer one that the input describes (input_formats.h), so that window slides and
// full-length matches come within reach of short inputs.
#include <cstring>

#include "compress/compression_loop.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/packing_context.h"
#include "support/reference_compressor.h"

namespace {

using kelvo::fuzz::Bytes;

// The free lists of the two finders hold the same nodes in the same order.
bool same_free_list(const std::uint16_t* chain_next, unsigned n, const std::uint16_t* reference_next, unsigned m) {
    for (unsigned steps = 0; steps < 4096; ++steps) {
        if (n != m) return false;
        if (n == 0) return true;
        n = chain_next[n];
        m = reference_next[m];
    }
    return false;  // a loop
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes source = kelvo::fuzz::finder_input::source_of(data, size);

    kelvo::test::PackingContext pc;
    pc.put_source(source);
    pc.open_files();
    kelvo::engine::compress_stream(pc.compressor(), pc.plain(), pc.archive(), pc.platform.memory);
    FUZZ_CHECK(!pc.failed());

    kelvo::test::ReferenceFinder reference(source);
    const std::vector<kelvo::test::Token> expected = reference.run_loop();
    FUZZ_CHECK(pc.recorder.tokens == expected);

    const kelvo::engine::MatchFinder& f = pc.finder();
    FUZZ_CHECK(f.scan_pos == reference.scan_pos && f.best_len == reference.best_len && f.best_pos == reference.best_pos &&
               f.bytes_left == reference.bytes_left && f.free_node == reference.free_node);
    FUZZ_CHECK(std::memcmp(f.window_buf, reference.window_buf.data(), reference.window_buf.size()) == 0);
    FUZZ_CHECK(std::memcmp(f.node_depth, reference.node_depth.data(), reference.node_depth.size()) == 0);
    FUZZ_CHECK(std::memcmp(f.node_fanout, reference.node_fanout.data(), reference.node_fanout.size()) == 0);
    FUZZ_CHECK(std::memcmp(f.node_recent, reference.node_recent.data(), 2 * reference.node_recent.size()) == 0);
    FUZZ_CHECK(std::memcmp(f.node_parent, reference.node_parent.data(), 2 * reference.node_parent.size()) == 0);
    FUZZ_CHECK(same_free_list(f.chain_next, f.free_node, reference.chain_next.data(), reference.free_node));

    kelvo::engine::finder_free(pc.finder(), pc.platform.memory);
    pc.close_files();
    return 0;
}
