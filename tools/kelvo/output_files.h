// Outputs that never replace anything by accident, and that no other user can redirect.
//
// Results are written under a temporary name beside their final one and renamed into place only
// once they are complete, so that a failure or an interruption leaves an existing file of the
// final name as it was.  The directory of the output is opened once, and every later step works
// relative to its descriptor (openat, renameat, unlinkat): renaming the directory, or putting a
// symbolic link where a temporary was, cannot send a step to another file.  A temporary is made
// with O_CREAT|O_EXCL|O_NOFOLLOW (a directory with mkdirat, then opened without following a
// link and checked to be ours), and is used by its descriptor from then on: its permissions,
// times and data reach the disk through that descriptor, never by its name.
//
// Temporary names are short (".kelvo-" and eight random letters and digits), so that a
// temporary fits wherever the final name fits, however long that is.  Without -f a rename
// refuses to replace (renameat2 with RENAME_NOREPLACE, or a look first where the file system
// lacks it), which closes the gap between looking for an existing file and creating one.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

namespace kelvo::tool {

// The prefix of every temporary name.
inline constexpr const char* TEMPORARY_PREFIX = ".kelvo-";

// A descriptor that is closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// The directory that holds (or will hold) `output`, opened.  Nothing with `error` set.
std::optional<Descriptor> open_output_directory(const std::string& output, std::string& error);

// A fresh temporary name (".kelvo-" and eight random characters).
std::string temporary_name();

// A new empty file (mode 0600) in `directory`: its name and its descriptor (open for writing).
struct TemporaryFile {
    std::string name;
    Descriptor fd;
};
std::optional<TemporaryFile> make_temporary_file(int directory, const std::string& shown_directory, std::string& error);

// A new private directory (mode 0700, ours) in `directory`: its name and its descriptor.
struct TemporaryDirectory {
    std::string name;
    Descriptor fd;
};
std::optional<TemporaryDirectory> make_temporary_directory(int directory, const std::string& shown_directory,
                                                           std::string& error);

// renameat(2) that fails with EEXIST rather than replace `to`; 0 or -1 with errno.
int rename_noreplace_at(int from_directory, const std::string& from, int to_directory, const std::string& to);

// Gives the file open at `fd` the permission bits and modification time of `from`; `shown` names
// it in the error.
bool copy_metadata(const struct stat& from, int fd, const std::string& shown, std::string& error);

// Reads the process's umask; called once at the start, before any thread creates a file
// (reading it means setting it for a moment).
void remember_umask();

// The mode of an output that has no file to take its mode from (data from standard input, a
// kept incomplete output): 0666 less the umask, as any program's new file gets.
mode_t default_file_mode();

// Gives the file open at `fd` default_file_mode(); false with `error` set when that fails.
bool set_default_mode(int fd, const std::string& shown, std::string& error);

// Writes all of `size` bytes to `fd`; false with errno set when it cannot.
bool write_all(int fd, const void* data, std::size_t size);

// Removes the private directory `name` of `directory`, open at `fd`, and every file in it (and
// in a directory within it), without allocating (it serves the cleanup after a signal and after running out of memory).
// False (errno set) when something could not be removed.
bool remove_private_directory(int directory, const char* name, int fd) noexcept;

}  // namespace kelvo::tool
