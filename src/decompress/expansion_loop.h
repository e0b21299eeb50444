// The expansion loop: symbols back into plain bytes, chunk by chunk, the chunk buffer being the
// window.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

void begin_expansion(Context& ctx);
// Produces the next n (1 to 4096) plain bytes at the start of `buffer` (always chunk_buffer).
void expand_chunk(Context& ctx, unsigned n, std::uint8_t* buffer);

}  // namespace kelvo::engine
