// The bit reader: a 16-bit look-ahead window over the packed stream, read through FileBuffer.
//
// The decoder looks at `bit_window` directly (its top 12 or 8 bits index a table) and consumes
// bits with `skip_bits` and `read_bits`.  Each fetched byte counts `packed_count` down and tests
// the volume mark; after the last packed byte, and after any recorded failure, every fetch
// yields a zero byte without reading, so that a failure to open the next volume stays the
// operation's result.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"

namespace kelvo::engine {

inline void fetch_packed_byte(Context& ctx) {
    OperationState& op = ctx.op;
    if (op.packed_count == 0 || op.error_flag != 0) {
        ctx.bit_reader.current_byte = 0;
        return;
    }
    --op.packed_count;
    ctx.bit_reader.current_byte = static_cast<std::uint16_t>(buffer_read_byte(ctx, op.input_handle) & 0xFF);
    if (op.packed_count == op.volume_mark) next_input_volume(ctx);
}

inline void skip_bits(Context& ctx, unsigned n) {
    BitReader& r = ctx.bit_reader;
    int count = static_cast<int>(n);
    std::uint32_t window = (static_cast<std::uint32_t>(r.bit_window) << count) & 0xFFFFu;
    while (count > r.bits_left) {
        count -= r.bits_left;
        window = (window | (static_cast<std::uint32_t>(r.current_byte) << count)) & 0xFFFFu;
        fetch_packed_byte(ctx);
        r.bits_left = 8;
    }
    r.bits_left = static_cast<std::int16_t>(r.bits_left - count);
    window |= static_cast<std::uint32_t>(r.current_byte) >> r.bits_left;
    r.bit_window = static_cast<std::uint16_t>(window);
}

inline std::uint16_t read_bits(Context& ctx, unsigned n) {
    std::uint16_t r = static_cast<std::uint16_t>(ctx.bit_reader.bit_window >> (16 - n));
    skip_bits(ctx, n);
    return r;
}

inline void bit_reader_start(Context& ctx) {
    ctx.bit_reader.bit_window = 0;
    ctx.bit_reader.current_byte = 0;
    ctx.bit_reader.bits_left = 0;
    skip_bits(ctx, 16);
}

}  // namespace kelvo::engine
