// Global memory: zero-filled blocks with a handle and an address, the count of blocks held, and
// the hook that fails a chosen allocation.
#include <gtest/gtest.h>

#include <vector>

#include "platform/global_memory.h"

namespace {

using kelvo::platform::GHND;
using kelvo::platform::GlobalMemory;
using kelvo::platform::HGLOBAL;

TEST(GlobalMemory, BlocksAreZeroFilledAndFindTheirHandleAgain) {
    GlobalMemory m;
    // The largest size, 65536, no longer fits in sixteen bits.
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}}) {
        HGLOBAL h = m.GlobalAlloc(GHND, size);
        ASSERT_NE(h, 0u);
        auto* p = static_cast<unsigned char*>(m.GlobalLock(h));
        ASSERT_NE(p, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << i;
        p[size - 1] = 0xFF;  // the whole block is usable
        EXPECT_EQ(m.GlobalHandle(p), h);
        m.GlobalUnlock(h);
        EXPECT_EQ(m.GlobalFree(h), 0u);
    }
    EXPECT_EQ(m.blocks_held(), 0u);
}

TEST(GlobalMemory, EmptyBlockIsStillABlock) {
    GlobalMemory m;
    HGLOBAL h = m.GlobalAlloc(GHND, 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(m.blocks_held(), 1u);
    EXPECT_EQ(m.GlobalFree(h), 0u);
    // Freeing the zero handle reports success and leaves the count of held blocks alone.
    EXPECT_EQ(m.GlobalFree(0), 0u);
    EXPECT_EQ(m.blocks_held(), 0u);
}

TEST(GlobalMemory, ChosenAllocationFailsAndOnlyThatOne) {
    for (unsigned k = 1; k <= 7; ++k) {
        GlobalMemory m;
        // This earlier allocation shows that the hook counts from the moment it is set, whereas
        // allocations() counts from the start.
        m.GlobalFree(m.GlobalAlloc(GHND, 10));  // counting starts from the next allocation
        m.fail_allocation(k);
        std::vector<HGLOBAL> got;
        for (unsigned i = 1; i <= 8; ++i) got.push_back(m.GlobalAlloc(GHND, 100));
        for (unsigned i = 1; i <= 8; ++i) EXPECT_EQ(got[i - 1] == 0, i == k) << "k " << k << " allocation " << i;
        // One of the eight requests failed and holds no block, but it still counts as an
        // allocation: 1 + 8 = 9.
        EXPECT_EQ(m.blocks_held(), 7u);
        EXPECT_EQ(m.allocations(), 9u);
        // The list includes the zero handle of the failed request, which GlobalFree accepts.
        for (HGLOBAL h : got) m.GlobalFree(h);
        EXPECT_EQ(m.blocks_held(), 0u);
    }
}

TEST(GlobalMemory, ZeroTurnsTheHookOff) {
    GlobalMemory m;
    m.fail_allocation(1);
    // Setting 0 cancels the failure armed just before, so the first allocation succeeds.
    m.fail_allocation(0);
    HGLOBAL h = m.GlobalAlloc(GHND, 8);
    EXPECT_NE(h, 0u);
    m.GlobalFree(h);
}

}  // namespace
