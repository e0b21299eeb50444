/*
 * Keeps named files as shared byte vectors and lets numbered handles read and write them at their
 * own positions. A handle shares its file's vector, so bytes written through it show at once in
 * the stored file, and the bytes outlive the name's removal while the handle is open. Open,
 * create, read, write and close go through the fault counter and the call log, whereas remove_file
 * uses neither. Faults are matched by call kind, path and call number, so the order of calls on a
 * file decides which one fires.
 */
#include "platform/memory_file_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvo::platform {

const char* file_call_name(FileCall call) {
    switch (call) {
        case FileCall::open: return "open";
        case FileCall::create: return "create";
        case FileCall::read: return "read";
        case FileCall::write: return "write";
        case FileCall::close: return "close";
    }
    return "?";
}

void MemoryFileBackend::put(const std::string& path, std::vector<std::uint8_t> bytes) {
    // Installs a new vector instead of refilling the old one, so handles already open on this path
    // go on using the earlier bytes.
    files_[path] = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
}

void MemoryFileBackend::put(const std::string& path, const std::string& bytes) {
    put(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool MemoryFileBackend::exists(const std::string& path) const { return files_.count(path) != 0; }

std::vector<std::uint8_t> MemoryFileBackend::contents(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<std::uint8_t>{} : *it->second;
}

void MemoryFileBackend::move_contents(const std::string& path, std::vector<std::uint8_t>& out) {
    auto it = files_.find(path);
    if (it == files_.end()) {
        out.clear();
        return;
    }
    // In place, so that the handles open on the file see the same (now empty) file.
    it->second->swap(out);
    it->second->clear();
}

void MemoryFileBackend::remove(const std::string& path) { files_.erase(path); }

std::vector<std::string> MemoryFileBackend::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, data] : files_) out.push_back(path);
    return out;
}

void MemoryFileBackend::add_missing_directory(const std::string& prefix) { missing_directories_.push_back(prefix); }

void MemoryFileBackend::inject(const Fault& fault) { faults_.push_back(fault); }

void MemoryFileBackend::clear_faults() { faults_.clear(); }

unsigned MemoryFileBackend::open_handles() const { return static_cast<unsigned>(handles_.size()); }

std::optional<Fault> MemoryFileBackend::take_fault(FileCall call, const std::string& path) {
    // Counted even when no fault is pending, so a fault's number includes earlier calls: after two
    // reads of a file, a read fault with nth 3 fires on the next one.
    unsigned n = ++call_counts_[{static_cast<int>(call), path}];
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->call == call && it->path == path && it->nth == n) {
            // Copied out before the erase destroys the element. Each fault fires once.
            Fault f = *it;
            faults_.erase(it);
            if (f.kind == FaultKind::fail) errno = f.error_number;
            return f;
        }
    }
    return std::nullopt;
}

// Sets EBADF for every rejected handle, but counts only those found among the closed ones. A write
// to an open read-only handle therefore sets errno without raising the count, since handle numbers
// are not reused.
void MemoryFileBackend::note_if_stale(HFILE handle) {
    errno = EBADF;
    if (std::find(closed_handles_.begin(), closed_handles_.end(), handle) != closed_handles_.end()) ++stale_handle_calls_;
}

std::int32_t MemoryFileBackend::log(FileCall call, const std::string& path, std::uint32_t count, std::int32_t result) {
    calls_.push_back({call, path, count, result});
    return result;
}

HFILE MemoryFileBackend::open(const char* path, std::uint16_t mode) {
    std::string p(path);
    // Taken before the lookup, so an attempt to open a file that does not exist is counted too.
    if (take_fault(FileCall::open, p)) return log(FileCall::open, p, 0, HFILE_ERROR);
    auto it = files_.find(p);
    if (it == files_.end()) {
        errno = ENOENT;
        return log(FileCall::open, p, 0, HFILE_ERROR);
    }
    HFILE h = next_handle_++;
    handles_[h] = OpenFile{p, it->second, 0, (mode & 0x0003) != OF_READ};
    return log(FileCall::open, p, 0, h);
}

HFILE MemoryFileBackend::create(const char* path, std::uint16_t /*attribute*/) {
    std::string p(path);
    if (take_fault(FileCall::create, p)) return log(FileCall::create, p, 0, HFILE_ERROR);
    // A plain text prefix match: "out/" covers "out/a.bin" but not "out".
    for (const auto& prefix : missing_directories_)
        if (p.compare(0, prefix.size(), prefix) == 0) {
            errno = ENOENT;
            return log(FileCall::create, p, 0, HFILE_ERROR);
        }
    // An input of the operation is never emptied.
    for (const auto& [handle, file] : handles_)
        if (file.path == p) return log(FileCall::create, p, 0, HFILE_ERROR);
    if (std::find(later_inputs_.begin(), later_inputs_.end(), p) != later_inputs_.end())
        return log(FileCall::create, p, 0, HFILE_ERROR);
    // A new file, or an existing one emptied.  An existing file that no handle holds is emptied
    // in place, so that its storage serves again (a benchmark writes the same file over and
    // over); one whose bytes a test still holds is given new storage.
    auto& slot = files_[p];
    // For a new path files_[p] has just made a null pointer, hence the first test. A use count of
    // 1 means that only the map owns the vector.
    if (slot && slot.use_count() == 1)
        slot->clear();
    else
        slot = std::make_shared<std::vector<std::uint8_t>>();
    auto data = slot;
    HFILE h = next_handle_++;
    handles_[h] = OpenFile{p, data, 0, true};
    return log(FileCall::create, p, 0, h);
}

