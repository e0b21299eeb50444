// The library's entry point on Windows: LibMain when the process loads kelvo.dll, WEP when it
// unloads it.
//
// WEP runs when the library is unloaded by FreeLibrary.  When the whole process ends instead,
// Windows has already stopped every other thread, one of which may have held the library's
// working state in the middle of an operation; WEP would then wait for it for ever, and the
// memory it would release goes back to the system with the process anyway.  So at process end
// WEP is not called.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "kelvo/kelvo.h"

// From the engine's shared context (api/shared_context.h, whose platform names would collide
// with the macros of windows.h here).
namespace kelvo::engine {
void release_shared_context();
}

namespace {
// WEP's exit types: the library is freed alone, or the system (here: the process) ends.
constexpr int16_t kWepFreeDll = 0;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // LibMain looks at none of its arguments; the 16-bit instance, data segment and heap
            // size have no counterpart here.
            return LibMain(0, 0, 0, nullptr) != 0 ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr) {
                WEP(kWepFreeDll);
                kelvo::engine::release_shared_context();
            }
            return TRUE;
        default:
            return TRUE;
    }
}
