// The compression loop: the whole source into the packed stream, with lazy matching.
#pragma once

#include "api/context.h"

namespace kelvo::engine {

// Reads the source through ctx.op.source_handle and writes the packed stream; leaves a failure
// in error_flag / error_code.  Leaves the match finder's blocks held for the caller to free.
void compress_stream(Context& ctx);

}  // namespace kelvo::engine
