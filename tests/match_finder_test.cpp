// The match finder: the tree it builds for chosen inputs, removal of the oldest string with
// the carry of recorded positions, the window slide, its memory blocks, and, for longer inputs,
// a check after every position that the tree is sound and the match reported is the longest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compress/match_finder.h"
#include "container/file_buffer.h"
#include "support/packing_context.h"
#include "support/test_data.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::CARRY_MARK;
using engine::NO_NODE;

constexpr std::uint16_t root_of(std::uint8_t b) { return static_cast<std::uint16_t>(4096 + b); }

// Drives the match finder over a source as the compression loop does, without the encoder.
class FinderRig {
public:
    explicit FinderRig(const Bytes& source) {
        pc.put_source(source);
        pc.open_files();
        engine::finder_alloc(f(), pc.platform.memory, pc.error());
        engine::finder_reset(f());
    }
    ~FinderRig() {
        engine::finder_free(f(), pc.platform.memory);
        pc.close_files();
    }

    engine::MatchFinder& f() { return pc.finder(); }

    // The first read and insertion.
    void start() {
        f().bytes_left = static_cast<std::int16_t>(
            engine::read_block_with_crc(pc.plain(), f().window_buf + 4096, pc.plain().source_handle, 4352));
        f().best_len = 0;
        f().scan_pos = 4096;
        engine::insert_position(f());
        ++plain_at;
    }
    void advance() {
        engine::advance_position(f(), pc.plain());
        ++plain_at;
    }

    // Window offset of an inserted source byte, for the current scan position.
    std::uint16_t offset_of(std::size_t plain) const {
        return static_cast<std::uint16_t>(pc.ctx->compressor.finder.scan_pos - (plain_at - 1 - plain));
    }

    PackingContext pc;
    std::size_t plain_at = 0;  // source bytes inserted so far
};

// ---------------------------------------------------------------------------------------------
// Chosen inputs.

TEST(FinderExampleTest, FourEqualBytesMakeOneBranchOfDepthThree) {
    FinderRig rig(Bytes(4, 97));
    auto& f = rig.f();
    rig.start();
    EXPECT_EQ(f.best_len, 1);
    EXPECT_EQ(f.node_parent[4096], root_of(97));
    EXPECT_EQ(engine::find_child(rig.f(), root_of(97), 97), 4096);

    rig.advance();
    EXPECT_EQ(f.best_len, 3);
    EXPECT_EQ(f.best_pos, 4096);
    EXPECT_EQ(f.node_depth[1], 3);
    EXPECT_EQ(f.node_recent[1], 4097);
    EXPECT_EQ(f.node_fanout[1], 2);
    EXPECT_EQ(f.node_parent[1], root_of(97));
    EXPECT_EQ(engine::find_child(rig.f(), root_of(97), 97), 1);
    // Leaf 4096 goes on with a fourth 97, leaf 4097 with the zero after the source.
    EXPECT_EQ(engine::find_child(rig.f(), 1, 97), 4096);
    EXPECT_EQ(engine::find_child(rig.f(), 1, 0), 4097);
    EXPECT_EQ(f.free_node, 2);
}

TEST(FinderExampleTest, AFullLengthMatchReplacesTheOlderLeafAndForwardsIt) {
    FinderRig rig(Bytes(300, 120));
    auto& f = rig.f();
    rig.start();
    rig.advance();
    EXPECT_EQ(f.best_len, 256);
    EXPECT_EQ(f.best_pos, 4096);
    EXPECT_EQ(f.node_parent[4096], 0);
    EXPECT_EQ(f.chain_next[4096], 4097);
    EXPECT_EQ(f.node_parent[4097], root_of(120));
    EXPECT_EQ(engine::find_child(rig.f(), root_of(120), 120), 4097);

    // The third insertion starts below the root and replaces leaf 4097 in the same way.
    rig.advance();
    EXPECT_EQ(f.best_len, 256);
    EXPECT_EQ(f.best_pos, 4097);
    EXPECT_EQ(f.node_parent[4097], 0);
    EXPECT_EQ(f.chain_next[4097], 4098);
    EXPECT_EQ(engine::find_child(rig.f(), root_of(120), 120), 4098);
    EXPECT_EQ(f.free_node, 1) << "no internal node was needed";
}

