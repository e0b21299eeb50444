// The expansion loop: symbols back into plain bytes, chunk by chunk, the chunk buffer being the
// window.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

// Starts the symbol decoder and the bit reader, clears the pending copy and chunk_buffer.
void begin_expansion(Context& ctx);

// Produces the next n plain bytes at the start of `buffer`, which must be chunk_buffer, passed
// unchanged on every call: n is 4096 on every call but the last, and 1 to 4096 on the last.
// After a recorded failure the bytes of this call are not to be used.  n = 0 produces nothing;
// n above 4096 records -14 and produces nothing.
void expand_chunk(Context& ctx, unsigned n, std::uint8_t* buffer);

}  // namespace kelvo::engine
