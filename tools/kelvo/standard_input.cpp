// Reading standard input for the library.
#include "standard_input.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvo::tool {

// Feeds descriptor 0 to the library, repeating reads interrupted by a signal, and tells how much a
// regular file has left.
kelvo::Reader standard_input_reader() {
    return [](std::span<std::uint8_t> buffer) -> std::int64_t {
        for (;;) {
            ssize_t n = ::read(0, buffer.data(), buffer.size());
            if (n >= 0) return n;
            if (errno != EINTR) throw std::system_error(errno, std::system_category());
        }
    };
}

std::optional<std::uint64_t> standard_input_size() {
    struct stat st;
    if (::fstat(0, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    off_t at = ::lseek(0, 0, SEEK_CUR);
    // Input may start part-way: at offset 40 of 100 bytes, 60 are left. An offset past the end
    // would wrap the unsigned result.
    if (at < 0 || at > st.st_size) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size - at);
}

}  // namespace kelvo::tool
