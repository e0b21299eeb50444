// The library's entry point on Windows: LibMain when a process loads kelvo.dll, WEP when the
// library is unloaded.
//
// WEP runs on both kinds of unload, with the exit type that tells them apart: the library freed
// alone (FreeLibrary), or the process ending.  WEP never waits for an operation, so it is safe
// even when the process ends while another thread, which Windows has already stopped, was in
// the middle of one.  The shared working state itself is freed only when the library is freed
// alone: when the process ends, every other thread may have been stopped anywhere, possibly
// inside the heap, and the memory goes back to the system with the process anyway.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "api/library_entry.h"
#include "kelvo/kelvo.h"

// From the engine's shared context (api/shared_context.h, whose platform names would collide
// with the macros of windows.h here).
namespace kelvo::engine {
void release_shared_context();
}

namespace {
// WEP's exit types: the library is freed alone, or the system (here: the process) ends.
constexpr int16_t kWepFreeDll = 0;
constexpr int16_t kWepSystemExit = 1;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // LibMain looks at none of its arguments; the 16-bit instance, data segment and heap
            // size have no counterpart here.
            return kelvo::engine::LibMain(0, 0, 0, nullptr) != 0 ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            if (reserved != nullptr) {
                WEP(kWepSystemExit);
                return TRUE;
            }
            WEP(kWepFreeDll);
            kelvo::engine::release_shared_context();
            return TRUE;
        default:
            return TRUE;
    }
}
