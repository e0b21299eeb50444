// Messages and the progress bar on standard error.
#include "console.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "interrupt.h"
#include "numbers.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr const char* kEraseLine = "\r\033[K";
constexpr std::size_t kLongestLabel = 32;

// Whether the bar is on the screen, for the interrupt watcher, which erases it without the
// console's lock (a thread may hold that lock while it waits at the end).
std::atomic<bool> g_bar_on_screen{false};

void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void erase_on_interrupt() {
    if (g_bar_on_screen) write_all(kEraseLine);
}

}  // namespace

Console& Console::instance() {
    static Console* console = new Console;
    return *console;
}

void Console::configure(bool quiet, bool verbose) {
    std::lock_guard<std::mutex> lock(mutex_);
    quiet_ = quiet;
    verbose_ = verbose;
    bar_enabled_ = !quiet && ::isatty(2) == 1;
    interrupt::set_first_action(&erase_on_interrupt);
}

void Console::write_line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
    write_all("kelvo: " + line + "\n");
}

void Console::error(const std::string& text) { write_line(text); }

void Console::note(const std::string& text) {
    if (!quiet_) write_line(text);
}

void Console::start_progress(const std::string& label, std::uint64_t total, unsigned files) {
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = label;
    total_ = total;
    done_ = 0;
    files_ = files;
    files_done_ = 0;
    started_ = std::chrono::steady_clock::now();
    last_draw_ = {};
}

void Console::add_progress(std::uint64_t bytes) {
    interrupt::pause_if_stopping();
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    if (!bar_enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (bar_drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    draw_locked();
}

void Console::set_total(std::uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total != 0) total_ = total;
}

void Console::file_finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_done_;
}

void Console::end_progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
}

void Console::erase_progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked();
}

void Console::erase_locked() {
    if (!bar_drawn_) return;
    write_all(kEraseLine);
    bar_drawn_ = false;
    g_bar_on_screen = false;
}

void Console::draw_locked() {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string line = kEraseLine;
    line += "kelvo: ";
    if (files_ > 1) {
        line += format(_("%s/%s files"), std::to_string(files_done_), std::to_string(files_));
    } else if (label_.size() > kLongestLabel) {
        // The end of a long name says most; the bar stays on one line.
        line += "..." + label_.substr(label_.size() - (kLongestLabel - 3));
    } else {
        line += label_;
    }
    char buffer[96];
    if (total_ > 0) {
        double percent = 100.0 * static_cast<double>(done_) / static_cast<double>(total_);
        if (percent > 100) percent = 100;
        std::snprintf(buffer, sizeof buffer, "  %3.0f%%", percent);
        line += buffer;
        line += "  " + human_bytes(done_) + " / " + human_bytes(total_);
    } else {
        line += "  " + human_bytes(done_);
    }
    if (seconds > 0.05) {
        line += "  " + human_bytes(static_cast<std::uint64_t>(static_cast<double>(done_) / seconds)) + "/s";
    }
    write_all(line);
    bar_drawn_ = true;
    g_bar_on_screen = true;
}

}  // namespace kelvo::tool
