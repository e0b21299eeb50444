// Temporary outputs, exclusive renames and metadata, all relative to directory descriptors.
#include "output_files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "names.h"
#include "shown_name.h"
#include "translation.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace kelvo::tool {
namespace {

constexpr int NAME_ATTEMPTS = 100;

}  // namespace

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<Descriptor> open_output_directory(const std::string& output, std::string& error) {
    const std::string dir = directory_of(output);
    int fd;
    do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    // A directory that may be written but not listed is still a place for outputs.
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error = format(_("cannot open the directory %s: %s"), shown_name(dir), std::strerror(e));
        return std::nullopt;
    }
    return Descriptor(fd);
}

std::string temporary_name() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8];
    std::size_t got = 0;
    while (got < sizeof random) {
        ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof random) {
        // No random bytes from the system: the time and the process still differ from run to run,
        // and the exclusive create tries again on a clash.
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(now.tv_sec);
        for (unsigned char& b : random) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
    }
    std::string name = TEMPORARY_PREFIX;
    for (unsigned char b : random) name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

std::optional<TemporaryFile> make_temporary_file(int directory, const std::string& shown_directory, std::string& error) {
    int e = EEXIST;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporary_name();
        int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) return TemporaryFile{std::move(name), Descriptor(fd)};
        e = errno;
        if (e != EEXIST && e != EINTR) break;
    }
    error = format(_("cannot create a temporary file in %s: %s"), shown_name(shown_directory), std::strerror(e));
    return std::nullopt;
}

std::optional<TemporaryDirectory> make_temporary_directory(int directory, const std::string& shown_directory,
                                                           std::string& error) {
    int e = EEXIST;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string name = temporary_name();
        if (::mkdirat(directory, name.c_str(), 0700) != 0) {
            e = errno;
            if (e != EEXIST && e != EINTR) break;
            continue;
        }
        int fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Gone already: another run took the empty directory for the rest of an interrupted one.
        if (fd < 0 && errno == ENOENT) continue;
        struct stat st;
        // Whoever could put another directory under this name between the two calls cannot make
        // it ours: a directory of another owner, or one others may enter, is not used.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0077) == 0)
            return TemporaryDirectory{std::move(name), Descriptor(fd)};
        e = fd < 0 ? errno : EPERM;
        if (fd >= 0) ::close(fd);
        break;
    }
    error = format(_("cannot create a temporary directory in %s: %s"), shown_name(shown_directory), std::strerror(e));
    return std::nullopt;
}

int rename_noreplace_at(int from_directory, const std::string& from, int to_directory, const std::string& to) {
    long r = ::syscall(SYS_renameat2, from_directory, from.c_str(), to_directory, to.c_str(), RENAME_NOREPLACE);
    if (r == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A link fails when the name exists; the old name goes once the link is made.
    if (::linkat(from_directory, from.c_str(), to_directory, to.c_str(), 0) == 0) {
        ::unlinkat(from_directory, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // Neither: a look first, which leaves a moment in which another program could create `to`.
    struct stat st;
    if (::fstatat(to_directory, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(from_directory, from.c_str(), to_directory, to.c_str());
}

bool copy_metadata(const struct stat& from, int fd, const std::string& shown, std::string& error) {
    if (::fchmod(fd, from.st_mode & 0777) != 0) {
        int e = errno;
        error = format(_("cannot set the permissions of %s: %s"), shown_name(shown), std::strerror(e));
        return false;
    }
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (::futimens(fd, times) != 0) {
        int e = errno;
        error = format(_("cannot set the modification time of %s: %s"), shown_name(shown), std::strerror(e));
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

bool set_default_mode(int fd, const std::string& shown, std::string& error) {
    if (::fchmod(fd, default_file_mode()) == 0) return true;
    int e = errno;
    error = format(_("cannot set the permissions of %s: %s"), shown_name(shown), std::strerror(e));
    return false;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Unlinks every entry of the directory open at `fd`, and the directories in it with their
// files down to `depth` levels, reading it with getdents64 into a buffer on the stack.
bool remove_entries(int fd, int depth) noexcept {
    struct Dirent64 {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    bool ok = true;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return ok;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const Dirent64*>(buffer + at);
            const char* entry = buffer + at + offsetof(Dirent64, name);
            at += e->length;
            if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
            if (::unlinkat(fd, entry, 0) == 0 || errno == ENOENT) continue;
            if (errno != EISDIR || depth == 0) {
                ok = false;
                continue;
            }
            int inner = ::openat(fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                ok = false;
                continue;
            }
            if (!remove_entries(inner, depth - 1)) ok = false;
            ::close(inner);
            if (::unlinkat(fd, entry, AT_REMOVEDIR) != 0) ok = false;
        }
    }
}

}  // namespace

bool remove_private_directory(int directory, const char* name, int fd) noexcept {
    // The directory of a pack holds files, and once it has begun its commit one directory of
    // them: two levels.
    bool ok = remove_entries(fd, 1);
    if (::unlinkat(directory, name, AT_REMOVEDIR) != 0) return false;
    return ok;
}

}  // namespace kelvo::tool
