// Child processes for the file-to-file measurements: fork, exec, wait4, and the peak memory of
// the command alone.
//
// wait4's ru_maxrss is not the command's own figure when the parent is large: the kernel keeps
// the high-water mark of the forked copy of the parent until the exec, so every child of the
// benchmark (which holds the corpus in memory) would report at least the benchmark's size.  The
// child therefore asks to be traced and is stopped at its exit, while its address space still
// exists; its VmHWM (the peak resident set of the exec'd program only) is read from /proc then.
// When tracing is refused, ru_maxrss is reported instead and flagged.
#include "command_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kelvo::bench {
namespace {

long read_vm_hwm_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_path,
                          const std::string& stdout_path) {
    CommandResult result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int in = stdin_path.empty() ? -1 : open(stdin_path.c_str(), O_RDONLY);
        int out = open(stdout_path.empty() ? "/dev/null" : stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if ((!stdin_path.empty() && in < 0) || out < 0) _exit(126);
        if (in >= 0) dup2(in, 0);
        dup2(out, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);  // refused: the parent sees no stop at exec
        execvp(args[0], args.data());
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    long hwm = -1;
    bool traced = false;
    for (;;) {
        if (wait4(pid, &status, 0, &usage) != pid) return result;
        if (!WIFSTOPPED(status)) break;
        int sig = WSTOPSIG(status);
        int event = status >> 16;
        int deliver = 0;
        if (sig == SIGTRAP && event == 0 && !traced) {
            // The stop at exec: from here on, stop once more at the exit.
            traced = true;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
        } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT) {
            hwm = read_vm_hwm_kib(pid);
        } else {
            deliver = sig;  // a signal meant for the command
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    auto stop = std::chrono::steady_clock::now();
    result.started = true;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds = std::chrono::duration<double>(stop - start).count();
    result.peak_rss_kib = hwm >= 0 ? hwm : usage.ru_maxrss;
    result.rss_of_command_alone = hwm >= 0;
    result.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    result.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return result;
}

CommandResult best_of_runs(int runs, const std::vector<std::string>& argv, const std::string& stdin_path,
                           const std::string& stdout_path, void (*before_each)(const std::string&),
                           const std::string& before_each_path) {
    CommandResult best;
    double user = 0, system = 0;
    const int n = std::max(runs, 1);
    for (int i = 0; i < n; ++i) {
        if (before_each != nullptr) before_each(before_each_path);
        CommandResult r = run_command(argv, stdin_path, stdout_path);
        if (!r.started || r.exit_status != 0) return r;
        user += r.user_seconds;
        system += r.system_seconds;
        long rss = i == 0 ? r.peak_rss_kib : std::max(best.peak_rss_kib, r.peak_rss_kib);
        if (i == 0 || r.seconds < best.seconds) best = r;
        best.peak_rss_kib = rss;
    }
    best.user_seconds = user / n;
    best.system_seconds = system / n;
    return best;
}

}  // namespace kelvo::bench
