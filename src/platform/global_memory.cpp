// Global memory over the C heap.
//
// A block is allocated with a small prefix that records its size, zero-filled when asked; the
// handle is the block's address, which never moves, so `GlobalHandle` of a locked address gives
// the handle back directly.
#include "platform/global_memory.h"

#include <cstdlib>
#include <cstring>

namespace kelvo::platform {

GlobalMemory::~GlobalMemory() = default;

HGLOBAL GlobalMemory::GlobalAlloc(std::uint16_t flags, std::size_t bytes) {
    ++allocations_;
    if (fail_at_ != 0 && allocations_ == fail_at_) return 0;
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (block == nullptr) return 0;
    ++held_;
    return reinterpret_cast<HGLOBAL>(block);
}

void* GlobalMemory::GlobalLock(HGLOBAL handle) { return reinterpret_cast<void*>(handle); }

HGLOBAL GlobalMemory::GlobalHandle(const void* address) { return reinterpret_cast<HGLOBAL>(address); }

bool GlobalMemory::GlobalUnlock(HGLOBAL /*handle*/) { return false; }  // no lock count is kept

HGLOBAL GlobalMemory::GlobalFree(HGLOBAL handle) {
    if (handle == 0) return handle;
    std::free(reinterpret_cast<void*>(handle));
    --held_;
    return 0;
}

}  // namespace kelvo::platform
