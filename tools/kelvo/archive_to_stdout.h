// kelvo pack -c: the archive on standard output, and only once it is complete.
//
// The header at the start of the archive is known only at the end, and standard output may be
// a pipe, which cannot go back.  So the archive is written into a temporary file that has no
// name (O_TMPFILE in $TMPDIR, or /tmp; where the file system cannot do that, a file made there
// and unlinked at once), and copied to standard output once the pack has succeeded: a failed or
// interrupted pack writes nothing there, and leaves nothing behind in $TMPDIR.  That directory
// needs room for the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/kelvo.hpp"

namespace kelvo::tool {

class UnnamedTemporary {
public:
    // The temporary file, or nothing with `error` set.
    static std::optional<UnnamedTemporary> make(std::string& error);
    UnnamedTemporary(UnnamedTemporary&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UnnamedTemporary& operator=(UnnamedTemporary&&) = delete;
    ~UnnamedTemporary();

    // The library's writer for the one volume of the archive.  A failed write throws
    // std::system_error, which the library turns into a write error with the system's reason.
    kelvo::VolumeWriter writer();

    // Copies the first `size` bytes to standard output; false when that fails (the reason is
    // then standard_output_error(), or errno of a failed read of the temporary file).
    bool copy_to_standard_output(std::uint64_t size, int& read_error);

private:
    explicit UnnamedTemporary(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kelvo::tool
