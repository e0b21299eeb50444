// The file backend of one C++ interface call: the platform's backend with the call's options
// applied, and the host's memory and callback endpoints beside it.
//
// The engine opens, creates, reads, writes and closes files by name and never knows where they
// are.  This backend decides, call by call:
// - host endpoints: the source, the volumes or the target of this call may be memory or the
//   host's callbacks (host_endpoints.h); those calls are served there, under handles no
//   descriptor reaches;
// - exclusive creation: without `overwrite` a file is created only when none of that name
//   exists (the backend's create_new: O_EXCL on POSIX), so an existing archive, volume or
//   target is never emptied; with it, an existing file is emptied, but still not counted as the
//   call's own;
// - an archive descriptor (POSIX): the first open (volume 0) reads from a descriptor the host
//   gave; every later open fails, since further volumes cannot be found by name;
// - cancellation: once the host has asked to stop, every call fails (a close still releases its
//   handle), so the engine ends the operation the way it ends on any failure, and the call
//   turns that into the code of a cancel;
// - the reason: the errno of the first system call that fails is kept with the file it
//   concerned (a later successful open of that same file forgets it: the prompt's retry
//   worked), and the files this call created are listed, so that a failure can remove them;
// - the header: the first 40-byte read of the first file opened is kept, so that the unpack
//   can report the archive's sizes, the progress its total, and a target in memory its room.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_services.h"

namespace kelvo::engine {

// A failed call, and the file it concerned (for a host endpoint, the engine's name of it).
struct CallFailure {
    std::error_code error;
    std::string path;
    bool host = false;
};

// One open file of a host endpoint.
class HostFile {
public:
    virtual ~HostFile() = default;
    virtual std::int32_t read(void* destination, std::uint32_t count);
    virtual std::int32_t write(const void* source, std::uint32_t count);
    // Ends the file; false when the host refused to.
    virtual bool close() { return true; }
};

// The host's endpoints of one call.  Each returns whether the call is one of the host's (when
// not, it goes to the file system); when it is and fails, the handle is null and the failure
// noted with `note`.
class HostEndpoints {
public:
    virtual ~HostEndpoints() = default;
    virtual bool open(const std::string& path, std::uint16_t mode, std::unique_ptr<HostFile>& file) = 0;
    virtual bool create(const std::string& path, std::unique_ptr<HostFile>& file) = 0;
};

class CallFileBackend final : public platform::FileBackend {
public:
    explicit CallFileBackend(platform::FileBackend& base) : base_(base) {}

    bool overwrite = true;
    int archive_fd = -1;
    HostEndpoints* host = nullptr;
    std::stop_token stop;

    // Cancellation asked for by the progress handler.
    void request_cancel() { cancel_requested_ = true; }
    bool cancelling() const { return cancel_requested_ || stop.stop_requested(); }
    // True when a call was refused because of cancellation.
    bool refused_for_cancel() const { return refused_for_cancel_; }

    // Notes a failure unless one is noted already (the first failure ends the operation).
    void note(std::error_code error, std::string path, bool host_file = false);
    const std::optional<CallFailure>& failure() const { return failure_; }

    // The files this call brought into existence, in order (not those it emptied).
    const std::vector<std::string>& created() const { return created_; }
    // Removes them; true when every one is gone.
    bool remove_created();

    bool header_seen() const { return header_seen_; }
    const std::uint8_t* header() const { return header_; }

    platform::HFILE open(const char* path, std::uint16_t mode) override;
    platform::HFILE create(const char* path, std::uint16_t attribute) override;
    std::int32_t read(platform::HFILE handle, void* destination, std::uint32_t count) override;
    std::int32_t write(platform::HFILE handle, const void* source, std::uint32_t count) override;
    int close(platform::HFILE handle) override;
    void note_later_input(const char* path) override { base_.note_later_input(path); }
    void forget_later_inputs() override { base_.forget_later_inputs(); }
    int remove_file(const char* path) override { return base_.remove_file(path); }

private:
    platform::HFILE refuse();
    platform::HFILE note_system_failure(const char* path);
    platform::HFILE adopt(std::unique_ptr<HostFile> file);

    platform::FileBackend& base_;
    bool cancel_requested_ = false;
    bool refused_for_cancel_ = false;
    std::optional<CallFailure> failure_;
    std::vector<std::string> created_;
    std::map<platform::HFILE, std::unique_ptr<HostFile>> host_files_;
    platform::HFILE next_host_handle_ = FIRST_HOST_HANDLE;
    std::map<platform::HFILE, std::string> open_paths_;
    bool first_open_done_ = false;
    platform::HFILE first_handle_ = platform::HFILE_ERROR;
    bool header_seen_ = false;
    std::uint8_t header_[40] = {};

    // Handles of host endpoints: far above any descriptor.
    static constexpr platform::HFILE FIRST_HOST_HANDLE = 0x7FFF0001;
};

}  // namespace kelvo::engine
