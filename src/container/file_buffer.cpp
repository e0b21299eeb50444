// The out-of-line parts of the file buffer: refilling it, writing it when full, flushing it.
#include "container/file_buffer.h"

namespace kelvo::engine {

std::uint16_t buffer_refill(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle) {
    std::int32_t n = platform::_lread(p, handle, fb.read_area, fb.read_size);
    fb.fill_count = n;
    // Both failure exits leave position at read_size, so a further buffer_read_byte comes back
    // here instead of serving stale bytes.
    if (n == HFILE_ERROR) {
        record_failure(error, RESULT_READ_ERROR);
        return 0;
    }
    if (n == 0) {
        record_failure(error, RESULT_FILE_TOO_SHORT);
        return 0;
    }
    // Byte 0 is returned right here; after a refill of 100 bytes, buffer_read_byte serves indexes
    // 1 to 99, then records a short file.
    fb.position = 1;
    return fb.read_area[0];
}

void buffer_write_full(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle) {
    std::int32_t r = platform::_lwrite(p, handle, fb.data, FILE_BUFFER_SIZE);
    if (r == HFILE_ERROR) {
        record_failure(error, RESULT_WRITE_ERROR);  // the buffer stays full
        return;
    }
    fb.position = 0;
}

// Position is not reset here: a second flush before buffer_create would write the same bytes
// again.
void buffer_flush(FileBuffer& fb, platform::Platform& p, ErrorState& error, HFILE handle) {
    if (fb.position > 0) {
        std::int32_t r = platform::_lwrite(p, handle, fb.data, static_cast<std::uint32_t>(fb.position));
        if (r == HFILE_ERROR) record_failure(error, RESULT_WRITE_ERROR);
    }
}

}  // namespace kelvo::engine
