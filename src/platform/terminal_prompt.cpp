// The default prompt: a question on the controlling terminal, or Cancel when there is none.
//
// The question goes to /dev/tty rather than to the standard streams, which may be redirected
// to files or pipes while a person still sits at the terminal.  A process without a
// controlling terminal (a daemon, a job started by cron, a child after setsid) cannot ask
// anyone, so the answer is Cancel at once: an unattended unpack then ends with "user aborted"
// instead of waiting for ever.
//
// The text and caption are Windows-1250 bytes; they are converted with iconv to the encoding
// of the user's locale, the one the terminal shows: the locale the environment names (LC_ALL,
// LC_CTYPE, LANG), looked up with newlocale rather than taken from the program's global locale,
// which a program that never calls setlocale leaves at "C" (all Polish letters would then be
// '?'), and which the library must not change for its host.  Only when the environment names
// no locale (or plain "C") does a locale the host set itself decide; UTF-8 when the encoding is
// unknown to iconv.  Letters the encoding lacks are transliterated.
// Control characters are shown as '?', so that a file name cannot send escape sequences to the
// terminal.  The buttons are offered with a key each, the first button being the default; an
// answer that names no button asks again, and the end of input, a read error or a signal
// during the question count as Cancel.
#include "platform/terminal_prompt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <unistd.h>

#include "platform/message_box.h"
#include "platform/windows1250.h"

namespace kelvo::platform {
namespace {

constexpr const char* TEXT_ENCODING = "WINDOWS-1250";
constexpr const char* FALLBACK_ENCODING = "UTF-8";

constexpr auto kOk = cp1250(u8"[O] OK");
constexpr auto kCancel = cp1250(u8"[A] Anuluj");
constexpr auto kRetry = cp1250(u8"[P] Ponów");

struct Button {
    const char* label;  // Windows-1250
    const char* keys;   // lower-case keys that choose it
    int answer;
};

constexpr Button kOkButton{kOk.c_str(), "o", IDOK};
constexpr Button kCancelButton{kCancel.c_str(), "ac", IDCANCEL};
constexpr Button kRetryButton{kRetry.c_str(), "pr", IDRETRY};

struct ButtonSet {
    Button buttons[2];
    unsigned count;
};

ButtonSet buttons_of(unsigned style) {
    switch (style & 0x000Fu) {
        case 0x0000: return {{kOkButton, kOkButton}, 1};  // MB_OK
        case MB_RETRYCANCEL: return {{kRetryButton, kCancelButton}, 2};
        default: return {{kOkButton, kCancelButton}, 2};  // MB_OKCANCEL and anything else
    }
}

// The Windows-1250 text with every control character replaced by '?'.
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; p != nullptr && *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    return out;
}

constexpr const char* C_LOCALE_ENCODING = "ANSI_X3.4-1968";

// The encoding of the locale the environment names, or "" when it names none that exists.
std::string environment_encoding() {
    // All categories first, as the user set them; should one of them name a locale that is
    // not installed, the character type alone, which is what decides the encoding.
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return {};
    const char* codeset = nl_langinfo_l(CODESET, user);
    std::string encoding = codeset != nullptr ? codeset : "";
    freelocale(user);
    return encoding;
}

// The terminal's encoding: the environment's, or the host's own when the environment leaves
// the plain C locale.
std::string terminal_encoding() {
    std::string encoding = environment_encoding();
    if (encoding.empty() || encoding == C_LOCALE_ENCODING) {
        const char* host = nl_langinfo(CODESET);
        if (host != nullptr && host[0] != 0 && std::strcmp(host, C_LOCALE_ENCODING) != 0) encoding.assign(host);
    }
    return encoding;
}

iconv_t open_converter() {
    std::string codeset = terminal_encoding();
    if (!codeset.empty()) {
        std::string target = codeset + "//TRANSLIT";
        iconv_t cd = iconv_open(target.c_str(), TEXT_ENCODING);
        if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
    return iconv_open(FALLBACK_ENCODING, TEXT_ENCODING);
}

// Converts Windows-1250 bytes for the terminal.  A byte that cannot be converted becomes '?'.
std::string to_terminal(const std::string& cp1250_text) {
    iconv_t cd = open_converter();
    if (cd == reinterpret_cast<iconv_t>(-1)) return cp1250_text;  // no converter: show the bytes
    std::string out;
    char* in = const_cast<char*>(cp1250_text.data());
    std::size_t in_left = cp1250_text.size();
    char chunk[256];
    while (in_left > 0) {
        char* o = chunk;
        std::size_t o_left = sizeof chunk;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(chunk, sizeof chunk - o_left);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out.push_back('?');  // an undefined byte, or a letter the encoding lacks
            ++in;
            --in_left;
        }
    }
    char* o = chunk;
    std::size_t o_left = sizeof chunk;
    iconv(cd, nullptr, nullptr, &o, &o_left);  // the closing shift sequence, if any
    out.append(chunk, sizeof chunk - o_left);
    iconv_close(cd);
    return out;
}

bool write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line; false at the end of input, on an error or when a signal interrupts.
bool read_line(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

// The button the answer names, or -1.  An empty answer takes the first button.
int answer_of(const std::string& line, const ButtonSet& set) {
    std::size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos) return set.buttons[0].answer;
    char key = line[i];
    if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
    for (unsigned b = 0; b < set.count; ++b)
        if (std::strchr(set.buttons[b].keys, key) != nullptr) return set.buttons[b].answer;
    return -1;
}

int ask(int fd, const char* text, const char* caption, unsigned style) {
    ButtonSet set = buttons_of(style);
    std::string question("\n");
    question.append(printable(caption)).append("\n").append(printable(text)).append("\n");
    std::string choices;
    for (unsigned b = 0; b < set.count; ++b) {
        if (b > 0) choices.append("  ");
        choices.append(set.buttons[b].label);
    }
    choices.append(" > ");
    if (!write_all(fd, to_terminal(question))) return IDCANCEL;
    std::string shown_choices = to_terminal(choices);
    std::string line;
    for (;;) {
        if (!write_all(fd, shown_choices)) return IDCANCEL;
        if (!read_line(fd, line)) return IDCANCEL;
        int answer = answer_of(line, set);
        if (answer >= 0) return answer;
    }
}

}  // namespace

void terminal_beep() {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    write_all(fd, "\a");
    ::close(fd);
}

int terminal_message_box(const char* text, const char* caption, unsigned style) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return IDCANCEL;
    int answer = ask(fd, text, caption, style);
    ::close(fd);
    return answer;
}

}  // namespace kelvo::platform
