// Writing standard output and keeping its first failure.
#include "standard_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "translation.h"

namespace kelvo::tool {
namespace {

// Writes whole buffers to descriptor 1 and keeps the first failure's errno in g_error, after which
// later writes return false at once.
std::atomic<int> g_error{0};

}  // namespace

bool write_standard_output(const void* data, std::size_t size) {
    if (g_error != 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(1, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write returning 0 sets no errno, so EIO stands in; a stored 0 would mean no
            // failure.
            int e = n < 0 ? errno : EIO;
            int none = 0;
            // Stored only while g_error is still 0, so a second thread's failure cannot replace
            // the first.
            g_error.compare_exchange_strong(none, e);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int standard_output_error() { return g_error; }

std::string standard_output_failure_text() {
    return format(_("standard output: cannot write: %s"), std::strerror(g_error));
}

}  // namespace kelvo::tool
