// The library's initialisation routine, run once by the load hook of each platform: the
// constructor of the shared library on POSIX systems (api/exports.cpp), DllMain on Windows
// (platform/windows/dll_entry.cpp).  Internal: hosts never call it, so no library exports it.
//
// It includes nothing that would clash with windows.h, which dll_entry.cpp includes as well.
#pragma once

#include <cstdint>

namespace kelvo::engine {

// Looks at none of its arguments (the 16-bit instance, data segment and heap size, and the
// command line have no counterpart here) and returns 1: the library's shared working state is
// made when an operation first needs it.
std::int16_t LibMain(std::uint16_t instance, std::uint16_t data_segment, std::uint16_t heap_size,
                     const char* command_line);

}  // namespace kelvo::engine
