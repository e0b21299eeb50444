// The unnamed temporary file behind `kelvo pack -c`.
#include "archive_to_stdout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "standard_output.h"
#include "translation.h"

namespace kelvo::tool {
namespace {

// Keeps an archive in a nameless temporary file until it can be sent out in one forward pass.
// make() opens the file or explains the failure, writer() supplies callbacks that store blocks at
// given offsets, and copy_to_standard_output() reads the result back from offset 0. All of them
// work on one descriptor, owned by the object and closed by its destructor, so the object must
// outlive any writer taken from it.
std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != 0 ? dir : "/tmp";
}

}  // namespace

std::optional<UnnamedTemporary> UnnamedTemporary::make(std::string& error) {
    const std::string dir = temporary_directory();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Kernels that don't know O_TMPFILE see an attempt to open a directory for writing, hence
    // EISDIR. Other errors, such as a missing directory, skip the fallback and are reported below.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE here: a named file, unlinked before anything is written to it.
        std::string pattern = dir + "/.kelvo-XXXXXX";
        // mkostemp replaces the X's in place, so it needs a writable buffer ending in a null byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.data());
    }
    if (fd < 0) {
        // Saved first, since the calls that build the message may change errno.
        int e = errno;
        error = format(_("cannot create a temporary file in %s: %s"), dir, std::strerror(e));
        return std::nullopt;
    }
    return UnnamedTemporary(fd);
}

UnnamedTemporary::~UnnamedTemporary() {
    if (fd_ >= 0) ::close(fd_);
}

kelvo::VolumeWriter UnnamedTemporary::writer() {
    kelvo::VolumeWriter w;
    const int fd = fd_;
    w.begin = [](std::uint32_t volume) { return volume == 0; };
    w.write = [fd](std::uint32_t, std::uint64_t offset, std::span<const std::uint8_t> data) {
        while (!data.empty()) {
            ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno, so EIO stands in for it; this also keeps the loop from
            // spinning without progress.
            if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::system_category());
            data = data.subspan(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    };
    w.discard = [fd](std::uint32_t) { [[maybe_unused]] int r = ::ftruncate(fd, 0); };
    return w;
}

bool UnnamedTemporary::copy_to_standard_output(std::uint64_t size, int& read_error) {
    read_error = 0;
    std::vector<char> buffer(256 * 1024);
    std::uint64_t offset = 0;
    while (offset < size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Reaching the end of the file before `size` bytes counts as EIO. When false is
            // returned with read_error still 0, it was standard output that failed.
            read_error = n < 0 ? errno : EIO;
            return false;
        }
        if (!write_standard_output(buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace kelvo::tool
