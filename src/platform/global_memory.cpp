// Global memory: the bookkeeping shared by every build over the system's allocator.
//
// Every allocation is counted, so that the test hook can fail the k-th one before the system is
// asked, and every block obtained and not yet freed is counted in `blocks_held`.  The blocks
// themselves come from system_memory.h: the C heap, or the Windows global heap.
#include "platform/global_memory.h"

#include "platform/system_memory.h"

namespace kelvo::platform {

GlobalMemory::~GlobalMemory() = default;

HGLOBAL GlobalMemory::GlobalAlloc(std::uint16_t flags, std::size_t bytes) {
    ++allocations_;
    if (fail_at_ != 0 && allocations_ == fail_at_) return 0;
    HGLOBAL handle = system_memory::alloc(flags, bytes);
    if (handle != 0) ++held_;
    return handle;
}

void* GlobalMemory::GlobalLock(HGLOBAL handle) { return handle == 0 ? nullptr : system_memory::lock(handle); }

HGLOBAL GlobalMemory::GlobalHandle(const void* address) {
    return address == nullptr ? 0 : system_memory::handle_of(address);
}

bool GlobalMemory::GlobalUnlock(HGLOBAL handle) { return handle != 0 && system_memory::unlock(handle); }

HGLOBAL GlobalMemory::GlobalFree(HGLOBAL handle) {
    if (handle == 0) return handle;
    HGLOBAL result = system_memory::release(handle);
    if (result == 0) --held_;
    return result;
}

}  // namespace kelvo::platform
