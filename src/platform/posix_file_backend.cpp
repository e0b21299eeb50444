// The POSIX file backend.
//
// Reads loop over short reads and retry on EINTR, so that a read returns fewer bytes than asked
// only at the end of the file, as the engine relies on; writes likewise loop until everything
// is written or an error occurs.  Created files are normal files with the permissions the umask
// leaves; creating an existing file empties it, unless it is one of the operation's inputs.
// Opening a directory fails as it does on Windows (POSIX would hand out a descriptor whose
// reads all fail), so that a directory given as a source or an archive is reported as a file
// that cannot be opened, and a volume that is a directory is asked for again.
#include "platform/posix_file_backend.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::platform {
namespace {

int open_retrying(const char* path, int flags, mode_t permissions = 0) {
    int fd;
    do fd = ::open(path, flags, permissions); while (fd < 0 && errno == EINTR);
    return fd;
}

bool clear_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Gives back a descriptor the backend will not hand out, leaving `reason` in errno for the
// caller's report (the close itself must not replace it).
HFILE refuse(int fd, int reason) {
    ::close(fd);
    errno = reason;
    return HFILE_ERROR;
}

// Why a file cannot serve as an input: a directory, or (for volumes) not a regular file.
int unusable_input_reason(const struct stat& st, bool any_file) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!any_file && !S_ISREG(st.st_mode)) return EINVAL;
    return 0;
}

// The source of a pack is opened denying writers; it alone may be something other than a
// regular file.
bool may_be_any_file(std::uint16_t mode) { return (mode & 0x0070) == OF_SHARE_DENY_WRITE; }

}  // namespace

bool PosixFileBackend::hold(int fd, const Identity& file) {
    try {
        held_.push_back({fd, file});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool PosixFileBackend::reaches_an_input(const Identity& file) const {
    if (later_inputs_incomplete_) return true;
    for (const Held& h : held_)
        if (h.file == file) return true;
    return std::find(later_inputs_.begin(), later_inputs_.end(), file) != later_inputs_.end();
}

HFILE PosixFileBackend::open(const char* path, std::uint16_t mode) {
    if (path == nullptr) {
        errno = EFAULT;
        return HFILE_ERROR;
    }
    const bool any_file = may_be_any_file(mode);
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode & 0x0003) {
        case OF_WRITE: flags |= O_WRONLY; break;
        case OF_READWRITE: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    if (!any_file) flags |= O_NONBLOCK;
    int fd = open_retrying(path, flags);
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    if (int reason = unusable_input_reason(st, any_file); reason != 0) return refuse(fd, reason);
    if (!any_file && !clear_nonblocking(fd)) return refuse(fd, errno);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hold(fd, {st.st_dev, st.st_ino})) return refuse(fd, ENOMEM);
    return fd;
}

HFILE PosixFileBackend::create(const char* path, std::uint16_t /*attribute*/) {
    if (path == nullptr) {
        errno = EFAULT;
        return HFILE_ERROR;
    }
    // Opened without truncation: nothing is emptied before the file is known to be none of the
    // operation's inputs.
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    std::lock_guard<std::mutex> lock(mutex_);
    const Identity file{st.st_dev, st.st_ino};
    // The file is in use by this very operation, as a sharing violation would say on Windows.
    if (reaches_an_input(file)) return refuse(fd, EBUSY);
    // A pipe or a device has nothing to empty.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return refuse(fd, errno);
    if (!clear_nonblocking(fd)) return refuse(fd, errno);
    if (!hold(fd, file)) return refuse(fd, ENOMEM);
    return fd;
}

HFILE PosixFileBackend::create_new(const char* path, std::uint16_t /*attribute*/) {
    if (path == nullptr) {
        errno = EFAULT;
        return HFILE_ERROR;
    }
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    int reason = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (reason == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hold(fd, {st.st_dev, st.st_ino})) reason = ENOMEM;
    }
    if (reason != 0) {
        ::unlink(path);  // new and empty: ours to take back
        return refuse(fd, reason);
    }
    return fd;
}

std::int32_t PosixFileBackend::read(HFILE handle, void* destination, std::uint32_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(handle, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HFILE_ERROR;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t PosixFileBackend::write(HFILE handle, const void* source, std::uint32_t count) {
    const auto* in = static_cast<const unsigned char*>(source);
    std::uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(handle, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HFILE_ERROR;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return static_cast<std::int32_t>(done);
}

int PosixFileBackend::close(HFILE handle) {
    if (handle < 0) return HFILE_ERROR;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(held_.begin(), held_.end(), [handle](const Held& h) { return h.fd == handle; });
        if (it != held_.end()) held_.erase(it);
    }
    // A close interrupted by a signal has still released the descriptor on Linux.
    if (::close(handle) != 0 && errno != EINTR) return HFILE_ERROR;
    return 0;
}

void PosixFileBackend::note_later_input(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        later_inputs_.push_back({st.st_dev, st.st_ino});
    } catch (const std::bad_alloc&) {
        later_inputs_incomplete_ = true;
    }
}

void PosixFileBackend::forget_later_inputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    later_inputs_.clear();
    later_inputs_incomplete_ = false;
}

int PosixFileBackend::remove_file(const char* path) {
    if (path == nullptr) return HFILE_ERROR;
    return ::unlink(path) == 0 ? 0 : HFILE_ERROR;
}

FileBackend& posix_file_backend() {
    // Never destroyed: a thread may still use it while the process exits.
    static PosixFileBackend* backend = new PosixFileBackend;
    return *backend;
}

FileBackend& system_file_backend() { return posix_file_backend(); }

}  // namespace kelvo::platform
