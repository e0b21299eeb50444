// Runs a command as a child process and measures it: wall time, exit status, peak memory.
//
// The child is started with fork and exec, with no shell between, and its peak resident set is
// that of the exec'd command alone (see command_runs.cpp for why wait4's figure is not).
// Standard input and output can be redirected to files, as `gzip -c` needs.
#pragma once

#include <string>
#include <vector>

namespace kelvo::bench {

struct CommandResult {
    bool started = false;
    int exit_status = -1;      // the exit code; -1 when the child did not exit normally
    double seconds = 0.0;      // wall time from fork to wait
    long peak_rss_kib = 0;     // peak resident set of the command, KiB
    bool rss_of_command_alone = false;  // false: wait4's ru_maxrss, which counts the fork too
    // CPU time in user mode and in the kernel (wait4's figures).  The kernel splits a process's
    // CPU time between the two by sampling on its clock tick (4 ms at 250 Hz), so for a command
    // of a few milliseconds only the mean over many runs means anything: best_of_runs gives it.
    double user_seconds = 0.0;
    double system_seconds = 0.0;
};

// `stdin_path` / `stdout_path`: empty leaves the stream as it is (stdout goes to /dev/null).
CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_path = {},
                          const std::string& stdout_path = {});

// The best of `runs` runs: the shortest time, the largest peak memory, and the mean user and
// kernel time of all runs; stops at the first failing run (exit status other than 0) and
// returns it.  `before_each`, when given, runs before every run (to remove the output of the
// previous one, so that no run pays for freeing it).
CommandResult best_of_runs(int runs, const std::vector<std::string>& argv, const std::string& stdin_path = {},
                           const std::string& stdout_path = {}, void (*before_each)(const std::string&) = nullptr,
                           const std::string& before_each_path = {});

}  // namespace kelvo::bench
