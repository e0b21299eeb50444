// The bit reader: a 16-bit look-ahead window over the packed stream, read from the archive's
// volumes through the file buffer.
//
// The decoder looks at `bit_window` directly (its top 12 or 8 bits index a table) and consumes
// bits with `skip_bits` and `read_bits`.  Each fetched byte counts `packed_count` down and tests
// the volume mark; after the last packed byte, and after any recorded failure, every fetch
// yields a zero byte without reading, so that a failure to open the next volume stays the
// operation's result.
#pragma once

#include <cstdint>

#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "format/result_codes.h"

namespace kelvo::engine {

struct BitReader {
    std::uint16_t bit_window = 0;    // the next 16 bits of the stream; bit 15 is the next unread bit
    std::uint16_t current_byte = 0;  // the last byte fetched
    std::int16_t bits_left = 0;      // low bits of current_byte still to be moved into bit_window, 0 to 8
};

inline void fetch_packed_byte(BitReader& r, VolumeStream& archive) {
    VolumeFiles& v = archive.volumes;
    if (v.packed_count == 0 || failed(*archive.error)) {
        r.current_byte = 0;
        return;
    }
    --v.packed_count;
    r.current_byte = static_cast<std::uint16_t>(
        buffer_read_byte(archive.buffer, *archive.platform, *archive.error, v.input_handle) & 0xFF);
    if (v.packed_count == v.volume_mark) next_input_volume(archive);
}

inline void skip_bits(BitReader& r, VolumeStream& archive, unsigned n) {
    int count = static_cast<int>(n);
    std::uint32_t window = (static_cast<std::uint32_t>(r.bit_window) << count) & 0xFFFFu;
    while (count > r.bits_left) {
        count -= r.bits_left;
        window = (window | (static_cast<std::uint32_t>(r.current_byte) << count)) & 0xFFFFu;
        fetch_packed_byte(r, archive);
        r.bits_left = 8;
    }
    r.bits_left = static_cast<std::int16_t>(r.bits_left - count);
    window |= static_cast<std::uint32_t>(r.current_byte) >> r.bits_left;
    r.bit_window = static_cast<std::uint16_t>(window);
}

inline std::uint16_t read_bits(BitReader& r, VolumeStream& archive, unsigned n) {
    const std::uint16_t value = static_cast<std::uint16_t>(r.bit_window >> (16 - n));
    skip_bits(r, archive, n);
    return value;
}

inline void bit_reader_start(BitReader& r, VolumeStream& archive) {
    r.bit_window = 0;
    r.current_byte = 0;
    r.bits_left = 0;
    skip_bits(r, archive, 16);
}

}  // namespace kelvo::engine
