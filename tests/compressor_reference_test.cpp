// The engine's match finder and compression loop against a plain reference of them: the same
// tokens, and the same seven arrays and scalars afterwards, on inputs of many kinds and sizes.
// The engine's routines are tuned (inlined, fused, reading ahead, their chain heads hashed
// differently), so this is what keeps them to the same results as the plain description,
// position by position.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compress/compression_loop.h"
#include "compress/match_finder.h"
#include "compress/match_finder_tree.h"
#include "container/file_buffer.h"
#include "support/packing_context.h"
#include "support/reference_compressor.h"
#include "support/test_data.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::NO_NODE;

struct Input {
    std::string name;
    Bytes data;
};

void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

Bytes periodic(std::size_t n, std::size_t period, std::uint32_t seed) {
    const Bytes unit = random_bytes(period, seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = unit[i % period];
    return out;
}

// Long equal runs and long repeats, so that full-length matches replace leaves and forward them.
Bytes runs_and_repeats(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        if (rng() % 3 == 0 && out.size() > 600) {
            const std::size_t back = 256 + rng() % 300;
            for (std::size_t k = 0, len = 200 + rng() % 900; k < len; ++k) out.push_back(out[out.size() - back]);
        } else {
            out.insert(out.end(), 1 + rng() % 700, static_cast<std::uint8_t>(rng() % 4));
        }
    }
    out.resize(n);
    return out;
}

// A small alphabet: deep trees with many nodes of two or three children.
Bytes small_alphabet(std::size_t n, std::uint32_t seed, unsigned letters) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>('a' + rng() % letters);
    return out;
}

std::vector<Input> inputs() {
    std::vector<Input> v = {
        {"Empty", {}},
        {"OneByte", {42}},
        {"Text4352", repetitive_bytes(4352, 1)},
        {"Text30000", repetitive_bytes(30000, 2)},
        {"Text70001", repetitive_bytes(70001, 3)},
        {"Random20000", random_bytes(20000, 4)},
        {"Zeros20000", Bytes(20000, 0)},
        {"Period2", periodic(20000, 2, 5)},
        {"Period3", periodic(20000, 3, 6)},
        {"Period7", periodic(12000, 7, 7)},
        {"Period300", periodic(20000, 300, 8)},
        {"Period4097", periodic(30000, 4097, 9)},
        {"RunsAndRepeats", runs_and_repeats(50000, 10)},
        {"TwoLetters", small_alphabet(25000, 11, 2)},
        {"FourLetters", small_alphabet(25000, 12, 4)},
    };
    for (std::size_t n : {4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 8448u, 12289u})
        v.push_back({"Text" + std::to_string(n), repetitive_bytes(n, static_cast<std::uint32_t>(n))});
    return v;
}

// The engine keeps its chain heads in a table of its own size and hashing, so its chains are
// compared by what they hold: every head's chain links back through chain_prev, holds only
// nodes in the tree, each at the head its parent and byte select, and all chains together hold
// every node in the tree once.
void expect_sound_chains(const engine::MatchFinder& f) {
    const auto offset = [&](unsigned v) { return v > f.scan_pos ? v - 4096u : v; };
    unsigned in_tree = 0;
    for (unsigned x = 1; x < engine::LINK_TABLE_SIZE; ++x) in_tree += f.node_parent[x] != 0;
    unsigned chained = 0;
    for (unsigned h = engine::tree::FIRST_CHAIN_SLOT; h < engine::CHAIN_TABLE_SIZE; ++h) {
        unsigned before = h;
        for (unsigned e = f.chain_next[h]; e != NO_NODE; before = e, e = f.chain_next[e]) {
            ASSERT_LT(e, engine::LINK_TABLE_SIZE) << "head " << h;
            ASSERT_LE(++chained, in_tree) << "head " << h << ": more chained than in the tree";
            ASSERT_EQ(f.chain_prev[e], before) << "node " << e;
            const unsigned q = f.node_parent[e];
            ASSERT_NE(q, 0u) << "node " << e << " is chained but not in the tree";
            const unsigned string = e >= 4096 ? offset(e) : offset(f.node_recent[e] & ~unsigned{engine::CARRY_MARK});
            ASSERT_EQ(engine::tree::chain_slot(q, f.window_buf[string + f.node_depth[q]]), h) << "node " << e;
        }
    }
    EXPECT_EQ(chained, in_tree);
}

