// The reason a file call failed: errno, or on Windows the system's last error where the call
// set one (the `_lopen` family does; the memory backend sets errno everywhere).
#include <cerrno>

#include "platform/file_services.h"

// Windows' own HFILE_ERROR is a macro: its header comes after the platform's.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace kelvo::platform {

std::error_code last_file_error() {
#if defined(_WIN32)
    if (DWORD e = ::GetLastError(); e != 0) return std::error_code(static_cast<int>(e), std::system_category());
#endif
    return errno != 0 ? std::error_code(errno, std::system_category()) : std::error_code();
}

void clear_file_error() {
    errno = 0;
#if defined(_WIN32)
    ::SetLastError(0);
#endif
}

}  // namespace kelvo::platform
