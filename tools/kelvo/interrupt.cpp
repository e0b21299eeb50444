// The signal watcher and the registry of temporary outputs.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "output_files.h"

namespace kelvo::tool::interrupt {
namespace {

struct Entry {
    std::uint64_t id;
    bool directory;
    int directory_fd;  // where the entry's name is
    std::string name;
    int fd;            // the temporary file or directory itself
    std::string keep_as;
    bool replace;
    std::string kept_note;
    std::string left_note;
};

struct State {
    std::timed_mutex mutex;  // the entries and the terminal
    std::vector<Entry> entries;
    std::uint64_t next_id = 1;
    bool terminal_saved = false;
    int terminal_fd = -1;
    termios terminal{};
    std::shared_mutex sections;  // shared by each commit, taken whole by the watcher
    std::atomic<void (*)()> first_action{nullptr};
    std::atomic<bool> stopping{false};
    // Started with pthread_create rather than std::thread, whose state the new thread frees when
    // it ends: that first free in a thread gives it an allocator arena of its own (a mapping of
    // 128 MiB reserved, trimmed, its first pages touched), at the end of every run.
    pthread_t watcher{};
    bool watching = false;
    int signal_fd = -1;
    int wake_read = -1;
};

// Set before any handler is installed, read by the handlers.
std::atomic<int> g_wake_write{-1};
pthread_t g_watcher_thread{};
struct sigaction g_previous[NSIG];
bool g_handled[NSIG];

// Made on first use and never destroyed: the watcher may still use it while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

// Signals whose default action ends the process, apart from SIGKILL and SIGSTOP.  Those the
// system directs at one thread, and the faults, go to the handler; the rest to the signalfd.
constexpr int kThreadSignals[] = {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
constexpr int kProcessSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                                   SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
                                   SIGSTKFLT,
#endif
#ifdef SIGPWR
                                   SIGPWR,
#endif
};

bool is_fault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

bool ignored_from_the_start(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kProcessSignals)
        if (!ignored_from_the_start(sig)) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (!ignored_from_the_start(sig)) sigaddset(&set, sig);
    return set;
}

sigset_t thread_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kThreadSignals) sigaddset(&set, sig);
    return set;
}

sigset_t held_in_a_commit() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    return set;
}

