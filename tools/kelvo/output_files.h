// Outputs that never replace anything by accident.
//
// Results are written under a temporary name beside their final one (a file made by mkstemp,
// or a directory made by mkdtemp for the volumes of an archive) and renamed into place only
// once they are complete, so that a failure or an interruption leaves an existing file of the
// final name as it was.  Without -f the rename refuses to replace (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it), which closes the gap
// between looking for an existing file and creating one.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

namespace kelvo::tool {

// A new empty file (mode 0600) beside `target`, named after it; nothing with `error` set.
std::optional<std::string> make_temporary_file(const std::string& target, std::string& error);

// A new directory (mode 0700) beside `path`; nothing with `error` set.
std::optional<std::string> make_temporary_directory(const std::string& path, std::string& error);

// rename(2) that fails with EEXIST rather than replace `to`; 0 or -1 with errno.
int rename_noreplace(const std::string& from, const std::string& to);

// Gives `path` the permission bits and modification time of `from`.
bool copy_metadata(const struct stat& from, const std::string& path, std::string& error);

// Reads the process's umask; called once at the start, before any thread creates a file
// (reading it means setting it for a moment).
void remember_umask();

// The mode of an output that has no file to take its mode from (data from standard input, a
// kept incomplete output): 0666 less the umask, as any program's new file gets.
mode_t default_file_mode();

// Gives `path` default_file_mode(); false with `error` set when that fails.
bool set_default_mode(const std::string& path, std::string& error);

// Unlinks every entry of a flat directory (the directory stays).
void remove_directory_files(const std::string& directory);

}  // namespace kelvo::tool
