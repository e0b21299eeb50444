// The binary-tree match finder of the optimal parse: with the search unbounded it reports, at
// every position, the nearest distance of each match length (compared with a search of every
// distance); bounded, every candidate it reports is still a true match within the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "compress/binary_tree_matcher.h"

namespace kelvo::test {
namespace {

using engine::BinaryTreeMatcher;
using engine::MatchCandidate;

// Serves both as the reach of the reference search and as the largest distance a candidate may
// carry; 4096 itself counts as within reach.
constexpr unsigned kWindow = 4096;

// The nearest distance of each length: walking the distances from 1 to 4096, every match longer
// than all nearer ones.
std::vector<MatchCandidate> nearest_matches(const std::vector<std::uint8_t>& data, std::uint32_t pos) {
    std::vector<MatchCandidate> out;
    // A match is capped at 256 bytes and at what is left of the data, so the comparison below
    // stays inside the buffer: 10 bytes before the end the limit is 10.
    const std::uint32_t limit = std::min<std::uint32_t>(256, static_cast<std::uint32_t>(data.size()) - pos);
    // Starting at 2 makes 3 the shortest length reported.
    unsigned best = 2;
    for (std::uint32_t d = 1; d <= kWindow && d <= pos; ++d) {
        unsigned len = 0;
        while (len < limit && data[pos - d + len] == data[pos + len]) ++len;
        // The strict comparison keeps the nearest distance of a length: if distance 5 gives 8
        // bytes and distance 9 gives 8 again, the second is dropped, while 9 bytes at distance 20
        // are added. Lengths and distances therefore both rise through the list.
        if (len > best) {
            best = len;
            out.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(d)});
        }
    }
    return out;
}

// Bytes with many matches of every length: a small alphabet, copies from near and far, runs.
std::vector<std::uint8_t> matchy_data(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        const unsigned kind = rng() % 4;
        // The first 16 bytes come from the four-letter alphabet, so that a copy has something
        // behind it to take.
        if (kind == 0 || data.size() < 16) {
            for (unsigned i = 0, n = 1 + rng() % 20; i < n; ++i) data.push_back(static_cast<std::uint8_t>('a' + rng() % 4));
        } else if (kind == 1) {
            // Reaching up to 5000 bytes back puts some copies beyond the 4096-byte window, where
            // the finder must not report them.
            const std::size_t back = 1 + rng() % std::min<std::size_t>(data.size(), 5000);
            // The source index moves along with the growing size, so a copy longer than its
            // distance repeats itself: with back = 2 after "ab" it appends "abab" and so on.
            for (unsigned i = 0, n = 3 + rng() % 300; i < n; ++i) data.push_back(data[data.size() - back]);
        } else if (kind == 2) {
            data.insert(data.end(), 1 + rng() % 400, static_cast<std::uint8_t>(rng()));
        } else {
            data.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    data.resize(size);
    return data;
}

TEST(BinaryTreeMatcher, UnboundedSearchFindsTheNearestDistanceOfEveryLength) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::vector<std::uint8_t> data = matchy_data(12000, seed);
        // A depth of 2^30 exceeds the number of positions in the window, so it cannot cut a search
        // short, and 256 is the length cap of the reference search.
        auto m = std::make_unique<BinaryTreeMatcher>(1u << 30, 256);
        m->reset();
        MatchCandidate found[engine::MAX_MATCH_CANDIDATES];
        const std::uint32_t end = static_cast<std::uint32_t>(data.size());
        // 12000 positions cover the window almost three times, so the test also sees old positions
        // fall out of reach.
        for (std::uint32_t pos = 0; pos < end; ++pos) {
            const unsigned n = m->find_and_insert(data.data(), pos, end, found);
            const std::vector<MatchCandidate> expected = nearest_matches(data, pos);
            // The counts are compared first, so that expected[i] exists for each index below.
            ASSERT_EQ(n, expected.size()) << "seed " << seed << " position " << pos;
            for (unsigned i = 0; i < n; ++i) {
                ASSERT_EQ(found[i].length, expected[i].length) << "seed " << seed << " position " << pos << " #" << i;
                ASSERT_EQ(found[i].distance, expected[i].distance) << "seed " << seed << " position " << pos << " #" << i;
            }
        }
    }
}