TEST(FinderExampleTest, AnInsertionStartingAtAReplacedLeafFollowsItsForwardingLink) {
    // c A d A c A, with A 300 bytes that never repeat within themselves: the second A replaces
    // the leaf of the first A (at 1), the third c replaces the leaf of the first c (at 0), and
    // the insertion after it starts from leaf 1, which forwards to the second A's leaf.
    const Bytes a = random_bytes(300, 5150);
    Bytes source = {0xC1};
    source.insert(source.end(), a.begin(), a.end());
    source.push_back(0xD7);
    source.insert(source.end(), a.begin(), a.end());
    source.push_back(0xC1);
    source.insert(source.end(), a.begin(), a.end());
    const std::size_t second_a = 302, third_c = 602;

    FinderRig rig(source);
    auto& f = rig.f();
    rig.start();
    while (rig.plain_at <= second_a) rig.advance();
    EXPECT_EQ(f.best_len, 256);
    EXPECT_EQ(f.node_parent[4096 + 1], 0);
    EXPECT_EQ(f.chain_next[4096 + 1], 4096 + second_a);

    while (rig.plain_at <= third_c) rig.advance();
    EXPECT_EQ(f.best_len, 256);
    EXPECT_EQ(f.best_pos, 4096);  // the first c

    rig.advance();
    EXPECT_EQ(f.best_len, 256);
    EXPECT_EQ(f.best_pos, 4096 + second_a) << "the forwarding link was not followed";
    EXPECT_EQ(f.node_parent[4096 + second_a], 0);
    EXPECT_EQ(f.chain_next[4096 + second_a], 4096 + third_c + 1);
}

TEST(FinderExampleTest, NoStringWithTheFirstTwoBytesAttachesUnderTheRoot) {
    const Bytes source = bytes_of("abacad");
    FinderRig rig(source);
    auto& f = rig.f();
    rig.start();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        f.best_pos = 0x1234;  // left alone by an insertion that finds no two equal bytes
        rig.advance();
        EXPECT_EQ(f.best_len, 1);
        EXPECT_EQ(f.best_pos, 0x1234);
        EXPECT_EQ(f.node_parent[f.scan_pos], root_of(source[rig.plain_at - 1]));
    }
    EXPECT_EQ(f.free_node, 1);
}

TEST(FinderExampleTest, ADifferenceInsideAnEdgeSplitsItAtThatDepth) {
    // "abcdX" at 0 and "abcdY" at 10 part after 4 bytes; "abZ" at 20 parts after 2, inside
    // the edge from the root to the node of depth 4.
    Bytes source(30);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(150 + i);
    const auto plant = [&](std::size_t at, const char* s) { std::memcpy(&source[at], s, std::strlen(s)); };
    plant(0, "abcdX");
    plant(10, "abcdY");
    plant(20, "abZ");

    FinderRig rig(source);
    auto& f = rig.f();
    rig.start();
    while (rig.plain_at <= 10) rig.advance();
    EXPECT_EQ(f.best_len, 4);
    EXPECT_EQ(f.best_pos, 4096);
    const std::uint16_t deep = f.node_parent[4096 + 10];
    ASSERT_GT(deep, 0);
    ASSERT_LT(deep, 4096);
    EXPECT_EQ(f.node_depth[deep], 4);
    EXPECT_EQ(f.node_fanout[deep], 2);
    EXPECT_EQ(f.node_recent[deep], 4096 + 10);
    EXPECT_EQ(engine::find_child(rig.f(), deep, 'X'), 4096);
    EXPECT_EQ(engine::find_child(rig.f(), deep, 'Y'), 4096 + 10);

    while (rig.plain_at <= 20) rig.advance();
    EXPECT_EQ(f.best_len, 2);
    const std::uint16_t shallow = f.node_parent[4096 + 20];
    ASSERT_GT(shallow, 0);
    ASSERT_LT(shallow, 4096);
    EXPECT_NE(shallow, deep);
    EXPECT_EQ(f.node_depth[shallow], 2);
    EXPECT_EQ(f.node_parent[shallow], root_of('a'));
    EXPECT_EQ(f.node_parent[deep], shallow);
    EXPECT_EQ(engine::find_child(rig.f(), root_of('a'), 'b'), shallow);
    EXPECT_EQ(engine::find_child(rig.f(), shallow, 'c'), deep);
    EXPECT_EQ(engine::find_child(rig.f(), shallow, 'Z'), 4096 + 20);
    EXPECT_EQ(f.node_fanout[shallow], 2);
}

