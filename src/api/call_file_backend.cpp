// The per-call file backend of the C++ interface.
#include "api/call_file_backend.h"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvo::engine {

using platform::HFILE;
using platform::HFILE_ERROR;

HFILE CallFileBackend::open(const char* path, std::uint16_t mode) {
    HFILE h;
    if (archive_fd >= 0) {
        // Volume 0 comes from the host's descriptor; a duplicate, so the engine's close leaves
        // the host's descriptor open.
        if (first_open_done_) return HFILE_ERROR;
#if defined(_WIN32)
        h = HFILE_ERROR;  // descriptors are not the Windows backend's handles
#else
        int fd;
        do fd = ::fcntl(archive_fd, F_DUPFD_CLOEXEC, 0); while (fd < 0 && errno == EINTR);
        h = fd < 0 ? HFILE_ERROR : fd;
#endif
    } else {
        h = base_.open(path, mode);
    }
    if (!first_open_done_) {
        first_open_done_ = true;
        first_handle_ = h;
    }
    return h;
}

HFILE CallFileBackend::create(const char* path, std::uint16_t attribute) {
    if (output != nullptr) return OUTPUT_HANDLE;
    return overwrite ? base_.create(path, attribute) : base_.create_new(path, attribute);
}

std::int32_t CallFileBackend::read(HFILE handle, void* destination, std::uint32_t count) {
    std::int32_t n = base_.read(handle, destination, count);
    if (!header_seen_ && handle == first_handle_ && count == sizeof header_ && n == static_cast<std::int32_t>(count)) {
        std::memcpy(header_, destination, sizeof header_);
        header_seen_ = true;
    }
    return n;
}

std::int32_t CallFileBackend::write(HFILE handle, const void* source, std::uint32_t count) {
    if (handle != OUTPUT_HANDLE || output == nullptr) return base_.write(handle, source, count);
    bool accepted = false;
    try {
        accepted = (*output)(static_cast<const std::uint8_t*>(source), count);
    } catch (...) {
        accepted = false;
    }
    return accepted ? static_cast<std::int32_t>(count) : HFILE_ERROR;
}

int CallFileBackend::close(HFILE handle) {
    if (handle == OUTPUT_HANDLE && output != nullptr) return 0;
    return base_.close(handle);
}

void CallFileBackend::note_later_input(const char* path) { base_.note_later_input(path); }

void CallFileBackend::forget_later_inputs() { base_.forget_later_inputs(); }

}  // namespace kelvo::engine
