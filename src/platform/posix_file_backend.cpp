// The POSIX file backend: the five file calls over open(2), read(2), write(2) and close(2).
//
// Reads loop over short reads and retry on EINTR, so that a read returns fewer bytes than asked
// only at the end of the file, as the engine relies on; writes likewise loop until everything
// is written or an error occurs.  Created files are normal files with the permissions the umask
// leaves; creating an existing file empties it.  Opening a directory fails as it does on
// Windows (POSIX would hand out a descriptor whose reads all fail), so that a directory given
// as a source or an archive is reported as a file that cannot be opened, and a volume that is a
// directory is asked for again.  The sharing modes have no POSIX equivalent and are not
// emulated.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_services.h"

namespace kelvo::platform {
namespace {

class PosixFileBackend final : public FileBackend {
public:
    HFILE open(const char* path, std::uint16_t mode) override {
        int flags = O_CLOEXEC;
        switch (mode & 0x0003) {
            case OF_WRITE: flags |= O_WRONLY; break;
            case OF_READWRITE: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
        int fd;
        do fd = ::open(path, flags); while (fd < 0 && errno == EINTR);
        if (fd < 0) return HFILE_ERROR;
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return HFILE_ERROR;
        }
        return fd;
    }

    HFILE create(const char* path, std::uint16_t /*attribute*/) override {
        int fd;
        do fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        return fd < 0 ? HFILE_ERROR : fd;
    }

    std::int32_t read(HFILE handle, void* destination, std::uint32_t count) override {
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

    std::int32_t write(HFILE handle, const void* source, std::uint32_t count) override {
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

    int close(HFILE handle) override {
        if (handle < 0) return HFILE_ERROR;
        // A close interrupted by a signal has still released the descriptor on Linux.
        if (::close(handle) != 0 && errno != EINTR) return HFILE_ERROR;
        return 0;
    }
};

}  // namespace

FileBackend& posix_file_backend() {
    static PosixFileBackend backend;
    return backend;
}

FileBackend& system_file_backend() { return posix_file_backend(); }

}  // namespace kelvo::platform
