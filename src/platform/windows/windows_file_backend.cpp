// The Windows file backend: the five file calls on the real `_lopen`, `_lcreat`, `_lread`,
// `_lwrite` and `_lclose` of the Windows kernel.
//
// The open modes and the create attribute go to Windows as they are, so the sharing modes are
// the system's own: the source is opened denying writers, and every archive volume
// exclusively.  Paths are ANSI text, which the system reads in its ANSI code page
// (Windows-1250 on the systems the messages are written for).
//
// Two small guards keep the results the engine relies on: a read loops until the count is met
// or the file ends, so that a short count means the end of the file even on a device that
// delivers less at a time; and a write of nothing never reaches `_lwrite`, for which a count
// of 0 would cut the file at its position.  A close of HFILE_ERROR fails at once: handed to
// Windows, -1 would name the current process, whose close succeeds.
#include <cstdint>

#include "platform/file_services.h"

// Windows' own names for the open modes and HFILE_ERROR are macros, which would rewrite the
// platform layer's constants of the same names: the platform header comes first.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kelvo::platform {
namespace {

constexpr UINT kReadWriteError = static_cast<UINT>(HFILE_ERROR);

class WindowsFileBackend final : public FileBackend {
public:
    HFILE open(const char* path, std::uint16_t mode) override { return ::_lopen(path, mode); }

    HFILE create(const char* path, std::uint16_t attribute) override { return ::_lcreat(path, attribute); }

    std::int32_t read(HFILE handle, void* destination, std::uint32_t count) override {
        auto* out = static_cast<char*>(destination);
        std::uint32_t done = 0;
        while (done < count) {
            UINT n = ::_lread(handle, out + done, count - done);
            if (n == kReadWriteError) return HFILE_ERROR;
            if (n == 0) break;
            done += n;
        }
        return static_cast<std::int32_t>(done);
    }

    std::int32_t write(HFILE handle, const void* source, std::uint32_t count) override {
        const auto* in = static_cast<const char*>(source);
        std::uint32_t done = 0;
        while (done < count) {
            UINT n = ::_lwrite(handle, in + done, count - done);
            if (n == kReadWriteError) return HFILE_ERROR;
            if (n == 0) break;
            done += n;
        }
        return static_cast<std::int32_t>(done);
    }

    int close(HFILE handle) override {
        if (handle == HFILE_ERROR) return HFILE_ERROR;
        return ::_lclose(handle) == HFILE_ERROR ? HFILE_ERROR : 0;
    }

    int remove_file(const char* path) override { return ::DeleteFileA(path) ? 0 : HFILE_ERROR; }
};

}  // namespace

FileBackend& system_file_backend() {
    static WindowsFileBackend backend;
    return backend;
}

}  // namespace kelvo::platform
