// The 8192-byte buffer through which archive volumes are written (packing) or read
// (unpacking) a byte at a time.
//
// The byte routines are inline: the bit writer and reader call them for every packed byte,
// while the platform is reached only when the buffer fills or empties (one call per 8192
// bytes).  Only the failure value HFILE_ERROR counts as a failure of a buffered write.  The
// buffer serves one file at a time and one direction per operation; its state is set only by
// buffer_open and buffer_create.
#pragma once

#include <cstdint>

#include "format/result_codes.h"
#include "platform/platform.h"

namespace kelvo::engine {

using platform::HFILE;
using platform::HFILE_ERROR;

inline constexpr unsigned FILE_BUFFER_SIZE = 8192;

struct FileBuffer {
    std::uint8_t data[FILE_BUFFER_SIZE] = {};
    // Reading: the index of the next byte, FILE_BUFFER_SIZE when the next read refills the
    // buffer; writing: the number of bytes held.
    std::int16_t position = 0;
    // Reading: the bytes the last refill delivered (-1 after a failed one).
    std::int16_t fill_count = 0;
};

inline HFILE buffer_open(FileBuffer& fb, platform::Platform& p, const char* path, std::uint16_t mode) {
    fb.position = static_cast<std::int16_t>(FILE_BUFFER_SIZE);
    fb.fill_count = static_cast<std::int16_t>(FILE_BUFFER_SIZE);
    return platform::_lopen(p, path, mode);
}

inline HFILE buffer_create(FileBuffer& fb, platform::Platform& p, const char* path, std::uint16_t attribute) {
    fb.position = 0;
    return platform::_lcreat(p, path, attribute);
}

// The refill path of buffer_read_byte, out of line: it runs once per 8192 bytes.
std::uint16_t buffer_refill(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

inline std::uint16_t buffer_read_byte(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle) {
    if (fb.position == static_cast<std::int16_t>(FILE_BUFFER_SIZE)) return buffer_refill(fb, p, error, handle);
    if (fb.position < fb.fill_count) return fb.data[fb.position++];
    record_failure(error, RESULT_FILE_TOO_SHORT);  // the last refill ended before the buffer did
    return 0;
}

// Writes the full buffer; out of line, once per 8192 bytes.
void buffer_write_full(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

inline void buffer_write_byte(FileBuffer& fb, platform::Platform& p, ErrorState& error, std::uint8_t value,
                              HFILE handle) {
    // After a failed write of the full buffer the position stays at its end; the operation
    // ends with that failure, and later bytes are dropped rather than stored past the buffer.
    if (fb.position >= static_cast<std::int16_t>(FILE_BUFFER_SIZE)) return;
    fb.data[fb.position++] = value;
    if (fb.position == static_cast<std::int16_t>(FILE_BUFFER_SIZE)) buffer_write_full(fb, p, error, handle);
}

void buffer_flush(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

}  // namespace kelvo::engine
