// The exit statuses of the kelvo command.
//
// A failure of the library gives its result code negated (1 to 14), so that a script can tell
// a wrong password (12) from a damaged archive (6) without parsing messages; the command's
// own refusals and failures have statuses of their own above that range.  Death by SIGINT,
// SIGTERM or SIGHUP is reported by dying of that signal after cleaning up (the shell then
// shows 128 + the signal's number), as other tools do.
#pragma once

namespace kelvo::tool {

inline constexpr int EXIT_OK = 0;
// 1 to 14: the library's result code, negated.
// Refused to protect data: an output exists (without -f), an output would replace an input, or
// the archive name cannot carry volumes.  Nothing was written.
inline constexpr int EXIT_REFUSED = 15;
// A file or terminal operation of the command itself failed: a temporary file, renaming the
// result into place, the password file, no terminal to ask on, writing standard output.
inline constexpr int EXIT_TOOL_FAILURE = 16;
// The command line is wrong (unknown option, missing argument, bad size, a directory where a
// file is expected).
inline constexpr int EXIT_USAGE = 64;

// The exit status of a library result code (0 for success).
inline int exit_status_of(int result_code) { return result_code > 0 ? EXIT_OK : -result_code; }

}  // namespace kelvo::tool