HFILE MemoryFileBackend::create_new(const char* path, std::uint16_t attribute) {
    if (files_.count(path) != 0) {
        std::string p(path);
        take_fault(FileCall::create, p);  // counted as the create it stands for
        errno = EEXIST;
        return log(FileCall::create, p, 0, HFILE_ERROR);
    }
    return create(path, attribute);
}

void MemoryFileBackend::note_later_input(const char* path) {
    // A path with no file at this moment is not recorded, so a later create of it is not refused
    // on this account.
    if (files_.count(path) != 0) later_inputs_.emplace_back(path);
}

std::int32_t MemoryFileBackend::read(HFILE handle, void* destination, std::uint32_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        note_if_stale(handle);
        return log(FileCall::read, "", count, HFILE_ERROR);
    }
    OpenFile& f = it->second;
    std::uint32_t limit = count;
    if (auto fault = take_fault(FileCall::read, f.path)) {
        if (fault->kind == FaultKind::fail) return log(FileCall::read, f.path, count, HFILE_ERROR);
        if (fault->kind == FaultKind::ends_early) {
            // Kept in the handle, because the fault itself is used up. With 100 bytes stored,
            // short_bytes 10 and reads of 64, this read gives 10 and the next, without a fault of
            // its own, gives 0.
            f.ended = true;
            limit = std::min(limit, fault->short_bytes);
        }
    } else if (f.ended) {
        limit = 0;
    }
    // The position can lie beyond the end, since move_contents empties the vector under open
    // handles; the unsigned subtraction would then wrap.
    std::size_t available = f.data->size() > f.position ? f.data->size() - f.position : 0;
    std::size_t n = std::min<std::size_t>(limit, available);
    if (n > 0) std::memcpy(destination, f.data->data() + f.position, n);
    f.position += n;
    return log(FileCall::read, f.path, count, static_cast<std::int32_t>(n));
}

std::int32_t MemoryFileBackend::write(HFILE handle, const void* source, std::uint32_t count) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.writable) {
        note_if_stale(handle);
        return log(FileCall::write, "", count, HFILE_ERROR);
    }
    OpenFile& f = it->second;
    std::uint32_t n = count;
    if (auto fault = take_fault(FileCall::write, f.path)) {
        if (fault->kind == FaultKind::fail) return log(FileCall::write, f.path, count, HFILE_ERROR);
        if (fault->kind == FaultKind::short_write) n = std::min(n, fault->short_bytes);
    }
    const auto* in = static_cast<const std::uint8_t*>(source);
    if (f.position == f.data->size()) {
        f.data->insert(f.data->end(), in, in + n);  // appending, the usual case: no zero fill first
    } else {
        // Grows the file only when the write passes its end: size 10, position 8 and 5 bytes give
        // size 13. If the position is already beyond the end, the gap is filled with zeros.
        if (f.data->size() < f.position + n) f.data->resize(f.position + n);
        std::copy(in, in + n, f.data->begin() + static_cast<std::ptrdiff_t>(f.position));
    }
    f.position += n;
    return log(FileCall::write, f.path, count, static_cast<std::int32_t>(n));
}

int MemoryFileBackend::close(HFILE handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        note_if_stale(handle);
        return log(FileCall::close, "", 0, HFILE_ERROR);
    }
    // Copied because erasing the handle destroys its path, which the fault lookup and the log
    // still need.
    std::string p = it->second.path;
    closed_handles_.push_back(handle);
    handles_.erase(it);  // a failed close still releases the handle, as a real one does
    if (take_fault(FileCall::close, p)) return log(FileCall::close, p, 0, HFILE_ERROR);
    return log(FileCall::close, p, 0, 0);
}

int MemoryFileBackend::remove_file(const char* path) {
    std::string p(path);
    // Checked before existence, so a path marked this way reports EACCES even when there is no
    // such file.
    if (std::find(failing_removals_.begin(), failing_removals_.end(), p) != failing_removals_.end()) {
        errno = EACCES;
        return HFILE_ERROR;
    }
    if (files_.erase(p) == 0) {
        errno = ENOENT;
        return HFILE_ERROR;
    }
    return 0;
}

}  // namespace kelvo::platform
