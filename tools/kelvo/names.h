// The names the command derives and the checks that keep it from writing over its inputs.
//
// An archive is named after its source with ".kel" appended; a target after its archive with
// ".kel" taken off.  Further volumes are named after volume 0 by replacing the part from its
// last dot, so the archive's own file name must have an extension, and one that cannot be
// mistaken for a volume number (".001").  Two names are the same file when they reach the
// same inode, or, when neither exists yet, when they are the same path once made absolute.
#pragma once

#include <optional>
#include <string>

namespace kelvo::tool {

inline constexpr const char* ARCHIVE_SUFFIX = ".kel";

std::string default_archive_name(const std::string& source);

// The archive name without ".kel"; nothing when it does not end in ".kel" (or is only that).
std::optional<std::string> default_target_name(const std::string& archive);

// Why `archive` cannot name the volume 0 of a new archive, or nothing when it can.
std::optional<std::string> archive_name_problem(const std::string& archive);

// True when the two paths name the same file (see above).
bool same_file(const std::string& a, const std::string& b);

// The directory part of a path ("." when there is none) and the last component.
std::string directory_of(const std::string& path);
std::string file_name_of(const std::string& path);

// `name` in the directory `directory` (-C).
std::string join_path(const std::string& directory, const std::string& name);

// True when `directory` is one; otherwise false with the reason in `error`.
bool directory_exists(const std::string& directory, std::string& error);

// The absolute form of a path, its directory resolved when that exists.
std::string absolute_path(const std::string& path);

}  // namespace kelvo::tool
