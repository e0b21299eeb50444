// Cleaning up after Ctrl-C: SIGINT, SIGTERM and SIGHUP.
//
// The signals are blocked in every thread and read by one watcher thread from a signalfd, so
// the cleanup is ordinary code rather than an async-signal handler.  On a signal the watcher
// stops further progress (a thread that reports progress then waits for the end), puts the
// terminal's settings back if a password is being read, deals with every registered temporary
// output (removed, or with --keep-broken renamed to the name it was meant for) and then dies
// of the same signal, so the caller sees how the command ended.
//
// `start` must run in the main thread before any other thread exists, so that they all
// inherit the blocked signals; `stop` ends the watcher when the command is done.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>

namespace kelvo::tool::interrupt {

void start();
void stop();

// A temporary file; on a signal it is removed, or renamed to `keep_as` when that is not empty
// (replacing an existing file only when `replace`).
std::uint64_t add_file(const std::string& path, const std::string& keep_as, bool replace);
// A temporary directory holding files of our own only; on a signal it is emptied and removed.
std::uint64_t add_directory(const std::string& path);
// The entry is done with (its file was moved into place or cleaned up normally).
void remove(std::uint64_t id);

void remember_terminal(int fd, const termios& saved);
void forget_terminal();

// Something to run first on a signal (erasing the progress bar).
void set_first_action(void (*action)());

// Called by threads that report progress: after a signal they wait here for the end.
void pause_if_stopping();

}  // namespace kelvo::tool::interrupt
