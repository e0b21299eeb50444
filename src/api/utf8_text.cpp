// Windows-1250 to UTF-8: through iconv, or on Windows through the system's code pages.
#include "api/utf8_text.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace kelvo::engine {
namespace {

std::string ascii_only(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

}  // namespace

#if defined(_WIN32)

std::string cp1250_to_utf8(const char* text) {
    if (text == nullptr || *text == 0) return {};
    int wide_length = MultiByteToWideChar(1250, 0, text, -1, nullptr, 0);
    if (wide_length <= 0) return ascii_only(text);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(1250, 0, text, -1, wide.data(), wide_length);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return ascii_only(text);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length) - 1);
    return out;
}

#else

std::string cp1250_to_utf8(const char* text) {
    if (text == nullptr) return {};
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return ascii_only(text);
    std::size_t in_left = std::strlen(text);
    // Every Windows-1250 character takes at most three bytes in UTF-8.
    std::string out(in_left * 3, '\0');
    char* in = const_cast<char*>(text);
    char* dest = out.data();
    std::size_t out_left = out.size();
    std::size_t r = iconv(cd, &in, &in_left, &dest, &out_left);
    iconv_close(cd);
    // Five byte values have no character in Windows-1250; text holding one is shown safely.
    if (r == static_cast<std::size_t>(-1)) return ascii_only(text);
    out.resize(out.size() - out_left);
    return out;
}

#endif

}  // namespace kelvo::engine
