// Global memory: movable, zero-filled blocks with a handle and a locked address.
//
// The match finder obtains its seven blocks here (`GlobalAlloc` with flags 0x0042, then
// `GlobalLock`) and gives them back through `GlobalHandle`, `GlobalUnlock` and `GlobalFree`.
// The blocks come from the C heap, where a block keeps its address for its whole life and
// locking only hands the address out, or, on Windows, from the real global heap
// (system_memory.h).  Each `GlobalMemory` counts the blocks it holds and can be told to fail
// the k-th allocation, so that the tests can drive every out-of-memory path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::platform {

using HGLOBAL = std::uintptr_t;  // 0 is no block
inline constexpr std::uint16_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint16_t GMEM_ZEROINIT = 0x0040;
inline constexpr std::uint16_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;  // 0x0042

class GlobalMemory {
public:
    GlobalMemory() = default;
    GlobalMemory(const GlobalMemory&) = delete;
    GlobalMemory& operator=(const GlobalMemory&) = delete;
    ~GlobalMemory();

    HGLOBAL GlobalAlloc(std::uint16_t flags, std::size_t bytes);
    void* GlobalLock(HGLOBAL handle);
    HGLOBAL GlobalHandle(const void* address);
    bool GlobalUnlock(HGLOBAL handle);
    HGLOBAL GlobalFree(HGLOBAL handle);  // 0 on success, the handle back on failure

    // Test hook: the allocation numbered `k` (1 for the next one) fails; 0 turns it off.
    void fail_allocation(unsigned k) { fail_at_ = k == 0 ? 0 : allocations_ + k; }
    unsigned allocations() const { return allocations_; }
    unsigned blocks_held() const { return held_; }

private:
    unsigned allocations_ = 0;
    unsigned fail_at_ = 0;
    unsigned held_ = 0;
};

}  // namespace kelvo::platform
