// Archive and target names, and file identity.
#include "names.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "shown_name.h"
#include "translation.h"

namespace kelvo::tool {

// Derives names by splitting and joining path strings, and asks the file system only where
// existence or identity matters. directory_of and file_name_of cut a path at the same last slash,
// and absolute_path puts the two parts together again once the directory is resolved. same_file
// compares inodes first and falls back to absolute_path only when neither path can be reached. No
// state is kept between calls.
std::string default_archive_name(const std::string& source) { return source + ARCHIVE_SUFFIX; }

std::optional<std::string> default_target_name(const std::string& archive) {
    const std::string suffix = ARCHIVE_SUFFIX;
    // The size test comes first so that the subtraction cannot wrap, and it leaves at least one
    // character for target.back() below.
    if (archive.size() <= suffix.size() || archive.compare(archive.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string target = archive.substr(0, archive.size() - suffix.size());
    if (target.back() == '/') return std::nullopt;  // "dir/.kel" names no file
    return target;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Cutting "/a" at slash 0 would leave an empty string instead of the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path that ends in '/' gives an empty name, which archive_name_problem refuses.
std::string file_name_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> archive_name_problem(const std::string& archive) {
    std::string name = file_name_of(archive);
    std::size_t dot = name.find_last_of('.');
    if (name.empty() || dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return std::string(_("the archive's file name needs an extension, such as .kel, since its further volumes are "
                             "named by replacing it (.001, .002, ...)"));
    std::string extension = name.substr(dot + 1);
    // Exactly three digits are refused: "a.001" fails, while "a.01" and "a.0001" pass. The casts
    // are needed because isdigit is undefined for negative char values.
    if (extension.size() == 3 && std::isdigit(static_cast<unsigned char>(extension[0])) &&
        std::isdigit(static_cast<unsigned char>(extension[1])) && std::isdigit(static_cast<unsigned char>(extension[2])))
        return format(_("the archive's extension .%s is the name of one of its own further volumes"), shown_name(extension));
    if (archive.size() >= 4000) return std::string(_("the archive's path is too long"));
    return std::nullopt;
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

bool directory_exists(const std::string& directory, std::string& error) {
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0) {
        // Saved at once, since the calls that build the message may change errno.
        int e = errno;
        error = format(_("%s: %s"), directory, std::strerror(e));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = format(_("%s: is not a directory"), directory);
        return false;
    }
    return true;
}

std::string absolute_path(const std::string& path) {
    std::string dir = directory_of(path);
    std::string name = file_name_of(path);
    char resolved[PATH_MAX];
    // Only the directory is resolved, so the file itself need not exist; a symbolic link in the
    // last component stays as it is.
    if (::realpath(dir.c_str(), resolved) != nullptr) {
        std::string out = resolved;
        // The root already ends in '/', and a second one would make equal paths compare unequal.
        if (out != "/") out += '/';
        return out + name;
    }
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its target count as one file, as do two hard
    // links.
    bool ea = ::stat(a.c_str(), &sa) == 0;
    bool eb = ::stat(b.c_str(), &sb) == 0;
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb) return false;
    return absolute_path(a) == absolute_path(b);
}

}  // namespace kelvo::tool
