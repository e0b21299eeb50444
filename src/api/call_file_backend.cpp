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

using platform::clear_file_error;
using platform::last_file_error;

std::int32_t HostFile::read(void*, std::uint32_t) { return HFILE_ERROR; }
std::int32_t HostFile::write(const void*, std::uint32_t) { return HFILE_ERROR; }

void CallFileBackend::note(std::error_code error, std::string path, bool host_file) {
    if (!failure_) failure_ = CallFailure{error, std::move(path), host_file};
}

bool CallFileBackend::remove_created() {
    bool all = true;
    // Last first: a volume file is never left behind without the ones before it.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        if (base_.remove_file(it->c_str()) != 0) all = false;
    created_.clear();
    return all;
}

HFILE CallFileBackend::refuse() {
    refused_for_cancel_ = true;
    return HFILE_ERROR;
}

// The failed call's errno, when the backend set one (a refusal of its own, such as a create
// that would empty an input, may give none).
HFILE CallFileBackend::note_system_failure(const char* path) {
    note(last_file_error(), path != nullptr ? path : "");
    return HFILE_ERROR;
}

HFILE CallFileBackend::adopt(std::unique_ptr<HostFile> file) {
    if (!file) return HFILE_ERROR;
    HFILE h = next_host_handle_++;
    host_files_[h] = std::move(file);
    return h;
}

HFILE CallFileBackend::open(const char* path, std::uint16_t mode) {
    if (cancelling()) return refuse();
    HFILE h;
    std::unique_ptr<HostFile> file;
    if (host != nullptr && host->open(path, mode, file)) {
        h = adopt(std::move(file));
        if (h != HFILE_ERROR && failure_ && failure_->path == path) failure_.reset();
    } else if (archive_fd >= 0) {
        // Volume 0 comes from the host's descriptor; a duplicate, so the engine's close leaves
        // the host's descriptor open.
        if (first_open_done_) {
            note(std::make_error_code(std::errc::no_such_file_or_directory), path);
            return HFILE_ERROR;
        }
#if defined(_WIN32)
        h = HFILE_ERROR;  // descriptors are not the Windows backend's handles
        note(std::make_error_code(std::errc::not_supported), path);
#else
        int fd;
        do fd = ::fcntl(archive_fd, F_DUPFD_CLOEXEC, 0); while (fd < 0 && errno == EINTR);
        h = fd < 0 ? note_system_failure(path) : fd;
#endif
        if (h != HFILE_ERROR) open_paths_[h] = path;
    } else {
        clear_file_error();
        h = base_.open(path, mode);
        if (h == HFILE_ERROR) {
            note_system_failure(path);
        } else {
            open_paths_[h] = path;
            // The file that could not be opened before is there now: that failure is over.
            if (failure_ && failure_->path == path) failure_.reset();
        }
    }
    if (!first_open_done_) {
        first_open_done_ = true;
        first_handle_ = h;
    }
    return h;
}

HFILE CallFileBackend::create(const char* path, std::uint16_t attribute) {
    if (cancelling()) return refuse();
    std::unique_ptr<HostFile> file;
    if (host != nullptr && host->create(path, file)) return adopt(std::move(file));
    // A new file first: only a file the call brought into existence is its own to remove.
    // With `overwrite` an existing one is emptied instead, and stays whatever happens.
    clear_file_error();
    HFILE h = base_.create_new(path, attribute);
    const bool created_new = h != HFILE_ERROR;
    if (h == HFILE_ERROR && overwrite && errno == EEXIST) {
        clear_file_error();
        h = base_.create(path, attribute);
    }
    if (h == HFILE_ERROR) return note_system_failure(path);
    open_paths_[h] = path;
    if (created_new) created_.emplace_back(path);
    return h;
}

std::int32_t CallFileBackend::read(HFILE handle, void* destination, std::uint32_t count) {
    if (cancelling()) return refuse();
    std::int32_t n;
    if (auto it = host_files_.find(handle); it != host_files_.end()) {
        n = it->second->read(destination, count);
    } else {
        clear_file_error();
        n = base_.read(handle, destination, count);
        if (n == HFILE_ERROR) {
            auto p = open_paths_.find(handle);
            note_system_failure(p != open_paths_.end() ? p->second.c_str() : "");
        }
    }
    if (!header_seen_ && handle == first_handle_ && count == sizeof header_ && n == static_cast<std::int32_t>(count)) {
        std::memcpy(header_, destination, sizeof header_);
        header_seen_ = true;
    }
    return n;
}

std::int32_t CallFileBackend::write(HFILE handle, const void* source, std::uint32_t count) {
    if (cancelling()) return refuse();
    if (auto it = host_files_.find(handle); it != host_files_.end()) return it->second->write(source, count);
    clear_file_error();
    std::int32_t n = base_.write(handle, source, count);
    if (n == HFILE_ERROR) {
        auto p = open_paths_.find(handle);
        note_system_failure(p != open_paths_.end() ? p->second.c_str() : "");
    }
    return n;
}

int CallFileBackend::close(HFILE handle) {
    if (auto it = host_files_.find(handle); it != host_files_.end()) {
        std::unique_ptr<HostFile> file = std::move(it->second);
        host_files_.erase(it);
        // A cancelled operation is abandoned: its host files are dropped, not ended.
        if (cancelling()) return refuse();
        return file->close() ? 0 : HFILE_ERROR;
    }
    std::string path;
    if (auto p = open_paths_.find(handle); p != open_paths_.end()) {
        path = std::move(p->second);
        open_paths_.erase(p);
    }
    clear_file_error();
    int r = base_.close(handle);
    if (cancelling()) return refuse();
    if (r != 0 && handle != HFILE_ERROR) note_system_failure(path.c_str());
    return r;
}

}  // namespace kelvo::engine
