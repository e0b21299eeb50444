// The pack and unpack operations on a given context (the exported functions and the C++
// interface both run them).
#pragma once

#include <cstdint>

#include "api/context.h"
#include "compress/compression_levels.h"
#include "platform/worker_pool.h"

namespace kelvo::engine {

// How a pack encodes: the exact encoder by default (what the C interface writes), or a
// compression level, in chunks on up to `threads` threads (of `pool`, or of the call's own).
struct PackEncoding {
    int level = EXACT_LEVEL;
    unsigned threads = 1;
    platform::WorkerPool* pool = nullptr;
};

std::int16_t pack_operation(Context& ctx, const char* source, const char* archive, std::int32_t volume_size,
                            const char* password, const PackEncoding& encoding = {});

std::int16_t unpack_operation(Context& ctx, const char* archive, const char* target, const char* password,
                              const char* caption, void* owner);

}  // namespace kelvo::engine
