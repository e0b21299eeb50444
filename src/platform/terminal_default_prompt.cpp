// The default prompt everywhere but Windows: the controlling terminal.  The terminal has no
// owner window, so the owner is not looked at.
#include "platform/default_prompt.h"
#include "platform/terminal_prompt.h"

namespace kelvo::platform {

void default_beep(unsigned /*type*/) { terminal_beep(); }

int default_message_box(void* /*owner*/, const char* text, const char* caption, unsigned style) {
    return terminal_message_box(text, caption, style);
}

}  // namespace kelvo::platform
