// The allocator behind `GlobalMemory`: the C heap, or the Windows global heap on Windows.
//
// `GlobalMemory` keeps the bookkeeping that every build shares (the count of blocks held and
// the test hook that fails the k-th allocation) and leaves the blocks themselves to one of two
// implementations chosen at build time: c_heap_memory.cpp everywhere but Windows, and
// windows/windows_global_memory.cpp, which calls the real GlobalAlloc family, on Windows.
// Handles are opaque numbers, 0 for no block; the meanings of flags, results and failures are
// those of the GlobalMemory calls of the same names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/global_memory.h"

namespace kelvo::platform::system_memory {

HGLOBAL alloc(std::uint16_t flags, std::size_t bytes);
void* lock(HGLOBAL handle);
HGLOBAL handle_of(const void* address);
bool unlock(HGLOBAL handle);
HGLOBAL release(HGLOBAL handle);  // 0 on success, the handle back on failure

}  // namespace kelvo::platform::system_memory
