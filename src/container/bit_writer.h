// The bit writer: fields of 0 to 16 bits, most significant bit first, into the archive's volumes
// through the file buffer.
//
// After every byte handed to the buffer the volume rule is tested: once the current volume
// holds `volume_size` bytes (the header counts in volume 0) the switch is made, so that the
// byte just written still goes into the volume being closed.  The writer never tests
// `error_flag`; its caller does.
#pragma once

#include <cstdint>

#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "format/result_codes.h"

namespace kelvo::engine {

struct BitWriter {
    // The byte being assembled, in its low 8 bits, filled from bit 7 down; bits above bit 7 may
    // hold leftovers and are never written.
    std::uint16_t pending_byte = 0;
    std::int16_t free_bits = 8;  // low bit positions of the pending byte still empty, 1 to 8
};

inline void bit_writer_start(BitWriter& w) {
    w.free_bits = 8;
    w.pending_byte = 0;
}

inline void emit_packed_byte(VolumeStream& archive, std::uint8_t byte) {
    VolumeFiles& v = archive.volumes;
    buffer_write_byte(archive.buffer, *archive.platform, *archive.error, byte, v.output_handle);
    if (v.packed_count - v.volume_mark >= v.volume_size) next_output_volume(archive);
    // The header stores the packed size in 32 bits: a stream that would reach 4 GiB is refused.
    if (v.packed_count == 0xFFFFFFFFu) {
        record_failure(*archive.error, RESULT_OTHER_ERROR);
        return;
    }
    ++v.packed_count;
}

inline void write_bits(BitWriter& w, VolumeStream& archive, unsigned n, std::uint16_t v) {
    int free_bits = w.free_bits;
    if (static_cast<int>(n) < free_bits) {
        free_bits -= static_cast<int>(n);
        w.free_bits = static_cast<std::int16_t>(free_bits);
        w.pending_byte = static_cast<std::uint16_t>(w.pending_byte | (v << free_bits));
        return;
    }
    unsigned rest = n - static_cast<unsigned>(free_bits);
    emit_packed_byte(archive, static_cast<std::uint8_t>(w.pending_byte | (v >> rest)));
    if (rest < 8) {
        w.free_bits = static_cast<std::int16_t>(8 - rest);
        w.pending_byte = static_cast<std::uint16_t>(v << w.free_bits);
        return;
    }
    emit_packed_byte(archive, static_cast<std::uint8_t>(v >> (rest - 8)));
    w.free_bits = static_cast<std::int16_t>(16 - rest);
    w.pending_byte = static_cast<std::uint16_t>(v << w.free_bits);
}

// The bit writer for long runs of fields (the tokens of a block): the pending bits in a 64-bit
// accumulator, whole bytes stored straight into the file buffer four at a time.  It runs only
// while `budget` bytes can be emitted with no effect but the counts (no full buffer to write, no
// volume test that would switch, no 4-GiB refusal), so it gives exactly the bytes and counts of
// write_bits; the caller goes back to write_bits before the budget runs out, so that every byte
// with an effect is emitted by the write_bits call that completes it, as ever.
struct BitBatch {
    std::uint64_t bits = 0;  // the pending bits, in the low `count` bits
    unsigned count = 0;
    std::uint32_t budget = 0;

    // Bytes that can go out before the next one with an effect beyond the counts.
    static std::uint32_t quiet_bytes(const VolumeStream& archive) {
        const VolumeFiles& v = archive.volumes;
        const int position = archive.buffer.position;
        if (failed(*archive.error) || position >= static_cast<int>(FILE_BUFFER_SIZE) - 1) return 0;
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<int>(FILE_BUFFER_SIZE) - 1 - position);
        const std::uint32_t into_volume = v.packed_count - v.volume_mark;
        if (into_volume >= v.volume_size) return 0;
        if (v.volume_size - into_volume < n) n = v.volume_size - into_volume;
        if (0xFFFFFFFFu - v.packed_count < n) n = 0xFFFFFFFFu - v.packed_count;
        return n;
    }

    // Takes over the pending bits of the bit writer.
    void begin(const BitWriter& w, const VolumeStream& archive) {
        count = 8u - static_cast<unsigned>(w.free_bits);
        bits = (w.pending_byte & 0xFFu) >> w.free_bits;
        budget = quiet_bytes(archive);
    }

    void put(unsigned n, std::uint16_t v) {
        bits = bits << n | v;
        count += n;
    }

    // Emits the whole bytes held once 32 bits or more are pending; the caller keeps `budget`
    // at 4 or more.
    void emit_words(VolumeStream& archive) {
        if (count < 32) return;
        FileBuffer& fb = archive.buffer;
        const std::uint32_t word = static_cast<std::uint32_t>(bits >> (count - 32));
        std::uint8_t* out = fb.data + fb.position;
        out[0] = static_cast<std::uint8_t>(word >> 24);
        out[1] = static_cast<std::uint8_t>(word >> 16);
        out[2] = static_cast<std::uint8_t>(word >> 8);
        out[3] = static_cast<std::uint8_t>(word);
        fb.position = static_cast<std::int16_t>(fb.position + 4);
        archive.volumes.packed_count += 4;
        count -= 32;
        budget -= 4;
    }

    // Emits the whole bytes still held (no more than the budget allows) and gives the rest back
    // to the bit writer, as write_bits would have left it.
    void end(BitWriter& w, VolumeStream& archive) {
        FileBuffer& fb = archive.buffer;
        while (count >= 8) {
            fb.data[fb.position] = static_cast<std::uint8_t>(bits >> (count - 8));
            fb.position = static_cast<std::int16_t>(fb.position + 1);
            ++archive.volumes.packed_count;
            count -= 8;
            --budget;
        }
        w.free_bits = static_cast<std::int16_t>(8 - count);
        w.pending_byte = static_cast<std::uint16_t>((bits << w.free_bits) & 0xFFu);
    }
};

}  // namespace kelvo::engine
