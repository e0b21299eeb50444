// Temporary outputs, exclusive renames and metadata.
#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "names.h"
#include "translation.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace kelvo::tool {

std::optional<std::string> make_temporary_file(const std::string& target, std::string& error) {
    std::string dir = directory_of(target);
    std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + "." + file_name_of(target) + ".kelvo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error = format(_("cannot create a temporary file in %s: %s"), dir, std::strerror(e));
        return std::nullopt;
    }
    ::close(fd);
    return std::string(name.data());
}

std::optional<std::string> make_temporary_directory(const std::string& path, std::string& error) {
    std::string dir = directory_of(path);
    std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + ".kelvo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        int e = errno;
        error = format(_("cannot create a temporary directory in %s: %s"), dir, std::strerror(e));
        return std::nullopt;
    }
    return std::string(name.data());
}

int rename_noreplace(const std::string& from, const std::string& to) {
    long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A link fails when the name exists; the temporary name goes once the link is made.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

bool copy_metadata(const struct stat& from, const std::string& path, std::string& error) {
    if (::chmod(path.c_str(), from.st_mode & 0777) != 0) {
        int e = errno;
        error = format(_("cannot set the permissions of %s: %s"), path, std::strerror(e));
        return false;
    }
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        int e = errno;
        error = format(_("cannot set the modification time of %s: %s"), path, std::strerror(e));
        return false;
    }
    return true;
}

namespace {
mode_t g_umask = 022;
}

void remember_umask() {
    g_umask = ::umask(0);
    ::umask(g_umask);
}

mode_t default_file_mode() { return 0666 & ~g_umask; }

bool set_default_mode(const std::string& path, std::string& error) {
    if (::chmod(path.c_str(), default_file_mode()) == 0) return true;
    int e = errno;
    error = format(_("cannot set the permissions of %s: %s"), path, std::strerror(e));
    return false;
}

void remove_directory_files(const std::string& directory) {
    DIR* d = ::opendir(directory.c_str());
    if (d == nullptr) return;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace kelvo::tool
