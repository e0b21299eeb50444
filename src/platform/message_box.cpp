// The beep and the modal question: the host's prompt handler, or the terminal.
#include "platform/message_box.h"

#include "platform/terminal_prompt.h"

namespace kelvo::platform {

void MessageBeep(const PromptService& prompts, unsigned type) {
    if (prompts.beep != nullptr) {
        prompts.beep(prompts.user_data, type);
        return;
    }
    if (prompts.handler == nullptr) terminal_beep();
}

int MessageBox(const PromptService& prompts, void* owner, const char* text, const char* caption,
               unsigned style) {
    if (prompts.handler != nullptr) return prompts.handler(prompts.user_data, owner, text, caption, style);
    return terminal_message_box(text, caption, style);
}

}  // namespace kelvo::platform
