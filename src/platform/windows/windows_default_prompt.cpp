// The default prompt on Windows: the real MessageBeep and MessageBox (its ANSI form, for the
// Windows-1250 texts).
//
// The simple beep is -1: the 16-bit value 0xFFFF that the unpack passes is widened to the
// 32-bit one that Windows knows.  A box that cannot be shown at all (a window station without
// a desktop, an owner window that no longer exists) is answered with Cancel: the unpack would
// otherwise ask again for ever, beeping, with nobody to see it; a host that wants another
// policy installs its own prompt handler.
#include "platform/default_prompt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kelvo::platform {

void default_beep(unsigned type) {
    if (type == 0xFFFF) type = 0xFFFFFFFF;
    ::MessageBeep(type);
}

int default_message_box(void* owner, const char* text, const char* caption, unsigned style) {
    int answer = ::MessageBoxA(static_cast<HWND>(owner), text, caption, style);
    return answer > 0 ? answer : IDCANCEL;
}

}  // namespace kelvo::platform
