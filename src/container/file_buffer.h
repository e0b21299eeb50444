// The 8192-byte buffer through which archive volumes are written (packing) or read
// (unpacking) a byte at a time, and the two block routines that move the plain data past it
// while folding every byte into the CRC.
//
// The byte routines are inline: the bit writer and reader call them for every packed byte,
// while the platform is reached only when the buffer fills or empties (one call per 8192
// bytes).  Only the failure value HFILE_ERROR counts as a failure of a buffered write; the
// block writer of the target also treats a short count as one.
#pragma once

#include <cstdint>

#include "api/context.h"
#include "container/crc32.h"

namespace kelvo::engine {

inline HFILE buffer_open(Context& ctx, const char* path, std::uint16_t mode) {
    ctx.file_buffer.position = static_cast<std::int16_t>(FILE_BUFFER_SIZE);
    ctx.file_buffer.fill_count = static_cast<std::int16_t>(FILE_BUFFER_SIZE);
    return platform::_lopen(*ctx.platform, path, mode);
}

inline HFILE buffer_create(Context& ctx, const char* path, std::uint16_t attribute) {
    ctx.file_buffer.position = 0;
    return platform::_lcreat(*ctx.platform, path, attribute);
}

// The refill path of buffer_read_byte, out of line: it runs once per 8192 bytes.
std::uint16_t buffer_refill(Context& ctx, HFILE handle);

inline std::uint16_t buffer_read_byte(Context& ctx, HFILE handle) {
    FileBuffer& fb = ctx.file_buffer;
    if (fb.position == static_cast<std::int16_t>(FILE_BUFFER_SIZE)) return buffer_refill(ctx, handle);
    if (fb.position < fb.fill_count) return fb.data[fb.position++];
    record_failure(ctx, RESULT_FILE_TOO_SHORT);  // the last refill ended before the buffer did
    return 0;
}

// Writes the full buffer; out of line, once per 8192 bytes.
void buffer_write_full(Context& ctx, HFILE handle);

inline void buffer_write_byte(Context& ctx, std::uint8_t value, HFILE handle) {
    FileBuffer& fb = ctx.file_buffer;
    // After a failed write of the full buffer the position stays at its end; the operation
    // ends with that failure, and later bytes are dropped rather than stored past the buffer.
    if (fb.position >= static_cast<std::int16_t>(FILE_BUFFER_SIZE)) return;
    fb.data[fb.position++] = value;
    if (fb.position == static_cast<std::int16_t>(FILE_BUFFER_SIZE)) buffer_write_full(ctx, handle);
}

void buffer_flush(Context& ctx, HFILE handle);

// Reads up to `count` bytes of the source; adds them to plain_count and the CRC.  Returns the
// number read, 0 at the end of the file and after a failure (-3 recorded).
std::uint16_t read_block_with_crc(Context& ctx, std::uint8_t* destination, HFILE handle, std::uint16_t count);

// Writes `count` bytes to the target and folds them into the CRC; a short or failed write
// records -4 and leaves the CRC unchanged.
void write_block_with_crc(Context& ctx, const std::uint8_t* source, HFILE handle, std::uint16_t count);

}  // namespace kelvo::engine
