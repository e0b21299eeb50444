// Cleaning up after a signal: every signal whose default action ends the process.
//
// The asynchronous ones (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the
// timers' and limits' signals, the real-time signals, ...) are blocked in every thread and read
// by one watcher thread from a signalfd, so that the cleanup is ordinary code rather than an
// async-signal handler.  The ones the system sends to the thread that caused them (SIGPIPE on a
// write to a closed pipe, SIGXFSZ on a write past the file size limit) and the fault signals
// when another process sends them (SIGSEGV, SIGBUS, SIGABRT, ...) reach a handler that passes
// them on to the watcher and stops that thread; a real fault keeps its usual effect (there is
// nothing safe to do after one).  A signal the parent had set to be ignored stays ignored.
//
// On a signal the watcher stops further progress (a thread that reports progress then waits
// for the end), waits for a commit in progress to finish (its moves must not be cut in half),
// puts the terminal's settings back if a password is being read, deals with every registered
// temporary output (removed, or with --keep-broken renamed to the name it was meant for) and
// then dies of the same signal with its default action, so the caller sees how the command
// ended.  What it does touches no allocator and no lock it cannot give up on, since a thread it
// stopped may hold one.
//
// `start` must run in the main thread before any other thread exists, so that they all
// inherit the blocked signals; `stop` ends the watcher when the command is done.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <termios.h>

namespace kelvo::tool::interrupt {

// False (errno set) when the watcher cannot be started: the command must not run then, since
// a signal could leave its temporary outputs behind.
bool start();
void stop();

// Holds the registry of temporary outputs while one is made and registered, so that a signal's
// cleanup sees either the output and its entry or neither.  Once the command is stopping, the
// constructor waits for the end instead.
class Registration {
public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // A temporary file `name` in the directory open at `directory`, open at `fd`: on a signal it
    // is removed, or given the usual permissions and renamed to `keep_as` in the same directory
    // when that is not empty (replacing an existing file only with `replace`), and `kept_note`
    // or `left_note` is printed.
    // Each returns the entry's number, or 0 when there was no memory to note it (then the
    // caller must take back what it made, since a signal would leave it behind).
    std::uint64_t add_file(int directory, const std::string& name, int fd, const std::string& keep_as, bool replace,
                           const std::string& kept_note, const std::string& left_note) noexcept;
    // A private temporary directory `name` in `directory`, open at `fd`, holding files of our own
    // only: on a signal it is emptied and removed.
    std::uint64_t add_directory(int directory, const std::string& name, int fd) noexcept;
};

// The entry is done with (its output was moved into place, cleaned up, or is to be kept).  The
// descriptors it names may be closed afterwards, not before.
void remove(std::uint64_t id) noexcept;

// The steps of a commit that must not be cut in half: a signal that arrives meanwhile takes
// effect when the section ends, and SIGPIPE and SIGXFSZ are held back in this thread meanwhile.
// Once the command is stopping, the constructor waits for the end instead.
class Deferral {
public:
    Deferral();
    ~Deferral();
    Deferral(const Deferral&) = delete;
    Deferral& operator=(const Deferral&) = delete;

private:
    sigset_t before_;
};

void remember_terminal(int fd, const termios& saved);
void forget_terminal();

// Something to run first on a signal (erasing the progress bar); it must not allocate.
void set_first_action(void (*action)());

// Called by threads that report progress: after a signal they wait here for the end.
void pause_if_stopping();

}  // namespace kelvo::tool::interrupt
