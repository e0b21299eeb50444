// File services: the five file calls the engine is written against, over a swappable backend.
//
// The engine opens, creates, reads, writes and closes files only through `_lopen`, `_lcreat`,
// `_lread`, `_lwrite` and `_lclose`, with their open modes and the failure value `HFILE_ERROR`.
// They forward to a `FileBackend`, reached through one indirect call per block (the engine
// moves data in blocks, never a byte at a time: the 40-byte header; the volumes 8192 bytes at a
// time, or 256 KiB when a large archive is unpacked; the plain data up to 64 KiB at a time when
// unpacking, and 4352 and 4096 bytes or 1 MiB chunks when packing).  The system's
// backend is the default: POSIX files, or on Windows the real `_lopen` family
// (windows/windows_file_backend.cpp); the memory backend (memory_file_backend.h) holds files in memory and
// injects faults for the tests, the fuzzers and the benchmark.
//
// What the engine relies on: open and create give a handle positioned at offset 0, or
// HFILE_ERROR; create makes a normal file, or empties an existing one; read gives the number of
// bytes read, fewer than asked only at the end of the file (0 there), or HFILE_ERROR; write gives
// the number of bytes written or HFILE_ERROR; close gives 0, or HFILE_ERROR.  Access is
// sequential: nothing moves a file position.  A failed call leaves errno (on Windows the last
// error) saying why, where the backend knows.
//
// On the original platform the sharing modes kept an operation from emptying a file it was
// reading: creating the archive over its own source, or the target over one of the archive's
// volumes, failed.  A backend keeps that rule for the files it serves: a create that would
// empty a file the operation holds open, or one it has said it will read later
// (`note_later_input`), fails as a create that cannot be made, and the file stays as it was.
//
// The engine itself never removes a file; the C++ interface removes the partial output of a
// failed operation through `remove_file`, which a backend that cannot remove leaves failing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelvo::platform {

using HFILE = int;
inline constexpr HFILE HFILE_ERROR = -1;

// Open modes (the values of the Windows open-mode flags).
inline constexpr std::uint16_t OF_READ = 0x0000;
inline constexpr std::uint16_t OF_WRITE = 0x0001;
inline constexpr std::uint16_t OF_READWRITE = 0x0002;
inline constexpr std::uint16_t OF_SHARE_EXCLUSIVE = 0x0010;
inline constexpr std::uint16_t OF_SHARE_DENY_WRITE = 0x0020;

// The longest path, in bytes without its terminator, that the engine accepts.
inline constexpr unsigned PATH_LIMIT = 4095;

class FileBackend {
public:
    virtual ~FileBackend() = default;
    virtual HFILE open(const char* path, std::uint16_t mode) = 0;
    virtual HFILE create(const char* path, std::uint16_t attribute) = 0;
    // A create that never replaces anything: it fails when a file of that name exists (a
    // symbolic link included).  This default looks first, which leaves a moment between the look
    // and the create; backends that can create exclusively do so.
    virtual HFILE create_new(const char* path, std::uint16_t attribute);
    virtual std::int32_t read(HFILE handle, void* destination, std::uint32_t count) = 0;
    virtual std::int32_t write(HFILE handle, const void* source, std::uint32_t count) = 0;
    virtual int close(HFILE handle) = 0;

    // A file the operation will read later without holding it open yet (a further volume of the
    // archive being unpacked): until `forget_later_inputs`, a create that would empty it fails.
    // Nothing is opened; a name that reaches no file is not noted.
    virtual void note_later_input(const char* path) { (void)path; }
    virtual void forget_later_inputs() {}
    // Removes the file `path` (not open); 0, or HFILE_ERROR.
    virtual int remove_file(const char* /*path*/) { return HFILE_ERROR; }
};

inline HFILE FileBackend::create_new(const char* path, std::uint16_t attribute) {
    HFILE existing = open(path, OF_READ);
    if (existing != HFILE_ERROR) {
        close(existing);
        errno = EEXIST;
        return HFILE_ERROR;
    }
    return create(path, attribute);
}

// The reason the last failed file call of this thread gave (errno, or the system's last error
// on Windows); empty when it gave none.  clear_file_error() before a call makes sure the reason
// is that call's.
std::error_code last_file_error();
void clear_file_error();

// A process-wide backend of the system the library is built for: POSIX files, or the Windows
// file functions.  Thread-safe.
FileBackend& system_file_backend();

#if !defined(_WIN32)
// A process-wide POSIX backend (the system backend everywhere but Windows).  Each operation's
// platform has one of its own (posix_file_backend.h), so that the files one operation holds
// open never stop another from creating its files.
FileBackend& posix_file_backend();
#endif

// Called with the bytes that went through a read or write of a watched handle, once per block;
// used for progress reports.  The engine never calls it per byte.
struct TransferObserver {
    void (*on_transfer)(void* user_data, std::uint32_t bytes) = nullptr;
    void* user_data = nullptr;
};

}  // namespace kelvo::platform
