// /dev/tty: writing, and reading a line with or without echo.
#include "terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "interrupt.h"

namespace kelvo::tool {

// Opens /dev/tty, writes text to it in full and reads single lines from it. The Terminal owns the
// descriptor and closes it when destroyed. For a hidden line, read_line shares the saved settings
// with the interrupt code for as long as echo is off.
std::unique_ptr<Terminal> Terminal::open() {
    int fd;
    do fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() { ::close(fd_); }

bool Terminal::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> Terminal::read_line(std::string_view prompt, bool echo) {
    termios saved{};
    bool restore = false;
    if (!echo && ::tcgetattr(fd_, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        // ECHONL still echoes the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        // Handed over before echo goes off, so that a signal between the two calls finds the
        // settings to restore.
        interrupt::remember_terminal(fd_, saved);
        restore = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        if (!restore) interrupt::forget_terminal();
    }
    write(prompt);
    std::string line;
    bool ended = false;
    for (;;) {
        char c;
        // One byte at a time, so nothing beyond the newline is taken from a later question.
        ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    if (restore) {
        ::tcsetattr(fd_, TCSAFLUSH, &saved);
        interrupt::forget_terminal();
    }
    // Input that ends after some characters still gives them as a line; only an empty one gives
    // nothing.
    if (ended && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace kelvo::tool
