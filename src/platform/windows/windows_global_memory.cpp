// Global memory blocks from the Windows global heap: GlobalAlloc, GlobalLock, GlobalHandle,
// GlobalUnlock and GlobalFree, called as they are.
//
// The platform layer's handle is a number wide enough for a pointer; Windows' handle is a
// pointer, so each call converts one to the other and nothing else.  The flags (0x0042 from the
// match finder: movable and zero-filled) have the same values on Windows.
#include <cstdint>

#include "platform/system_memory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kelvo::platform::system_memory {
namespace {

::HGLOBAL to_windows(kelvo::platform::HGLOBAL handle) { return reinterpret_cast<::HGLOBAL>(handle); }
kelvo::platform::HGLOBAL from_windows(::HGLOBAL handle) { return reinterpret_cast<kelvo::platform::HGLOBAL>(handle); }

}  // namespace

kelvo::platform::HGLOBAL alloc(std::uint16_t flags, std::size_t bytes) {
    return from_windows(::GlobalAlloc(flags, bytes));
}

void* lock(kelvo::platform::HGLOBAL handle) { return ::GlobalLock(to_windows(handle)); }

kelvo::platform::HGLOBAL handle_of(const void* address) { return from_windows(::GlobalHandle(address)); }

bool unlock(kelvo::platform::HGLOBAL handle) { return ::GlobalUnlock(to_windows(handle)) != FALSE; }

kelvo::platform::HGLOBAL release(kelvo::platform::HGLOBAL handle) {
    return from_windows(::GlobalFree(to_windows(handle)));
}

}  // namespace kelvo::platform::system_memory
