// The plain data's block routines: every byte read from the source or written to the target is
// counted and folded into the CRC, and reported to the platform's progress observer once per
// block.
#include "container/plain_stream.h"

#include "container/crc32.h"

namespace kelvo::engine {

std::uint16_t read_block_with_crc(PlainStream& plain, std::uint8_t* destination, HFILE handle, std::uint16_t count) {
    return static_cast<std::uint16_t>(read_large_block_with_crc(plain, destination, handle, count));
}

std::uint32_t read_large_block_with_crc(PlainStream& plain, std::uint8_t* destination, HFILE handle,
                                        std::uint32_t count) {
    std::int32_t n = platform::_lread(*plain.platform, handle, destination, count);
    if (n == HFILE_ERROR) {
        record_failure(*plain.error, RESULT_READ_ERROR);
        return 0;
    }
    // Sizes are 32-bit in the header: a source that would reach 4 GiB cannot be stored.
    if (plain.plain_count + static_cast<std::uint32_t>(n) < plain.plain_count) {
        record_failure(*plain.error, RESULT_OTHER_ERROR);
        return 0;
    }
    plain.plain_count += static_cast<std::uint32_t>(n);
    crc_add_bytes(plain.crc_value, destination, static_cast<std::size_t>(n));
    const auto& progress = plain.platform->plain_progress;
    if (progress.on_transfer != nullptr && n > 0) progress.on_transfer(progress.user_data, static_cast<std::uint32_t>(n));
    return static_cast<std::uint32_t>(n);
}

void write_block_with_crc(PlainStream& plain, const std::uint8_t* source, HFILE handle, std::uint32_t count) {
    std::int32_t r = platform::_lwrite(*plain.platform, handle, source, count);
    if (r == HFILE_ERROR || r < static_cast<std::int32_t>(count)) {
        record_failure(*plain.error, RESULT_WRITE_ERROR);
        return;
    }
    crc_add_bytes(plain.crc_value, source, count);
    const auto& progress = plain.platform->plain_progress;
    if (progress.on_transfer != nullptr) progress.on_transfer(progress.user_data, count);
}

}  // namespace kelvo::engine
