// Setting up gettext, and filling values into translated texts.
#include "translation.h"

#include <clocale>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KELVO_LOCALEDIR
// Binds the gettext domain to a catalogue directory and fills string values into patterns.
// start_translation prefers a directory found from the running program's own path and falls back
// on KELVO_LOCALEDIR; both macros can be set by the build. format_strings scans the pattern once
// and never rescans inserted values, so a % inside a file name stays as it is.
#define KELVO_LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef KELVO_LOCALEDIR_FROM_PROGRAM
#define KELVO_LOCALEDIR_FROM_PROGRAM "../share/locale"
#endif

namespace kelvo::tool {
namespace {

// The catalogue directory beside the running program, or "" when there is none.
std::string locale_directory_beside_program() {
    char program[PATH_MAX];
    // readlink adds no terminating zero, so the path is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return {};
    std::string path(program, static_cast<std::size_t>(n));
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // The slash is kept: /opt/bin/kelvo gives /opt/bin/../share/locale with the default.
    std::string directory = path.substr(0, slash + 1) + KELVO_LOCALEDIR_FROM_PROGRAM;
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return directory;
}

}  // namespace

void start_translation() {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    std::string directory = locale_directory_beside_program();
    ::bindtextdomain(TEXT_DOMAIN, directory.empty() ? KELVO_LOCALEDIR : directory.c_str());
    ::textdomain(TEXT_DOMAIN);
}

std::string format_strings(const char* pattern, std::initializer_list<const char*> values) {
    std::string out;
    const char* const* next = values.begin();
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        if (p[1] == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        if (p[1] == 's') {
            // With no value left, the %s vanishes from the output.
            if (next != values.end()) out += *next++;
            ++p;
            continue;
        }
        // %N$s
        const char* q = p + 1;
        std::size_t index = 0;
        while (*q >= '0' && *q <= '9') index = index * 10 + static_cast<std::size_t>(*q++ - '0');
        // %2$s takes values.begin()[1] and does not move `next`, so numbered directives leave the
        // plain %s sequence alone. An index of 0 or past the last value fails the test and is
        // printed literally.
        if (q != p + 1 && q[0] == '$' && q[1] == 's' && index >= 1 && index <= values.size()) {
            out += values.begin()[index - 1];
            p = q + 1;
            continue;
        }
        out.push_back('%');  // not a directive of ours: shown as it stands
    }
    return out;
}

}  // namespace kelvo::tool
