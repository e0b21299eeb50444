// The prompt used when the host installs no prompt handler, chosen at build time.
//
// Everywhere but Windows it is the controlling terminal (terminal_prompt.h), which answers
// Cancel at once when the process has none; on Windows it is the real `MessageBeep` and
// `MessageBox` (windows/windows_default_prompt.cpp).  Texts are Windows-1250 bytes; `owner` is
// the host's window handle, passed through untouched.
#pragma once

namespace kelvo::platform {

void default_beep(unsigned type);
int default_message_box(void* owner, const char* text, const char* caption, unsigned style);

}  // namespace kelvo::platform
