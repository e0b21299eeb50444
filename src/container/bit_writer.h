// The bit writer: fields of 0 to 16 bits, most significant bit first, into FileBuffer.
//
// After every byte handed to the buffer the volume rule is tested: once the current volume
// holds `volume_size` bytes (the header counts in volume 0) the switch is made, so that the
// byte just written still goes into the volume being closed.  The writer never tests
// `error_flag`; its caller does.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"

namespace kelvo::engine {

inline void bit_writer_start(Context& ctx) {
    ctx.bit_writer.free_bits = 8;
    ctx.bit_writer.pending_byte = 0;
}

inline void emit_packed_byte(Context& ctx, std::uint8_t byte) {
    OperationState& op = ctx.op;
    buffer_write_byte(ctx, byte, op.output_handle);
    if (op.packed_count - op.volume_mark >= op.volume_size) next_output_volume(ctx);
    // The header stores the packed size in 32 bits: a stream that would reach 4 GiB is refused.
    if (op.packed_count == 0xFFFFFFFFu) {
        record_failure(ctx, RESULT_OTHER_ERROR);
        return;
    }
    ++op.packed_count;
}

inline void write_bits(Context& ctx, unsigned n, std::uint16_t v) {
    BitWriter& w = ctx.bit_writer;
    int free_bits = w.free_bits;
    if (static_cast<int>(n) < free_bits) {
        free_bits -= static_cast<int>(n);
        w.free_bits = static_cast<std::int16_t>(free_bits);
        w.pending_byte = static_cast<std::uint16_t>(w.pending_byte | (v << free_bits));
        return;
    }
    unsigned rest = n - static_cast<unsigned>(free_bits);
    emit_packed_byte(ctx, static_cast<std::uint8_t>(w.pending_byte | (v >> rest)));
    if (rest < 8) {
        w.free_bits = static_cast<std::int16_t>(8 - rest);
        w.pending_byte = static_cast<std::uint16_t>(v << w.free_bits);
        return;
    }
    emit_packed_byte(ctx, static_cast<std::uint8_t>(v >> (rest - 8)));
    w.free_bits = static_cast<std::int16_t>(16 - rest);
    w.pending_byte = static_cast<std::uint16_t>(v << w.free_bits);
}

}  // namespace kelvo::engine
