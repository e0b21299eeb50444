// A file backend whose files take every write and keep nothing.
//
// The best compression level runs the exact encoder over the source for its choices alone (its
// tokens and blocks, against which it measures its own); the exact encoder writes its stream as
// ever, through a file buffer, and its writes end here.  A create gives the one handle there is,
// every write succeeds in full, and nothing can be opened or read.
#pragma once

#include <cstdint>

#include "platform/file_services.h"

namespace kelvo::platform {

class DiscardingFileBackend final : public FileBackend {
public:
    static constexpr HFILE HANDLE = 1;

    HFILE open(const char* /*path*/, std::uint16_t /*mode*/) override { return HFILE_ERROR; }
    HFILE create(const char* /*path*/, std::uint16_t /*attribute*/) override { return HANDLE; }
    std::int32_t read(HFILE /*handle*/, void* /*destination*/, std::uint32_t /*count*/) override {
        return HFILE_ERROR;
    }
    std::int32_t write(HFILE handle, const void* /*source*/, std::uint32_t count) override {
        return handle == HANDLE ? static_cast<std::int32_t>(count) : HFILE_ERROR;
    }
    int close(HFILE handle) override { return handle == HANDLE ? 0 : HFILE_ERROR; }
};

}  // namespace kelvo::platform
