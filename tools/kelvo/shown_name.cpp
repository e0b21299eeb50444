// Escaping file names for the terminal.
#include "shown_name.h"

#include <cwchar>
#include <cwctype>

namespace kelvo::tool {
namespace {

// Rewrites a name in one pass from left to right so that it can be printed without control
// characters. shown_name copies printable ASCII, doubles backslashes and lets mbrtowc and iswprint
// judge the rest, so the result depends on the LC_CTYPE locale in force. What they refuse goes to
// escape_byte, one byte at a time.
void escape_byte(std::string& out, unsigned char b) {
    switch (b) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\v': out += "\\v"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    // Three digits even for small values, so a digit following in the name cannot join the escape:
    // 0x1B gives 0, 3 and 3.
    out += '\\';
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
}

}  // namespace

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::mbstate_t state{};
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {  // printable ASCII: the same in every encoding in use
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        wchar_t wide = 0;
        std::size_t n = std::mbrtowc(&wide, name.data() + i, name.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 || !std::iswprint(wide)) {
            // Not a character, or not one to print: its bytes escaped, one by one.
            std::size_t bytes = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ? 1 : n;
            for (std::size_t k = 0; k < bytes; ++k) escape_byte(out, static_cast<unsigned char>(name[i + k]));
            // A failed or unfinished conversion leaves the state unusable for the next byte, so it
            // starts afresh.
            state = std::mbstate_t{};
            i += bytes;
            continue;
        }
        out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace kelvo::tool
