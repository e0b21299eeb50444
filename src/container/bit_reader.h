// The bit reader: a 16-bit look-ahead window over the packed stream, read from the archive's
// volumes through the file buffer.
//
// The decoder looks at `bit_window` directly (its top 12 or 8 bits index a table) and consumes
// bits with `skip_bits` and `read_bits`.  Each fetched byte counts `packed_count` down and tests
// the volume mark; after the last packed byte, and after any recorded failure, every fetch
// yields a zero byte without reading, so that a failure to open the next volume stays the
// operation's result.
//
// The stream is only as long as the header's packed size.  The reader keeps 16 bits, and up to 7
// more, fetched ahead of what the decoder consumed, so near the end it fetches up to two zero
// bytes past the last packed byte for its look-ahead alone, as a valid stream needs.  A third
// one means that a bit the decoder consumed lies beyond the stream (with 16 + at most 7 bits
// ahead, three bytes past the end leave at least one consumed bit past it): the data is damaged
// and the operation ends there (-6), instead of decoding zero bits into as many plain bytes as
// the header asks for.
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
    std::uint8_t fetched_past_end = 0;  // zero bytes fetched after the last packed byte (at most 3)
};

// The zero bytes past the stream's end that the look-ahead alone can need.
inline constexpr unsigned LOOK_AHEAD_PAST_END = 2;

inline void fetch_packed_byte(BitReader& r, VolumeStream& archive) {
    VolumeFiles& v = archive.volumes;
    if (v.packed_count == 0 || failed(*archive.error)) {
        r.current_byte = 0;
        if (!failed(*archive.error) && ++r.fetched_past_end > LOOK_AHEAD_PAST_END)
            record_failure(*archive.error, RESULT_DAMAGED_FILE);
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
    r.fetched_past_end = 0;
    skip_bits(r, archive, 16);
}

}  // namespace kelvo::engine
