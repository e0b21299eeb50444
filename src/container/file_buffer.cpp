// The out-of-line parts of the file buffer and the plain-data block routines.
#include "container/file_buffer.h"

namespace kelvo::engine {

std::uint16_t buffer_refill(Context& ctx, HFILE handle) {
    FileBuffer& fb = ctx.file_buffer;
    std::int32_t n = platform::_lread(*ctx.platform, handle, fb.data, FILE_BUFFER_SIZE);
    fb.fill_count = static_cast<std::int16_t>(n);
    if (n == HFILE_ERROR) {
        record_failure(ctx, RESULT_READ_ERROR);
        return 0;
    }
    if (n == 0) {
        record_failure(ctx, RESULT_FILE_TOO_SHORT);
        return 0;
    }
    fb.position = 1;
    return fb.data[0];
}

void buffer_write_full(Context& ctx, HFILE handle) {
    FileBuffer& fb = ctx.file_buffer;
    std::int32_t r = platform::_lwrite(*ctx.platform, handle, fb.data, FILE_BUFFER_SIZE);
    if (r == HFILE_ERROR) {
        record_failure(ctx, RESULT_WRITE_ERROR);  // the buffer stays full
        return;
    }
    fb.position = 0;
}

void buffer_flush(Context& ctx, HFILE handle) {
    FileBuffer& fb = ctx.file_buffer;
    if (fb.position > 0) {
        std::int32_t r = platform::_lwrite(*ctx.platform, handle, fb.data, static_cast<std::uint32_t>(fb.position));
        if (r == HFILE_ERROR) record_failure(ctx, RESULT_WRITE_ERROR);
    }
}

std::uint16_t read_block_with_crc(Context& ctx, std::uint8_t* destination, HFILE handle, std::uint16_t count) {
    std::int32_t n = platform::_lread(*ctx.platform, handle, destination, count);
    if (n == HFILE_ERROR) {
        record_failure(ctx, RESULT_READ_ERROR);
        return 0;
    }
    // Sizes are 32-bit in the header: a source that would reach 4 GiB cannot be stored.
    if (ctx.op.plain_count + static_cast<std::uint32_t>(n) < ctx.op.plain_count) {
        record_failure(ctx, RESULT_OTHER_ERROR);
        return 0;
    }
    ctx.op.plain_count += static_cast<std::uint32_t>(n);
    crc_add_bytes(ctx, destination, static_cast<std::size_t>(n));
    const auto& progress = ctx.platform->plain_progress;
    if (progress.on_transfer != nullptr && n > 0) progress.on_transfer(progress.user_data, static_cast<std::uint32_t>(n));
    return static_cast<std::uint16_t>(n);
}

void write_block_with_crc(Context& ctx, const std::uint8_t* source, HFILE handle, std::uint16_t count) {
    std::int32_t r = platform::_lwrite(*ctx.platform, handle, source, count);
    if (r == HFILE_ERROR || r < static_cast<std::int32_t>(count)) {
        record_failure(ctx, RESULT_WRITE_ERROR);
        return;
    }
    crc_add_bytes(ctx, source, count);
    const auto& progress = ctx.platform->plain_progress;
    if (progress.on_transfer != nullptr) progress.on_transfer(progress.user_data, count);
}

}  // namespace kelvo::engine