TEST(BinaryTreeMatcher, BoundedSearchReportsOnlyTrueMatchesInTheWindow) {
    const struct {
        unsigned depth, nice;
    } settings[] = {{1, 256}, {4, 16}, {32, 256}, {32, 3}};
    const std::vector<std::uint8_t> data = matchy_data(40000, 9);
    const std::uint32_t end = static_cast<std::uint32_t>(data.size());
    for (const auto& s : settings) {
        auto m = std::make_unique<BinaryTreeMatcher>(s.depth, s.nice);
        m->reset();
        MatchCandidate found[engine::MAX_MATCH_CANDIDATES];
        std::size_t reported = 0;
        for (std::uint32_t pos = 0; pos < end; ++pos) {
            // One position in seven goes through skip instead of a search, so later searches run
            // on a tree fed by both calls.
            if (pos % 7 == 3) {
                m->skip(data.data(), pos, end);
                continue;
            }
            const unsigned n = m->find_and_insert(data.data(), pos, end, found);
            reported += n;
            unsigned previous = 2;
            for (unsigned i = 0; i < n; ++i) {
                const MatchCandidate c = found[i];
                ASSERT_GT(c.length, previous);
                ASSERT_LE(c.length, std::min<std::uint32_t>(256, end - pos));
                ASSERT_GE(c.distance, 1u);
                // The bound by pos keeps a candidate from starting before the buffer; at position
                // 0 it is 0, so a candidate there fails this test or the one above.
                ASSERT_LE(c.distance, std::min<std::uint32_t>(kWindow, pos));
                for (unsigned k = 0; k < c.length; ++k) ASSERT_EQ(data[pos - c.distance + k], data[pos + k]);
                previous = c.length;
            }
        }
        // Without a floor, here 10000 candidates, a finder that reported nothing would pass all
        // the checks above.
        EXPECT_GT(reported, data.size() / 4) << "depth " << s.depth;
    }
}

TEST(BinaryTreeMatcher, ReachesExactly4096BytesBackAndNoFurther) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> data(4096);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // The same 4096 bytes again, then once more after one stray byte: at 8193 the nearest copy
    // lies 4097 bytes back, out of reach.
    data.insert(data.end(), data.begin(), data.begin() + 4096);
    data.push_back(0xA5);
    data.insert(data.end(), data.begin(), data.begin() + 300);
    auto m = std::make_unique<BinaryTreeMatcher>(64, 256);
    m->reset();
    MatchCandidate found[engine::MAX_MATCH_CANDIDATES];
    const std::uint32_t end = static_cast<std::uint32_t>(data.size());
    unsigned at_4096 = 0;
    for (std::uint32_t pos = 0; pos < end; ++pos) {
        const unsigned n = m->find_and_insert(data.data(), pos, end, found);
        // The first copy starts here, exactly 4096 bytes after its source. Candidates are ordered
        // by length, so the last one is the longest, and testing n first keeps n - 1 from
        // wrapping.
        if (pos == 4096) {
            at_4096 = n;
            ASSERT_GE(n, 1u);
            EXPECT_EQ(found[n - 1].length, 256);
            EXPECT_EQ(found[n - 1].distance, 4096);
        }
        if (pos == 8193) {
            // The 300 repeated bytes would give a match of 256 at distance 4097. Within the window
            // only chance matches remain, far below 200 bytes.
            for (unsigned i = 0; i < n; ++i) EXPECT_LE(found[i].distance, 4096);
            for (unsigned i = 0; i < n; ++i) EXPECT_LT(found[i].length, 200);
        }
    }
    EXPECT_GE(at_4096, 1u);
}

TEST(BinaryTreeMatcher, ResetForgetsEveryString) {
    const std::vector<std::uint8_t> data(1000, 'x');
    auto m = std::make_unique<BinaryTreeMatcher>(32, 256);
    m->reset();
    MatchCandidate found[engine::MAX_MATCH_CANDIDATES];
    for (std::uint32_t pos = 0; pos < 500; ++pos) m->find_and_insert(data.data(), pos, 1000, found);
    m->reset();
    // A new buffer whose positions start at 0 again finds nothing before its own first byte.
    const std::vector<std::uint8_t> other = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(m->find_and_insert(other.data(), 0, 6, found), 0u);
    // Five bytes are left at position 1, so distance 1 gives length 5. It is the sole candidate,
    // because no other distance exists yet.
    EXPECT_EQ(m->find_and_insert(other.data(), 1, 6, found), 1u);
    EXPECT_EQ(found[0].distance, 1);
    EXPECT_EQ(found[0].length, 5);
}

}  // namespace
}  // namespace kelvo::test
