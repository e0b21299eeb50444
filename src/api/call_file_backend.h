// The file backend of one C++ interface call: the platform's backend with the call's options
// applied.
//
// It forwards to the backend underneath (POSIX, or the memory backend in the tests) and adds
// what the C++ options ask for, without the engine knowing:
// - exclusive creation: without `overwrite` a file is created only when none of that name
//   exists (the backend's create_new: O_EXCL on POSIX), so an existing archive, volume or
//   target is never emptied;
// - an output handler: the unpack's target is not created; its handle delivers the plain data
//   to the handler;
// - an archive descriptor (POSIX): the first open (volume 0) reads from a descriptor the host
//   gave; every later open fails, since further volumes cannot be found by name;
// - the header: the first 40-byte read of the first file opened is kept, so that the unpack
//   can report the archive's sizes and the progress its total.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/file_services.h"

namespace kelvo::engine {

class CallFileBackend final : public platform::FileBackend {
public:
    using Output = std::function<bool(const std::uint8_t*, std::size_t)>;

    explicit CallFileBackend(platform::FileBackend& base) : base_(base) {}

    bool overwrite = true;
    const Output* output = nullptr;  // when set, `create` makes the output handle
    int archive_fd = -1;

    bool header_seen() const { return header_seen_; }
    const std::uint8_t* header() const { return header_; }

    platform::HFILE open(const char* path, std::uint16_t mode) override;
    platform::HFILE create(const char* path, std::uint16_t attribute) override;
    std::int32_t read(platform::HFILE handle, void* destination, std::uint32_t count) override;
    std::int32_t write(platform::HFILE handle, const void* source, std::uint32_t count) override;
    int close(platform::HFILE handle) override;
    void note_later_input(const char* path) override;
    void forget_later_inputs() override;

    // The handle of the output handler; no descriptor reaches it.
    static constexpr platform::HFILE OUTPUT_HANDLE = 0x7FFF0001;

private:
    platform::FileBackend& base_;
    bool first_open_done_ = false;
    platform::HFILE first_handle_ = platform::HFILE_ERROR;
    bool header_seen_ = false;
    std::uint8_t header_[40] = {};
};

}  // namespace kelvo::engine
