// The buffer through which archive volumes are written (packing) or read (unpacking) a byte at
// a time.
//
// The byte routines are inline: the bit writer and reader call them for every packed byte,
// while the platform is reached only when the buffer fills or empties: one write per 8192
// bytes, one read per refill.  A refill asks for `read_size` bytes into `read_area`: the
// buffer's own 8192 bytes unless the operation gives it a larger area (the unpack operation
// gives a large archive FILE_READ_SIZE bytes of its own, so that its volumes are read 256 KiB per
// system call rather than 8 KiB).  The bytes a volume yields, and where a read fails or a file
// ends short, are the same for any size: only the number of calls differs.  Only the failure
// value HFILE_ERROR counts as a failure of a buffered write.  The buffer serves one file at a
// time and one direction per operation; its state is set only by buffer_open, buffer_create and
// buffer_read_into.  Its fields are 32-bit, since a read area may hold more than 32767 bytes.
//
// The bytes are left uninitialised: only bytes written or delivered by a refill are ever read,
// and an operation then touches no more of the buffer's pages than it uses.
#pragma once

#include <cstdint>

#include "format/result_codes.h"
#include "platform/platform.h"

namespace kelvo::engine {

using platform::HFILE;
using platform::HFILE_ERROR;

inline constexpr unsigned FILE_BUFFER_SIZE = 8192;
// The read area the unpack operation gives the buffer for an archive of at least
// FILE_READ_THRESHOLD packed bytes.  Below that the area's own cost is more than it saves: its
// 64 pages, each faulted in, zeroed and charged once (some 80 to 100 us), against some 28 us per
// MB of archive that the 31 fewer reads in 32 save.
inline constexpr unsigned FILE_READ_SIZE = 256 * 1024;
inline constexpr std::uint32_t FILE_READ_THRESHOLD = 4u << 20;

struct FileBuffer {
    std::uint8_t data[FILE_BUFFER_SIZE];
    // Reading: the index of the next byte in the read area, read_size when the next read
    // refills it; writing: the number of bytes held in data.
    std::int32_t position = 0;
    // Reading: the bytes the last refill delivered (-1 after a failed one).
    std::int32_t fill_count = 0;
    // Reading: where refills go (null: data) and how many bytes each asks for.
    std::uint8_t* read_area = nullptr;
    std::uint32_t read_size = FILE_BUFFER_SIZE;
};

// Gives the buffer a larger area to read into, of `size` bytes (at least FILE_BUFFER_SIZE), for
// the volume open and those after it; before the first refill of the open volume (only its
// header read), since the buffer starts empty again.  The area must outlive the reading.
inline void buffer_read_into(FileBuffer& fb, std::uint8_t* area, std::uint32_t size) {
    fb.read_area = area;
    fb.read_size = size;
    fb.position = static_cast<std::int32_t>(size);
    fb.fill_count = static_cast<std::int32_t>(size);
}

inline HFILE buffer_open(FileBuffer& fb, platform::Platform& p, const char* path, std::uint16_t mode) {
    if (fb.read_area == nullptr) {
        fb.read_area = fb.data;
        fb.read_size = FILE_BUFFER_SIZE;
    }
    fb.position = static_cast<std::int32_t>(fb.read_size);
    fb.fill_count = static_cast<std::int32_t>(fb.read_size);
    return platform::_lopen(p, path, mode);
}

inline HFILE buffer_create(FileBuffer& fb, platform::Platform& p, const char* path, std::uint16_t attribute) {
    fb.position = 0;
    return platform::_lcreat(p, path, attribute);
}

// The refill path of buffer_read_byte, out of line: it runs once per read.
std::uint16_t buffer_refill(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

inline std::uint16_t buffer_read_byte(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle) {
    if (fb.position == static_cast<std::int32_t>(fb.read_size)) return buffer_refill(fb, p, error, handle);
    if (fb.position < fb.fill_count) return fb.read_area[fb.position++];
    record_failure(error, RESULT_FILE_TOO_SHORT);  // the last refill ended before the buffer did
    return 0;
}

// Writes the full buffer; out of line, once per 8192 bytes.
void buffer_write_full(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

inline void buffer_write_byte(FileBuffer& fb, platform::Platform& p, ErrorState& error, std::uint8_t value,
                              HFILE handle) {
    // After a failed write of the full buffer the position stays at its end; the operation
    // ends with that failure, and later bytes are dropped rather than stored past the buffer.
    if (fb.position >= static_cast<std::int32_t>(FILE_BUFFER_SIZE)) return;
    fb.data[fb.position++] = value;
    if (fb.position == static_cast<std::int32_t>(FILE_BUFFER_SIZE)) buffer_write_full(fb, p, error, handle);
}

void buffer_flush(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle);

}  // namespace kelvo::engine
