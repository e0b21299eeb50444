// Test support for packs at a compression level: the archive of some bytes packed in memory,
// and the failure cases of a pack with the checks of what a failed pack must leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "operation_fixture.h"

namespace kelvo::test {

// The archive (one volume) of `data` packed at `level` on `threads`; the pack must succeed and
// release its memory.
inline std::vector<std::uint8_t> packed_at_level(const std::vector<std::uint8_t>& data, int level, unsigned threads,
                                                 platform::WorkerPool* pool = nullptr) {
    MemoryOperation m;
    m.files.put("data.bin", data);
    EXPECT_EQ(m.pack_at("data.bin", "data.kel", level, threads, -1, nullptr, pool), 1);
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
    return m.files.contents("data.kel");
}

// A fault injected into a pack, and the code the pack must end with.
struct PackFailureCase {
    const char* name;
    std::int32_t volume_size;
    platform::Fault fault;
    std::int16_t result;
};

inline void PrintTo(const PackFailureCase& c, std::ostream* os) { *os << c.name; }

// The `nth` call of `call` on `path` fails.
inline platform::Fault failing(platform::FileCall call, const char* path, unsigned nth) {
    return platform::Fault{call, path, nth, platform::FaultKind::fail, 0};
}

// What a failed pack of `source` into `archive` must leave: no memory block or handle held, no
// call on a closed handle, volume 0 with its zeroed placeholder, and the source read up to the
// first failed call and no further.
inline void expect_left_as_failed(const MemoryOperation& m, const char* source, const char* archive) {
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_EQ(m.files.stale_handle_calls(), 0u);
    EXPECT_TRUE(holds_placeholder(m.files.contents(archive)));
    unsigned reads_after_failure = 0;
    bool failed_yet = false;
    for (const auto& call : m.files.calls()) {
        if (call.call == platform::FileCall::read && call.path == source && failed_yet) ++reads_after_failure;
        if (call.result == platform::HFILE_ERROR) failed_yet = true;
    }
    EXPECT_EQ(reads_after_failure, 0u);
}

// Packs `data` from `source` into `archive` at `level` on `threads` with the case's fault: the
// pack must end with the case's code and leave what a failed pack leaves.
inline void expect_pack_fails_as(const PackFailureCase& c, const std::vector<std::uint8_t>& data, int level,
                                 unsigned threads, const char* source, const char* archive) {
    MemoryOperation m;
    m.files.put(source, data);
    m.files.inject(c.fault);
    EXPECT_EQ(m.pack_at(source, archive, level, threads, c.volume_size), c.result);
    expect_left_as_failed(m, source, archive);
}

}  // namespace kelvo::test
