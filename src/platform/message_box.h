// Prompt services: a beep, bounded text formatting and a modal question to the user.
//
// The unpack operation asks for the next volume through `MessageBeep`, `wsprintf` and
// `MessageBox`.  A host installs its own prompt handler; without one the default asks on the
// controlling terminal and answers Cancel at once when there is none, so an unattended unpack
// never waits for ever; on Windows the default is the real message box (default_prompt.h).
// Texts are Windows-1250 bytes; only the terminal default converts them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::platform {

inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_RETRYCANCEL = 0x0005;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
inline constexpr unsigned MB_ICONASTERISK = 0x0040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;

using PromptHandler = int (*)(void* user_data, void* owner, const char* text, const char* caption,
                              unsigned style);

struct PromptService {
    PromptHandler handler = nullptr;  // nullptr: ask on the terminal
    void* user_data = nullptr;
    // Beeper; nullptr: a BEL on the terminal, nothing without one.
    void (*beep)(void* user_data, unsigned type) = nullptr;
};

void MessageBeep(const PromptService& prompts, unsigned type);
int MessageBox(const PromptService& prompts, void* owner, const char* text, const char* caption,
               unsigned style);

// Substitutes each "%s" of `format` in order with the next of `arguments`; writes at most
// `size` bytes including the terminator (the text is cut rather than overrun).  Returns the
// length written, without the terminator.
std::size_t wsprintf(char* buffer, std::size_t size, const char* format, const char* const* arguments,
                     std::size_t argument_count);

}  // namespace kelvo::platform