// ---------------------------------------------------------------------------------------------
// Removal of the oldest string from a tree built by hand.
//
//   root a ── Z (depth 2) ─┬─ A (depth 3) ─┬─ B (depth 5) ─┬─ L1 "abcdeX"  (dropped)
//                          │               │               └─ L2 "abcdeY"
//                          │               └─ L3 "abcZ"
//                          └─ L4 "abQ"
//
// L1 is the leaf numbered scan_pos; B is left with one child and goes, and its recorded
// position travels up through the marked ancestors.

struct CarryCase {
    const char* name;
    std::uint16_t recent_b, recent_a, recent_z;  // leaf-number form, with marks
    std::uint16_t expect_a, expect_z;
};

constexpr std::uint16_t SCAN = 6000;            // scan position: leaf numbers >= 6000 are pre-slide
constexpr std::uint16_t L1 = SCAN;              // offset 1904
constexpr std::uint16_t L2 = 3000 | 4096;       // offset 3000
constexpr std::uint16_t L3 = 5000;              // offset 5000
constexpr std::uint16_t L4 = 5500;              // offset 5500
constexpr std::uint16_t NODE_Z = 1, NODE_A = 2, NODE_B = 3;

const CarryCase kCarryCases[] = {
    // B records L2, the string that stays.  A unmarked: it keeps the newer of its own position
    // and B's, and is marked; Z is not reached.
    {"ParentUnmarkedKeepsItsNewerPosition", L2, L3, L4, L3 | CARRY_MARK, L4},
    {"ParentUnmarkedTakesTheNewerFromBelow", L2, L1, L4, L2 | CARRY_MARK, L4},
    // A marked: updated and cleared; Z, unmarked, takes the newest so far and is marked.
    {"MarkedParentPassesOnToTheNextNode", L2, L3 | CARRY_MARK, L2, L3, L3 | CARRY_MARK},
    {"MarkedParentPassesOnTheMaximum", L2, L1 | CARRY_MARK, L4, L2, L4 | CARRY_MARK},
    // A and Z marked: both cleared; the walk ends at the root, which is never written.
    {"MarkedChainEndsAtTheRoot", L2, L1 | CARRY_MARK, L4 | CARRY_MARK, L2, L4},
    {"MarkedChainTakesTheRemovedNodesPosition", L2, L1 | CARRY_MARK, L1 | CARRY_MARK, L2, L2},
};

class DropCarryTest : public ::testing::TestWithParam<CarryCase> {};

TEST_P(DropCarryTest, TheRemovedNodesPositionIsCarriedUpAndItsChildTakesItsPlace) {
    const CarryCase& c = GetParam();
    FinderRig rig(Bytes{});
    auto& f = rig.f();
    engine::MatchFinder& finder = rig.f();
    const auto put = [&](std::uint16_t offset, const char* s) { std::memcpy(f.window_buf + offset, s, std::strlen(s)); };
    put(1904, "abcdeX");
    put(3000, "abcdeY");
    put(5000, "abcZ");
    put(5500, "abQ");
    f.scan_pos = SCAN;

    const std::uint16_t root = root_of('a');
    engine::attach_child(finder, root, 'b', NODE_Z);
    engine::attach_child(finder, NODE_Z, 'c', NODE_A);
    engine::attach_child(finder, NODE_Z, 'Q', L4);
    engine::attach_child(finder, NODE_A, 'd', NODE_B);
    engine::attach_child(finder, NODE_A, 'Z', L3);
    engine::attach_child(finder, NODE_B, 'X', L1);
    engine::attach_child(finder, NODE_B, 'Y', L2);
    f.node_depth[NODE_Z] = 2;
    f.node_depth[NODE_A] = 3;
    f.node_depth[NODE_B] = 5;
    f.node_recent[NODE_Z] = c.recent_z;
    f.node_recent[NODE_A] = c.recent_a;
    f.node_recent[NODE_B] = c.recent_b;
    f.free_node = 4;  // nodes 1 to 3 are in use; the reset chained 4, 5, ... after them

    engine::drop_oldest(finder);

    EXPECT_EQ(f.node_recent[NODE_A], c.expect_a);
    EXPECT_EQ(f.node_recent[NODE_Z], c.expect_z);
    EXPECT_EQ(f.node_recent[root], 0) << "a root was written";
    EXPECT_EQ(f.node_parent[L1], 0);
    EXPECT_EQ(f.node_parent[NODE_B], 0);
    EXPECT_EQ(f.free_node, NODE_B);
    EXPECT_EQ(f.chain_next[NODE_B], 4);
    EXPECT_EQ(f.node_parent[L2], NODE_A);
    EXPECT_EQ(engine::find_child(finder, NODE_A, 'd'), L2);
    EXPECT_EQ(engine::find_child(finder, NODE_A, 'Z'), L3);
    EXPECT_EQ(engine::find_child(finder, NODE_B, 'Y'), NO_NODE);
    EXPECT_EQ(f.node_fanout[NODE_A], 2) << "the child count of the parent does not change";
}

