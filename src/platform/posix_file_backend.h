// The POSIX file backend: the five file calls over open(2), read(2), write(2) and close(2).
//
// Each operation's platform holds one of these (platform.h), and the backend remembers which
// file every descriptor it handed out reaches (device and inode, so that hard links and
// symbolic links count as the same file).  A create that reaches one of them, or one of the
// files noted as later inputs, fails before anything is emptied: the file is opened without
// truncation, compared, and cut to zero only when it is none of them.  That is what the
// original platform's sharing modes gave: `SPAKUJ("x", "x", ...)` or an unpack onto one of its
// own volumes is a create error, not the loss of the input.
//
// Only the source of a pack (opened denying writers) may be a pipe or a device, whose open
// waits for a writer as a pipe's does.  Every other open (the archive's volumes) is made
// without blocking and accepts only a regular file, so that a FIFO or a device at a volume's
// name is a volume that cannot be opened rather than a wait for ever.  Creates never block
// either: a FIFO without a reader cannot be created.  No open makes a terminal the process's
// controlling terminal.
#pragma once

#include <mutex>
#include <sys/types.h>
#include <vector>

#include "platform/file_services.h"

namespace kelvo::platform {

class PosixFileBackend final : public FileBackend {
public:
    PosixFileBackend() = default;
    PosixFileBackend(const PosixFileBackend&) = delete;
    PosixFileBackend& operator=(const PosixFileBackend&) = delete;

    HFILE open(const char* path, std::uint16_t mode) override;
    HFILE create(const char* path, std::uint16_t attribute) override;
    HFILE create_new(const char* path, std::uint16_t attribute) override;
    std::int32_t read(HFILE handle, void* destination, std::uint32_t count) override;
    std::int32_t write(HFILE handle, const void* source, std::uint32_t count) override;
    int close(HFILE handle) override;
    void note_later_input(const char* path) override;
    void forget_later_inputs() override;
    int remove_file(const char* path) override;

private:
    struct Identity {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity&) const = default;
    };
    struct Held {
        int fd;
        Identity file;
    };

    // Both under the mutex.  False when the descriptor could not be remembered.
    bool hold(int fd, const Identity& file);
    bool reaches_an_input(const Identity& file) const;

    mutable std::mutex mutex_;
    std::vector<Held> held_;
    std::vector<Identity> later_inputs_;
    // A later input could not be noted (no memory): every create fails until the inputs are
    // forgotten, rather than one of them being emptied.
    bool later_inputs_incomplete_ = false;
};

}  // namespace kelvo::platform
