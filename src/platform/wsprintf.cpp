// Bounded "%s" substitution for the prompt texts.
#include <cstring>

#include "platform/message_box.h"

namespace kelvo::platform {

// Returns the length written without the terminator; what does not fit is dropped, so "abcdef"
// with size 4 gives "abc" and 3.
std::size_t wsprintf(char* buffer, std::size_t size, const char* format, const char* const* arguments,
                     std::size_t argument_count) {
    if (size == 0) return 0;
    std::size_t out = 0;
    std::size_t next_argument = 0;
    auto put = [&](char c) {
        // Keeps one byte free for the closing zero.
        if (out + 1 < size) buffer[out++] = c;
    };
    for (const char* f = format; *f != 0; ++f) {
        if (f[0] == '%' && f[1] == 's') {
            // A "%s" without an argument inserts nothing, as does a null one.
            const char* a = next_argument < argument_count ? arguments[next_argument] : "";
            ++next_argument;
            for (; a != nullptr && *a != 0; ++a) put(*a);
            ++f;
        } else {
            put(*f);
        }
    }
    buffer[out] = 0;
    return out;
}

}  // namespace kelvo::platform
