// The signal watcher and the registry of temporary outputs.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output_files.h"
#include "translation.h"

namespace kelvo::tool::interrupt {
namespace {

struct Entry {
    std::uint64_t id;
    bool directory;
    std::string path;
    std::string keep_as;
    bool replace;
};

struct State {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::uint64_t next_id = 1;
    bool terminal_saved = false;
    int terminal_fd = -1;
    termios terminal{};
    std::atomic<void (*)()> first_action{nullptr};
    std::atomic<bool> stopping{false};
    std::thread watcher;
    int signal_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
};

State& state() {
    // Never destroyed: the watcher may still use it while the process exits.
    static State* s = new State;
    return *s;
}

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The engine may still be creating a volume in the directory while it is emptied; a few
// rounds see to that.
void remove_directory(const std::string& path) {
    for (int round = 0; round < 100; ++round) {
        remove_directory_files(path);
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return;
        ::usleep(2000);
    }
}

void watch() {
    State& s = state();
    int sig = 0;
    for (;;) {
        pollfd fds[2] = {{s.signal_fd, POLLIN, 0}, {s.wake_read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;  // the command is done
        signalfd_siginfo info;
        if (::read(s.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            sig = static_cast<int>(info.ssi_signo);
            break;
        }
    }
    s.stopping = true;
    if (auto first = s.first_action.load()) first();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.terminal_saved) ::tcsetattr(s.terminal_fd, TCSAFLUSH, &s.terminal);
        for (const Entry& e : s.entries) {
            if (e.directory) {
                remove_directory(e.path);
            } else if (!e.keep_as.empty()) {
                ::chmod(e.path.c_str(), default_file_mode());
                int r = e.replace ? ::rename(e.path.c_str(), e.keep_as.c_str()) : rename_noreplace(e.path, e.keep_as);
                say("kelvo: " + format(_("interrupted; the incomplete output is kept as %s"), r == 0 ? e.keep_as : e.path) +
                    "\n");
            } else {
                ::unlink(e.path.c_str());
            }
        }
    }
    // Die of the signal itself.
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void start() {
    State& s = state();
    sigset_t set = watched_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    s.signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    int wake[2];
    if (s.signal_fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        // Without a watcher the signals keep their usual effect.
        if (s.signal_fd >= 0) ::close(s.signal_fd);
        s.signal_fd = -1;
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    s.wake_read = wake[0];
    s.wake_write = wake[1];
    s.watcher = std::thread(watch);
}

void stop() {
    State& s = state();
    if (!s.watcher.joinable()) return;
    [[maybe_unused]] ssize_t n = ::write(s.wake_write, "x", 1);
    s.watcher.join();
    ::close(s.wake_write);
    ::close(s.wake_read);
    ::close(s.signal_fd);
}

std::uint64_t add_file(const std::string& path, const std::string& keep_as, bool replace) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::uint64_t id = s.next_id++;
    s.entries.push_back({id, false, path, keep_as, replace});
    return id;
}

std::uint64_t add_directory(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::uint64_t id = s.next_id++;
    s.entries.push_back({id, true, path, {}, false});
    return id;
}

void remove(std::uint64_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
        if (it->id == id) {
            s.entries.erase(it);
            return;
        }
}

void remember_terminal(int fd, const termios& saved) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.terminal_fd = fd;
    s.terminal = saved;
    s.terminal_saved = true;
}

void forget_terminal() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.terminal_saved = false;
}

void set_first_action(void (*action)()) { state().first_action = action; }

void pause_if_stopping() {
    if (!state().stopping) return;
    for (;;) ::pause();
}

}  // namespace kelvo::tool::interrupt
