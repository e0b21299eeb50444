// Global memory blocks on the C heap (every build but the Windows one).
//
// The handle is the block's address, which never moves, so locking only hands the address out
// and `handle_of` a locked address gives the handle back directly; no lock count is kept.
#include <cstdlib>

#include "platform/system_memory.h"

namespace kelvo::platform::system_memory {

HGLOBAL alloc(std::uint16_t flags, std::size_t bytes) {
    if (bytes == 0) bytes = 1;  // every successful allocation is a distinct, freeable block
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
    return reinterpret_cast<HGLOBAL>(block);
}

void* lock(HGLOBAL handle) { return reinterpret_cast<void*>(handle); }

HGLOBAL handle_of(const void* address) { return reinterpret_cast<HGLOBAL>(address); }

bool unlock(HGLOBAL /*handle*/) { return false; }

HGLOBAL release(HGLOBAL handle) {
    std::free(reinterpret_cast<void*>(handle));
    return 0;
}

}  // namespace kelvo::platform::system_memory
