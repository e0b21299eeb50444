// Verifying an archive against its source before --rm removes the source.
#include "source_removal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "failure_text.h"
#include "kelvo/kelvo.hpp"
#include "translation.h"

namespace kelvo::tool {
namespace {

// Deletes a source once its archive has been shown to reproduce it, and an archive's volumes after
// an unpack. remove_packed_source holds one descriptor on the source from the first same_state
// check to the last, while the unpack's output callback reads from it in step with the decoded
// data. The state in `before` must come from before the packing, or a change during it would go
// unnoticed. A check that fails returns early with the source still in place.
bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads exactly `size` bytes (fewer only at the end of the file); -1 on a failure.
ssize_t read_full(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

int remove_packed_source(const std::string& source, const struct stat& before, const std::string& archive,
                         const std::string& password) {
    Console& console = Console::instance();
    // A pipe or a device cannot be read again to compare, and its name is no file's.
    if (!S_ISREG(before.st_mode)) {
        console.error(format(_("%s: is not a regular file; not removed"), source));
        return EXIT_REFUSED;
    }
    // O_NOFOLLOW makes the open fail if a symbolic link has taken the name, and O_NONBLOCK keeps
    // it from waiting on a FIFO put there.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat now;
    if (fd < 0 || ::fstat(fd, &now) != 0 || !same_state(before, now)) {
        if (fd >= 0) ::close(fd);
        console.error(format(_("%s: changed while it was packed; not removed"), source));
        return EXIT_REFUSED;
    }

    // Decoded from the volumes in their places, and compared with the source as it is now.
    bool differs = false;
    int read_errno = 0;
    std::vector<std::uint8_t> expected;
    kelvo::UnpackOptions options;
    options.password = password;
    options.prompt = [](const kelvo::PromptRequest&) { return kelvo::PromptAnswer::cancel; };
    options.output = [&](const std::uint8_t* data, std::size_t size) {
        // The descriptor's offset advances with the decoded data, so each block is compared with
        // the same stretch of the source.
        expected.resize(size);
        ssize_t n = read_full(fd, expected.data(), size);
        if (n < 0) read_errno = errno;
        // The length is tested first: a short read or -1 counts as a difference without memcmp
        // being reached.
        if (n != static_cast<ssize_t>(size) || std::memcmp(expected.data(), data, size) != 0) differs = true;
        return !differs;
    };
    kelvo::Result check = kelvo::unpack(archive, std::string(), options);
    std::uint8_t extra = 0;
    // The decoded data may be only the start of the source: if it gives 10 bytes and the source
    // has 11, this read returns 1. A failed read returns -1 and keeps the source too.
    const bool longer = check.ok() && read_full(fd, &extra, 1) != 0;  // the source goes on
    const bool unchanged = ::fstat(fd, &now) == 0 && same_state(before, now);
    ::close(fd);

    // Tested first because a failed read also sets `differs`, and would otherwise be reported as a
    // mismatch.
    if (read_errno != 0) {
        console.error(format(_("%s: cannot read it again to check its archive: %s; not removed"), source,
                             std::strerror(read_errno)));
        return EXIT_TOOL_FAILURE;
    }
    // A mismatch makes the callback return false, which can fail the unpack as well; `differs`
    // leaves that case to the message below.
    if (!check.ok() && !differs) {
        console.error(format(_("%s: its archive %s could not be checked (%s); not removed"), source, archive,
                             _(result_text(check.code, false))));
        return exit_status_of(check.code);
    }
    if (differs || longer || !unchanged) {
        console.error(unchanged ? format(_("%s: its archive %s does not give it back exactly; not removed"), source,
                                         archive)
                                : format(_("%s: changed while its archive was checked; not removed"), source));
        return EXIT_REFUSED;
    }
    // The name must still be the file just compared.
    struct stat named;
    // lstat does not follow a link, so a symbolic link to the same file shows its own inode and is
    // refused.
    if (::lstat(source.c_str(), &named) != 0 || named.st_dev != before.st_dev || named.st_ino != before.st_ino) {
        console.error(format(_("%s: was replaced meanwhile; not removed"), source));
        return EXIT_REFUSED;
    }
    if (::unlink(source.c_str()) != 0) {
        int e = errno;
        console.error(format(_("%s: cannot remove it: %s"), source, std::strerror(e)));
        return EXIT_TOOL_FAILURE;
    }
    return EXIT_OK;
}

int remove_unpacked_archive(const std::string& archive, int count) {
    int status = EXIT_OK;
    for (int i = 0; i < count; ++i) {
        std::string volume = i == 0 ? archive : kelvo::volume_path(archive, i);
        // A volume already gone counts as removed, and a failure does not stop the loop, so the
        // remaining volumes are still tried. With a count of 3 the names are the archive itself,
        // then volumes 1 and 2.
        if (::unlink(volume.c_str()) != 0 && errno != ENOENT) {
            int e = errno;
            Console::instance().error(format(_("%s: cannot remove it: %s"), volume, std::strerror(e)));
            status = combine_status(status, EXIT_TOOL_FAILURE);
        }
    }
    return status;
}

}  // namespace kelvo::tool
