// Standard error: the command's messages and its progress bar, from any thread.
//
// Messages are whole lines written under one lock, so lines of jobs running in parallel never
// mix; the progress bar is erased before a message and drawn again at the next report.  The
// bar is shown only when standard error is a terminal and -q was not given, fitted to the
// terminal's width (and redrawn when it changes), and redrawn six times a second at most,
// however often the library reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kelvo::tool {

class Console {
public:
    static Console& instance();

    void configure(bool quiet, bool verbose);
    bool quiet() const { return quiet_; }
    bool verbose() const { return verbose_; }

    // "kelvo: TEXT" on a line of its own, always (errors).
    void error(const std::string& text);
    // The same, unless -q.
    void note(const std::string& text);

    // Progress over all the files of the run: `total` bytes in `files` files.
    void start_progress(const std::string& label, std::uint64_t total, unsigned files);
    void add_progress(std::uint64_t bytes);
    // The total, once it is known (unpacking from standard input learns it from the header).
    void set_total(std::uint64_t total);
    void file_finished();
    void end_progress();
    // Erases the bar (before a prompt on the terminal); the next report draws it again.
    void erase_progress();

private:
    Console() = default;
    void write_line(const std::string& line);
    void erase_locked();
    void draw_locked();

    std::mutex mutex_;
    bool quiet_ = false;
    bool verbose_ = false;
    bool bar_enabled_ = false;
    bool bar_drawn_ = false;
    std::string label_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    unsigned files_ = 0;
    unsigned files_done_ = 0;
    std::size_t width_ = 80;  // the terminal's columns
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace kelvo::tool