void on_thread_signal(int sig, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    const bool fault = info != nullptr && info->si_code > 0 && is_fault(sig);
    const int wake = g_wake_write.load();
    if (fault || wake < 0 || pthread_equal(pthread_self(), g_watcher_thread)) {
        // The usual effect: a fault is taken again on return, anything else is raised again
        // (it is delivered once this handler returns).
        ::sigaction(sig, &g_previous[sig], nullptr);
        if (!fault) ::raise(sig);
        errno = saved_errno;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(wake, &byte, 1);
    for (;;) ::pause();  // the watcher ends the process
}

void say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The library may still be creating a volume in the directory while it is emptied: a few
// rounds see to that.
void remove_directory(const Entry& e) {
    for (int round = 0; round < 100; ++round) {
        if (remove_private_directory(e.directory_fd, e.name.c_str(), e.fd) || errno == ENOENT) return;
        ::usleep(2000);
    }
}

void clean_up(State& s) {
    if (s.terminal_saved) ::tcsetattr(s.terminal_fd, TCSAFLUSH, &s.terminal);
    for (const Entry& e : s.entries) {
        if (e.directory) {
            remove_directory(e);
        } else if (!e.keep_as.empty()) {
            // Its 0600 was for its time under a temporary name.
            ::fchmod(e.fd, default_file_mode());
            int r = e.replace ? ::renameat(e.directory_fd, e.name.c_str(), e.directory_fd, e.keep_as.c_str())
                              : rename_noreplace_at(e.directory_fd, e.name, e.directory_fd, e.keep_as);
            say(r == 0 ? e.kept_note : e.left_note);
        } else {
            ::unlinkat(e.directory_fd, e.name.c_str(), 0);
        }
    }
}

[[noreturn]] void die_of(int sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void* watch(void*) {
    State& s = state();
    // The signals that go to the handler are blocked here from the start (see start): one sent
    // to the process must reach a thread that can pass it on (this one would take the handler's
    // way of last resort), and one caused by this thread's own writes (a closed standard error)
    // must not end it before the cleanup.
    int sig = 0;
    while (sig == 0) {
        pollfd fds[2] = {{s.signal_fd, POLLIN, 0}, {s.wake_read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (fds[1].revents != 0) {
            unsigned char byte = 0;
            if (::read(s.wake_read, &byte, 1) != 1 || byte == 0) return nullptr;  // the command is done
            sig = byte;
        } else {
            signalfd_siginfo info;
            if (::read(s.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                sig = static_cast<int>(info.ssi_signo);
        }
    }
    s.stopping = true;
    if (auto first = s.first_action.load()) first();
    // A commit in progress finishes first; none starts afterwards.
    s.sections.lock();
    // A thread stopped by a signal might hold the registry: then there is nothing safe to clean.
    if (s.mutex.try_lock_for(std::chrono::seconds(2))) clean_up(s);
    die_of(sig);
}

void install_thread_handlers() {
    for (int sig : kThreadSignals) {
        if (ignored_from_the_start(sig)) continue;
        struct sigaction action {};
        action.sa_sigaction = &on_thread_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(sig, &action, &g_previous[sig]) == 0) g_handled[sig] = true;
    }
}

void wait_for_the_end() {
    for (;;) ::pause();
}

}  // namespace

bool start() {
    State* made = nullptr;
    try {
        made = &state();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    State& s = *made;
    sigset_t set = watched_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int wake[2] = {-1, -1};
    s.signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (s.signal_fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        int e = errno;
        if (s.signal_fd >= 0) ::close(s.signal_fd);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        errno = e;
        return false;
    }
    s.wake_read = wake[0];
    // The watcher is born with the handler's signals blocked (a new thread takes its creator's
    // mask): one that came before it had run a line would otherwise find it open to them.
    sigset_t handled = thread_signals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &handled, &before);
    if (int e = ::pthread_create(&s.watcher, nullptr, watch, nullptr); e != 0) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::close(wake[0]);
        ::close(wake[1]);
        ::close(s.signal_fd);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        errno = e;
        return false;
    }
    s.watching = true;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    g_watcher_thread = s.watcher;
    g_wake_write = wake[1];
    install_thread_handlers();
    return true;
}

void stop() {
    State& s = state();
    if (!s.watching) return;
    for (int sig = 1; sig < NSIG; ++sig)
        if (g_handled[sig]) ::sigaction(sig, &g_previous[sig], nullptr);
    const int wake = g_wake_write.exchange(-1);
    const unsigned char done = 0;
    [[maybe_unused]] ssize_t n = ::write(wake, &done, 1);
    ::pthread_join(s.watcher, nullptr);
    s.watching = false;
    ::close(wake);
    ::close(s.wake_read);
    ::close(s.signal_fd);
}

Registration::Registration() {
    State& s = state();
    s.mutex.lock();
    if (s.stopping) {
        s.mutex.unlock();
        wait_for_the_end();
    }
}

Registration::~Registration() { state().mutex.unlock(); }

std::uint64_t Registration::add_file(int directory, const std::string& name, int fd, const std::string& keep_as,
                                     bool replace, const std::string& kept_note, const std::string& left_note) noexcept {
    State& s = state();
    try {
        s.entries.push_back({s.next_id, false, directory, name, fd, keep_as, replace, kept_note, left_note});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return s.next_id++;
}

std::uint64_t Registration::add_directory(int directory, const std::string& name, int fd) noexcept {
    State& s = state();
    try {
        s.entries.push_back({s.next_id, true, directory, name, fd, {}, false, {}, {}});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return s.next_id++;
}

void remove(std::uint64_t id) noexcept {
    if (id == 0) return;
    State& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
        if (it->id == id) {
            s.entries.erase(it);
            return;
        }
}

Deferral::Deferral() {
    State& s = state();
    sigset_t held = held_in_a_commit();
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    s.sections.lock_shared();
    if (s.stopping) {
        s.sections.unlock_shared();
        wait_for_the_end();
    }
}

Deferral::~Deferral() {
    state().sections.unlock_shared();
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void remember_terminal(int fd, const termios& saved) {
    State& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    s.terminal_fd = fd;
    s.terminal = saved;
    s.terminal_saved = true;
}

void forget_terminal() {
    State& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    s.terminal_saved = false;
}

void set_first_action(void (*action)()) { state().first_action = action; }

void pause_if_stopping() {
    if (!state().stopping) return;
    wait_for_the_end();
}

}  // namespace kelvo::tool::interrupt
