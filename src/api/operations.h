// The pack and unpack operations on a given context (the exported functions and the C++
// interface both run them).
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

std::int16_t pack_operation(Context& ctx, const char* source, const char* archive, std::int32_t volume_size,
                            const char* password);

std::int16_t unpack_operation(Context& ctx, const char* archive, const char* target, const char* password,
                              const char* caption, void* owner);

}  // namespace kelvo::engine
