// The default prompt: asks on the controlling terminal, or answers Cancel when there is none.
#pragma once

namespace kelvo::platform {

// A BEL on the controlling terminal; nothing without one.
void terminal_beep();

// Shows the Windows-1250 `text` and `caption` converted to the terminal's encoding with the
// buttons of `style`, and reads the answer from the terminal.  Returns IDCANCEL at once when the
// process has no controlling terminal.
int terminal_message_box(const char* text, const char* caption, unsigned style);

}  // namespace kelvo::platform
