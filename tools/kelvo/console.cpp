// Messages and the progress bar on standard error.
//
// The bar is laid out for the terminal's width, asked of the terminal (TIOCGWINSZ) when the bar
// starts and again after each SIGWINCH, whose handler only raises a flag: the next report then
// draws at once in the new width, however soon after the last one it comes.
#include "console.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "interrupt.h"
#include "progress_line.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

// Six redraws a second at most: enough to look alive, too few to cost anything.
constexpr auto kRedrawInterval = std::chrono::milliseconds(167);
constexpr const char* kEraseLine = "\r\033[K";
constexpr std::size_t kDefaultWidth = 80;

std::atomic<bool> g_resized{false};

void on_resize(int) { g_resized = true; }

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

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
    if (bar_enabled_) {
        struct sigaction action {};
        action.sa_handler = on_resize;
        action.sa_flags = SA_RESTART;  // a read at a prompt goes on
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGWINCH, &action, nullptr);
        width_ = terminal_width();
    }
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
    const bool resized = g_resized.exchange(false);
    if (resized) width_ = terminal_width();
    if (!resized && bar_drawn_ && now - last_draw_ < kRedrawInterval) return;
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
    Progress p;
    p.label = files_ > 1 ? format(plural("%s/%s file", "%s/%s files", files_), std::to_string(files_done_),
                                  std::to_string(files_))
                         : label_;
    p.done = done_;
    p.total = total_;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    write_all(kEraseLine + progress_line(p, width_));
    bar_drawn_ = true;
    g_bar_on_screen = true;
}

}  // namespace kelvo::tool
