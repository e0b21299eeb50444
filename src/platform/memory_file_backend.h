// The memory file backend: files held in memory, with faults injected on request.
//
// Tests, fuzzers and the benchmark run the engine on it so that no disk is involved and every
// failure path can be reached: the k-th open, create, read, write or close of a named file can
// be made to fail, a write can be made short, and a file can simply be put in shorter than the
// caller expects.  It keeps the rule of every backend that a create never empties a file the
// operation holds open or has noted as a later input (by name: there are no links here).  Every call is recorded in order (the fault sweep replays an operation once
// for every recorded call), and open handles are counted so that a test can check that nothing
// was left open.
//
// A failed call sets errno as a system's would: ENOENT for a file or directory that is not
// there, EEXIST for an exclusive create of a file that is, EBADF for a handle that is not open,
// and the fault's own number for an injected fault.
//
// Not thread-safe: one backend serves one operation at a time.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace kelvo::platform {

enum class FileCall { open, create, read, write, close };

const char* file_call_name(FileCall call);

struct FileCallRecord {
    FileCall call;
    std::string path;
    std::uint32_t count = 0;   // bytes asked for (read, write)
    std::int32_t result = 0;   // handle, byte count, 0 or HFILE_ERROR
};

enum class FaultKind {
    fail,         // the call returns HFILE_ERROR
    short_write,  // a write stores `short_bytes` bytes (fewer than asked) and reports that count
    ends_early,   // a read finds the file ended: it delivers `short_bytes` bytes at most, and
                  // every later read of that handle delivers nothing
};

struct Fault {
    FileCall call;
    std::string path;       // the file the call concerns
    unsigned nth = 1;       // the nth such call on that file, counted from 1
    FaultKind kind = FaultKind::fail;
    std::uint32_t short_bytes = 0;
    int error_number = EIO;  // errno of a failing call
};

class MemoryFileBackend final : public FileBackend {
public:
    MemoryFileBackend() = default;

    // Files.
    void put(const std::string& path, std::vector<std::uint8_t> bytes);
    void put(const std::string& path, const std::string& bytes);
    bool exists(const std::string& path) const;
    // The contents of a file; empty when it does not exist (test with `exists`).
    std::vector<std::uint8_t> contents(const std::string& path) const;
    // Moves the contents of a file into `out` without copying them; the file stays, empty, with
    // the storage `out` had, so that a file written over and over needs no new memory (the
    // benchmark takes each archive so).  `out` ends empty when the file does not exist.
    void move_contents(const std::string& path, std::vector<std::uint8_t>& out);
    void remove(const std::string& path);
    std::vector<std::string> paths() const;  // in sorted order
    // Creating a file whose path begins with `prefix` fails, as in a directory that does not exist.
    void add_missing_directory(const std::string& prefix);
    // remove_file of `path` fails (EACCES), as for a file in a directory one may not write.
    void fail_removal(const std::string& path) { failing_removals_.push_back(path); }

    // Faults.
    void inject(const Fault& fault);
    void clear_faults();
    // Fault numbers count the calls on each file since the backend was made; after this they
    // count from here on (for example from the start of an unpack that follows a pack).
    void reset_call_counts() { call_counts_.clear(); }

    // The log of calls, in order.
    const std::vector<FileCallRecord>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }

    // Handles opened or created and not yet closed.
    unsigned open_handles() const;
    // Reads, writes and closes of a handle that had already been closed.  On a real system the
    // number may belong to another file by then (another thread's), so the engine must never
    // make such a call; closing HFILE_ERROR is harmless and not counted.
    unsigned stale_handle_calls() const { return stale_handle_calls_; }

    // FileBackend.
    HFILE open(const char* path, std::uint16_t mode) override;
    HFILE create(const char* path, std::uint16_t attribute) override;
    HFILE create_new(const char* path, std::uint16_t attribute) override;
    std::int32_t read(HFILE handle, void* destination, std::uint32_t count) override;
    std::int32_t write(HFILE handle, const void* source, std::uint32_t count) override;
    int close(HFILE handle) override;
    void note_later_input(const char* path) override;
    void forget_later_inputs() override { later_inputs_.clear(); }
    int remove_file(const char* path) override;

private:
    struct OpenFile {
        std::string path;
        std::shared_ptr<std::vector<std::uint8_t>> data;
        std::size_t position = 0;
        bool writable = false;
        bool ended = false;  // an injected early end of the file
    };

    std::optional<Fault> take_fault(FileCall call, const std::string& path);
    std::int32_t log(FileCall call, const std::string& path, std::uint32_t count, std::int32_t result);

    std::map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> files_;
    void note_if_stale(HFILE handle);

    std::map<HFILE, OpenFile> handles_;
    std::vector<HFILE> closed_handles_;
    unsigned stale_handle_calls_ = 0;
    std::vector<std::string> missing_directories_;
    std::vector<std::string> failing_removals_;
    std::vector<std::string> later_inputs_;
    std::vector<Fault> faults_;
    std::map<std::pair<int, std::string>, unsigned> call_counts_;
    std::vector<FileCallRecord> calls_;
    HFILE next_handle_ = 5;
};

}  // namespace kelvo::platform