void expect_same_state(const engine::MatchFinder& f, const ReferenceFinder& r) {
    EXPECT_EQ(f.scan_pos, r.scan_pos);
    EXPECT_EQ(f.best_len, r.best_len);
    EXPECT_EQ(f.best_pos, r.best_pos);
    EXPECT_EQ(f.bytes_left, r.bytes_left);
    EXPECT_EQ(f.free_node, r.free_node);
    EXPECT_EQ(0, std::memcmp(f.window_buf, r.window_buf.data(), r.window_buf.size())) << "window_buf";
    EXPECT_EQ(0, std::memcmp(f.node_depth, r.node_depth.data(), r.node_depth.size())) << "node_depth";
    EXPECT_EQ(0, std::memcmp(f.node_fanout, r.node_fanout.data(), r.node_fanout.size())) << "node_fanout";
    EXPECT_EQ(0, std::memcmp(f.node_recent, r.node_recent.data(), 2 * r.node_recent.size())) << "node_recent";
    EXPECT_EQ(0, std::memcmp(f.node_parent, r.node_parent.data(), 2 * r.node_parent.size())) << "node_parent";
    // The links that are not chains: the free list in its order, and each leaf out of the tree
    // (not yet inserted, or forwarding to the leaf that replaced it).
    std::vector<std::uint16_t> free_list, reference_free_list;
    for (unsigned n = f.free_node; n != NO_NODE && free_list.size() < 4096; n = f.chain_next[n]) free_list.push_back(n);
    for (unsigned n = r.free_node; n != NO_NODE && reference_free_list.size() < 4096; n = r.chain_next[n])
        reference_free_list.push_back(n);
    EXPECT_EQ(free_list, reference_free_list) << "free list";
    for (unsigned leaf = 4096; leaf < 8192; ++leaf) {
        if (r.node_parent[leaf] == 0) {
            EXPECT_EQ(f.chain_next[leaf], r.chain_next[leaf]) << "leaf " << leaf;
        }
    }
    expect_sound_chains(f);
}

class AgainstReference : public ::testing::TestWithParam<Input> {};

// The whole compression loop: the same tokens, and the same tree when it ends.
TEST_P(AgainstReference, TheLoopGivesTheSameTokensAndLeavesTheSameTree) {
    const Bytes& data = GetParam().data;
    PackingContext pc;
    pc.put_source(data);
    pc.open_files();
    pc.recorder.tokens.clear();
    engine::compress_stream(pc.compressor(), pc.plain(), pc.archive(), pc.platform.memory);
    ASSERT_FALSE(pc.failed());

    const std::vector<Token> expected = ReferenceFinder::tokens_of(data);
    ASSERT_EQ(pc.recorder.tokens.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_TRUE(pc.recorder.tokens[k] == expected[k]) << "token " << k << ": " << pc.recorder.tokens[k] << " against "
                                                          << expected[k];

    // The state the reference loop ends in.
    ReferenceFinder end(data);
    end.run_loop();
    expect_same_state(pc.finder(), end);
    engine::finder_free(pc.finder(), pc.platform.memory);
    pc.close_files();
}

// The finder's own routines, driven one position at a time without the loop's clamps: the same
// match and the same tree after the first insertion (the only one of an empty or one-byte
// source), the same match and scalars after every later position, the same arrays every 997
// positions and at the last.
TEST_P(AgainstReference, EveryPositionGivesTheSameMatchAndTree) {
    const Bytes& data = GetParam().data;
    PackingContext pc;
    pc.put_source(data);
    pc.open_files();
    engine::MatchFinder& f = pc.finder();
    engine::finder_alloc(f, pc.platform.memory, pc.error());
    engine::finder_reset(f);
    f.bytes_left = static_cast<std::int16_t>(
        engine::read_block_with_crc(pc.plain(), f.window_buf + 4096, pc.plain().source_handle, 4352));
    f.best_len = 0;
    f.scan_pos = 4096;
    engine::insert_position(f);

    ReferenceFinder reference(data);
    reference.start();
    {
        SCOPED_TRACE("first position");
        EXPECT_EQ(f.best_len, reference.best_len);
        EXPECT_EQ(f.best_pos, reference.best_pos);
        expect_same_state(f, reference);
    }
    for (std::size_t k = 1; k < data.size(); ++k) {
        engine::advance_position(f, pc.plain());
        reference.advance_position();
        ASSERT_EQ(f.best_len, reference.best_len) << "position " << k;
        ASSERT_EQ(f.best_pos, reference.best_pos) << "position " << k;
        ASSERT_EQ(f.free_node, reference.free_node) << "position " << k;
        if (k % 997 == 0 || k + 1 == data.size()) {
            SCOPED_TRACE("position " + std::to_string(k));
            expect_same_state(f, reference);
            if (::testing::Test::HasFailure()) break;
        }
    }
    engine::finder_free(f, pc.platform.memory);
    pc.close_files();
}

INSTANTIATE_TEST_SUITE_P(Inputs, AgainstReference, ::testing::ValuesIn(inputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::test
