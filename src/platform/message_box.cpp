// The beep and the modal question: the host's prompt handler, or the system's default prompt
// (the terminal, or the real message box on Windows).
#include "platform/message_box.h"

#include "platform/default_prompt.h"

namespace kelvo::platform {

void MessageBeep(const PromptService& prompts, unsigned type) {
    if (prompts.beep != nullptr) {
        prompts.beep(prompts.user_data, type);
        return;
    }
    if (prompts.handler == nullptr) default_beep(type);
}

int MessageBox(const PromptService& prompts, void* owner, const char* text, const char* caption,
               unsigned style) {
    if (prompts.handler != nullptr) return prompts.handler(prompts.user_data, owner, text, caption, style);
    return default_message_box(owner, text, caption, style);
}

}  // namespace kelvo::platform