INSTANTIATE_TEST_SUITE_P(Marks, DropCarryTest, ::testing::ValuesIn(kCarryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DropTest, ALeafNotInTheTreeOrUnderARootOrWithSiblingsLeavesTheNodesAlone) {
    FinderRig rig(Bytes{});
    auto& f = rig.f();
    engine::MatchFinder& finder = rig.f();
    std::memcpy(f.window_buf + 1904, "abcX", 4);
    std::memcpy(f.window_buf + 3000, "abcY", 4);
    std::memcpy(f.window_buf + 3100, "abcW", 4);
    f.scan_pos = SCAN;

    engine::drop_oldest(finder);  // leaf 6000 was never inserted
    EXPECT_EQ(f.free_node, 1);

    // Under a root: unlinked, and nothing else.
    engine::attach_child(finder, root_of('a'), 'b', L1);
    engine::drop_oldest(finder);
    EXPECT_EQ(f.node_parent[L1], 0);
    EXPECT_EQ(engine::find_child(finder, root_of('a'), 'b'), NO_NODE);

    // Under a node with three children: it keeps the other two.
    engine::attach_child(finder, root_of('a'), 'b', 1);
    f.free_node = 2;
    f.node_depth[1] = 3;
    f.node_recent[1] = 3000 | 4096;
    engine::attach_child(finder, 1, 'X', L1);
    engine::attach_child(finder, 1, 'Y', 3000 | 4096);
    engine::attach_child(finder, 1, 'W', 3100 | 4096);
    engine::drop_oldest(finder);
    EXPECT_EQ(f.node_fanout[1], 2);
    EXPECT_EQ(f.node_parent[1], root_of('a'));
    EXPECT_EQ(f.free_node, 2);
    EXPECT_EQ(engine::find_child(finder, 1, 'X'), NO_NODE);
    EXPECT_EQ(engine::find_child(finder, 1, 'Y'), 3000 | 4096);
}

// ---------------------------------------------------------------------------------------------
// The slide.

TEST(SlideTest, TheWindowMovesDownAtPosition8192AndOldLeavesKeepTheirNumbers) {
    const Bytes source = repetitive_bytes(12000, 17);
    FinderRig rig(source);
    auto& f = rig.f();
    rig.start();
    while (rig.plain_at < 4096) rig.advance();
    EXPECT_EQ(f.scan_pos, 8191);
    const std::int16_t left_before = f.bytes_left;
    rig.advance();
    EXPECT_EQ(f.scan_pos, 4096);
    EXPECT_EQ(f.bytes_left, left_before - 1 + 4096);
    EXPECT_TRUE(std::equal(f.window_buf, f.window_buf + 8448, source.begin()));
    // The string of plain offset 100 was inserted as leaf 4196, a number now above the scan
    // position: it stays in the tree (or forwarded) until the scan reaches 4196 again.
    EXPECT_TRUE(f.node_parent[4196] != 0 || f.chain_next[4196] >= 4096) << "leaf 4196 is lost";
}

TEST(SlideTest, AReadFailureDuringTheSlideLeavesTheTreeUntouched) {
    const Bytes source = random_bytes(9000, 3);
    FinderRig rig(source);
    auto& f = rig.f();
    rig.start();
    while (rig.plain_at < 4096) rig.advance();
    rig.pc.files.inject({platform::FileCall::read, SOURCE_PATH, 2});
    const std::vector<std::uint16_t> parents(f.node_parent, f.node_parent + 8192);
    const std::vector<std::uint16_t> nexts(f.chain_next, f.chain_next + engine::CHAIN_TABLE_SIZE);
    const std::int16_t left_before = f.bytes_left;
    const std::uint32_t plain_before = rig.pc.plain().plain_count;
    rig.advance();
    EXPECT_TRUE(rig.pc.failed());
    EXPECT_EQ(rig.pc.error().error_code, engine::RESULT_READ_ERROR);
    EXPECT_EQ(f.scan_pos, 8192);
    EXPECT_EQ(f.bytes_left, left_before - 1);
    EXPECT_EQ(rig.pc.plain().plain_count, plain_before);
    EXPECT_TRUE(std::equal(parents.begin(), parents.end(), f.node_parent)) << "a node moved";
    EXPECT_TRUE(std::equal(nexts.begin(), nexts.end(), f.chain_next)) << "a chain changed";
}

// ---------------------------------------------------------------------------------------------
// Soundness after every position.

// A leaf number or recorded position as a window offset, after the insertion at scan_pos: the
// number scan_pos itself now stands for the string just inserted.
std::uint16_t as_offset(std::uint16_t v, std::uint16_t scan_pos) {
    return v > scan_pos ? static_cast<std::uint16_t>(v - 4096) : v;
}

// Checks the whole tree against the window: every node sits in the chain that its string's
// byte selects, child counts are right, depths grow downwards, every string agrees with its
// parent for the parent's depth, recorded positions pass through their node and lie inside the
// window, every internal node is either in the tree or free, and every position of the window
// is in the tree or forwards to a leaf with the same 256 bytes.
void check_tree(FinderRig& rig, std::size_t inserted) {
    auto& f = rig.f();
    engine::MatchFinder& finder = rig.f();
    const std::uint16_t pos = f.scan_pos;
    const std::uint8_t* win = f.window_buf;
    const std::size_t oldest = inserted > 4096 ? inserted - 4096 : 0;  // plain offset of the oldest string
    const std::uint16_t lowest = rig.offset_of(oldest);

    std::vector<unsigned> child_count(8192, 0);
    std::vector<std::uint16_t> first_child(8192, 0);
    for (std::uint16_t x = 1; x < 8192; ++x) {
        const std::uint16_t q = f.node_parent[x];
        if (q == 0) continue;
        if (child_count[q]++ == 0) first_child[q] = x;
    }
    // The offset of a string that passes through x: a leaf's own, or a descendant leaf's.
    std::vector<int> leaf_offset(8192, -1);
    std::function<std::uint16_t(std::uint16_t)> some_leaf = [&](std::uint16_t x) -> std::uint16_t {
        if (x >= 4096) return as_offset(x, pos);
        if (leaf_offset[x] < 0) leaf_offset[x] = some_leaf(first_child[x]);
        return static_cast<std::uint16_t>(leaf_offset[x]);
    };
    const auto depth_of = [&](std::uint16_t q) -> unsigned { return q >= 4096 ? 1 : f.node_depth[q]; };

    unsigned internal_in_tree = 0;
    for (std::uint16_t q = 1; q < 4096; ++q) {
        if (child_count[q] == 0) {
            ASSERT_EQ(f.node_parent[q], 0) << "node " << q << " is in the tree without children";
            continue;
        }
        ++internal_in_tree;
        ASSERT_NE(f.node_parent[q], 0) << "node " << q << " has children but no parent";
        ASSERT_GE(child_count[q], 2u) << "node " << q;
        ASSERT_EQ(f.node_fanout[q], child_count[q] % 256) << "node " << q;
        const std::uint16_t rec = as_offset(static_cast<std::uint16_t>(f.node_recent[q] & ~CARRY_MARK), pos);
        ASSERT_EQ(f.node_recent[q] & 0x6000, 0) << "node " << q;
        ASSERT_GE(rec, lowest) << "node " << q << " records a position that left the window";
        ASSERT_LE(rec, pos) << "node " << q;
        ASSERT_EQ(std::memcmp(win + rec, win + some_leaf(q), f.node_depth[q]), 0)
            << "node " << q << " records a string that does not pass through it";
    }
    for (std::uint16_t x = 1; x < 8192; ++x) {
        const std::uint16_t q = f.node_parent[x];
        if (q == 0) continue;
        const std::uint16_t off = some_leaf(x);
        const unsigned d = depth_of(q);
        if (x < 4096) {
            ASSERT_GT(f.node_depth[x], d) << "node " << x;
        }
        if (q >= 4096) {
            ASSERT_EQ(win[off], q - 4096) << "string " << off << " under the wrong root";
        } else {
            ASSERT_EQ(std::memcmp(win + off, win + some_leaf(q), d), 0) << "node " << x;
        }
        ASSERT_EQ(engine::find_child(finder, q, win[off + d]), x) << "node " << x << " not in its chain";
        ASSERT_EQ(f.chain_next[f.chain_prev[x]], x) << "node " << x;
        if (f.chain_next[x] != NO_NODE) {
            ASSERT_EQ(f.chain_prev[f.chain_next[x]], x) << "node " << x;
        }
    }

    unsigned free_count = 0;
    for (std::uint16_t n = f.free_node; n != NO_NODE; n = f.chain_next[n]) {
        ASSERT_LT(n, 4096);
        ASSERT_EQ(f.node_parent[n], 0) << "free node " << n << " is in the tree";
        ASSERT_LT(++free_count, 4096u);
    }
    ASSERT_EQ(free_count + internal_in_tree, 4095u);

    // Newest first, so that each forwarding link needs checking once.
    std::vector<bool> reachable(8192, false);
    for (std::size_t p = inserted; p-- > oldest;) {
        const std::uint16_t leaf = static_cast<std::uint16_t>(rig.offset_of(p) | 4096);
        if (f.node_parent[leaf] != 0) {
            reachable[leaf] = true;
            continue;
        }
        const std::uint16_t next = f.chain_next[leaf];
        ASSERT_TRUE(next >= 4096 && reachable[next]) << "plain offset " << p << " is neither in the tree nor forwarded";
        ASSERT_EQ(std::memcmp(win + as_offset(leaf, pos), win + as_offset(next, pos), 256), 0);
        reachable[leaf] = true;
    }
}

// The longest match of the string at the scan position among the strings in the window, at
// most 256 bytes, compared on the window's bytes as they are.
unsigned longest_match(FinderRig& rig, std::size_t inserted_before) {
    const auto& f = rig.f();
    const std::size_t oldest = inserted_before > 4095 ? inserted_before - 4095 : 0;
    unsigned best = 0;
    for (std::size_t p = oldest; p < inserted_before && best < 256; ++p) {
        const std::uint8_t* a = f.window_buf + rig.offset_of(p);
        const std::uint8_t* b = f.window_buf + f.scan_pos;
        unsigned n = 0;
        while (n < 256 && a[n] == b[n]) ++n;
        best = std::max(best, n);
    }
    return best;
}

struct SoundnessCase {
    const char* name;
    Bytes source;
    unsigned check_every;  // the tree check is slow; the match check runs at every position
};

std::vector<SoundnessCase> soundness_cases() {
    Bytes periodic;
    for (int i = 0; i < 14000; ++i) periodic.push_back(static_cast<std::uint8_t>("abcab"[i % 5]));
    Bytes few_symbols = random_bytes(14000, 8);
    for (auto& b : few_symbols) b = static_cast<std::uint8_t>(b % 3);
    Bytes ramps;  // runs that grow and shrink around 256, for leaf replacement and its reversal
    for (int r = 0; ramps.size() < 14000; ++r) ramps.insert(ramps.end(), 200 + (r * 37) % 120, static_cast<std::uint8_t>(r % 4));
    return {
        {"Random", random_bytes(13000, 1), 17},
        {"Repetitive", repetitive_bytes(14000, 2), 17},
        {"RepetitiveLong", repetitive_bytes(30000, 3), 101},
        {"Periodic", periodic, 17},
        {"ThreeSymbols", few_symbols, 17},
        {"Ramps", ramps, 17},
        {"Constant", Bytes(9000, 0), 17},
    };
}

class FinderSoundnessTest : public ::testing::TestWithParam<SoundnessCase> {};

TEST_P(FinderSoundnessTest, TheTreeStaysSoundAndEveryMatchIsTheLongest) {
    const SoundnessCase& c = GetParam();
    FinderRig rig(c.source);
    auto& f = rig.f();
    rig.start();
    std::size_t step = 0;
    while (f.bytes_left > 0) {
        const std::size_t before = rig.plain_at;
        // When the leaf about to leave takes its parent down to one child, the child that stays
        // is found through the string the parent records: that must not be the leaving one.
        const std::uint16_t leaving = f.scan_pos == 8191 ? 4096 : static_cast<std::uint16_t>(f.scan_pos + 1);
        const std::uint16_t parent = f.node_parent[leaving];
        if (parent != 0 && parent < 4096 && f.node_fanout[parent] == 2) {
            ASSERT_NE(f.node_recent[parent] & ~CARRY_MARK, leaving) << "at plain offset " << before;
        }
        rig.advance();
        ASSERT_FALSE(rig.pc.failed());
        ++step;
        const unsigned longest = longest_match(rig, before);
        if (longest < 2) {
            ASSERT_EQ(f.best_len, 1) << "at plain offset " << before;
        } else {
            ASSERT_EQ(f.best_len, static_cast<int>(longest)) << "at plain offset " << before;
            const std::uint16_t p = f.best_pos;
            ASSERT_LT(p, f.scan_pos);
            ASSERT_GE(p, rig.offset_of(before >= 4095 ? before - 4095 : 0));
            ASSERT_EQ(std::memcmp(f.window_buf + p, f.window_buf + f.scan_pos, longest), 0)
                << "the reported position does not hold the match, at plain offset " << before;
        }
        if (step % c.check_every == 0 || f.scan_pos < 4099 || f.scan_pos > 8189) {  // and around each slide
            check_tree(rig, rig.plain_at);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "tree unsound at plain offset " << before;
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FinderSoundnessTest, ::testing::ValuesIn(soundness_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Memory blocks.

TEST(FinderMemoryTest, AnyBlockMissingRecordsOutOfMemoryAndReleasesTheOthers) {
    for (unsigned k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        PackingContext pc;
        pc.platform.memory.fail_allocation(k);
        engine::finder_alloc(pc.finder(), pc.platform.memory, pc.error());
        EXPECT_TRUE(pc.failed());
        EXPECT_EQ(pc.error().error_code, engine::RESULT_OUT_OF_MEMORY);
        EXPECT_FALSE(engine::finder_blocks_held(pc.finder()));
        EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
        EXPECT_EQ(pc.platform.memory.allocations(), k) << "allocation went on after a failure";
        engine::finder_free(pc.finder(), pc.platform.memory);
        EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
    }
}

TEST(FinderMemoryTest, AllocatingWhenHeldAndFreeingWhenNotHeldDoNothing) {
    PackingContext pc;
    engine::finder_free(pc.finder(), pc.platform.memory);
    EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
    engine::finder_alloc(pc.finder(), pc.platform.memory, pc.error());
    ASSERT_FALSE(pc.failed());
    EXPECT_EQ(pc.platform.memory.blocks_held(), 7u);
    EXPECT_EQ(pc.platform.memory.allocations(), 7u);
    engine::finder_alloc(pc.finder(), pc.platform.memory, pc.error());
    EXPECT_EQ(pc.platform.memory.allocations(), 7u);
    EXPECT_EQ(pc.platform.memory.blocks_held(), 7u);
    engine::finder_free(pc.finder(), pc.platform.memory);
    EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
    EXPECT_FALSE(engine::finder_blocks_held(pc.finder()));
    engine::finder_free(pc.finder(), pc.platform.memory);
    EXPECT_EQ(pc.platform.memory.blocks_held(), 0u);
}

}  // namespace
}  // namespace kelvo::test
