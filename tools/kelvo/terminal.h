// The controlling terminal (/dev/tty), for the questions the command asks a person.
//
// Passwords and the answers to disk prompts are read from the terminal, never from standard
// input, which may carry an archive; without a terminal nothing is asked.  Reading without
// echo switches ECHO off for the one line and back on afterwards; the interrupt handler knows
// the saved settings, so Ctrl-C at the prompt leaves the terminal as it was.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::tool {

class Terminal {
public:
    // The terminal, or nullptr when the process has none.
    static std::unique_ptr<Terminal> open();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool write(std::string_view text);
    // Shows `prompt` and reads one line, without its newline; nothing at the end of input or on
    // a failure.  Without echo, echo is off before the prompt appears, so nothing typed in
    // answer to it is ever shown.
    std::optional<std::string> read_line(std::string_view prompt, bool echo);

private:
    explicit Terminal(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kelvo::tool
