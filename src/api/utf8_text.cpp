// Windows-1250 to UTF-8 through iconv.
#include "api/utf8_text.h"

#include <cstring>
#include <iconv.h>

namespace kelvo::engine {
namespace {

std::string ascii_only(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

}  // namespace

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

}  // namespace kelvo::engine
