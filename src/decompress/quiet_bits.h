// The bit reader's look-ahead in a 64-bit buffer, filled straight from the file buffer, for the
// stretches where fetching a packed byte has no effect but the counts.
//
// The plain reader fetches one packed byte at a time, and a fetch can have an effect beyond the
// byte: a refill of the file buffer (a read of the volume), a volume switch when the count meets
// the volume mark, zero bytes after the last packed byte or after a failure.  Between those
// points a fetch is nothing but `position` + 1 and `packed_count` - 1, and the plain reader
// fetches exactly as many bytes as it needs to keep 16 bits ahead of its caller.  So this
// buffer is only set up where all the bytes it may take lie in the file buffer and before any
// such point; it reads ahead freely there, eight bytes at a time, and `end` puts the reader into
// exactly the state the plain routines would have reached after consuming the same bits: the
// same `bit_window`, `current_byte`, `bits_left`, buffer position and `packed_count`.
//
// The expansion's fast loop runs on it.  It keeps the three moving fields in locals of its own
// while it works and hands them back before `end`.
#pragma once

#include <cstdint>
#include <cstring>

#include "container/bit_reader.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "format/result_codes.h"

namespace kelvo::engine {

struct QuietBits {
    // A refill loads 8 bytes at once and leaves at least 56 bits in `bits`.
    static constexpr unsigned REFILL_BYTES = 8;
    static constexpr unsigned FILLED = 56;
    // Bits of `bits` that hold stream bits after a refill: all of them, since the bits beyond
    // bit_count are the leading bits of the byte at `p`, loaded with the others.
    static constexpr unsigned LOADED = 64;

    std::uint64_t bits = 0;  // the look-ahead, first bit in bit 63
    unsigned bit_count = 0;  // bits of it that are stream bits
    const std::uint8_t* p = nullptr;         // the next byte to load
    const std::uint8_t* load_end = nullptr;  // the last place a refill may load from
    const std::uint8_t* base = nullptr;      // the file buffer at `position`
    int position = 0;
    std::uint32_t count = 0;  // packed_count on entry
    // The reader and the stream taken over, which `end` hands the state back to.  Held here
    // rather than passed to `end`, so that the loop between the two keeps no register for them.
    BitReader* reader = nullptr;
    VolumeStream* archive = nullptr;

    // Takes over the reader's look-ahead; false (and nothing taken) when fewer than 16 bytes may
    // be fetched quietly or a failure is recorded.
    bool begin(BitReader& bit_reader, VolumeStream& stream) {
        const VolumeFiles& volumes = stream.volumes;
        const FileBuffer& fb = stream.buffer;
        if (failed(*stream.error)) return false;
        // Those in the buffer (a position at the end means a refill is due), and those before
        // the volume mark and the stream's end.
        position = fb.position;
        if (position >= fb.fill_count) return false;
        std::uint32_t budget = static_cast<std::uint32_t>(fb.fill_count - position);
        count = volumes.packed_count;
        const std::uint32_t before_mark = volumes.volume_mark < count ? count - volumes.volume_mark - 1 : count;
        if (before_mark < budget) budget = before_mark;
        if (budget < 2 * REFILL_BYTES) return false;

        // The reader's look-ahead: the 16-bit window, then the unread low bits of the last byte.
        const unsigned pending = static_cast<unsigned>(bit_reader.bits_left);
        bits = static_cast<std::uint64_t>(bit_reader.bit_window) << 48;
        if (pending > 0)
            bits |= static_cast<std::uint64_t>(bit_reader.current_byte & ((1u << pending) - 1)) << (48 - pending);
        bit_count = 16 + pending;
        base = fb.read_area + position;
        p = base;
        load_end = base + budget - REFILL_BYTES;
        reader = &bit_reader;
        archive = &stream;
        return true;
    }

    // Bits beyond bit_count already hold the next byte's leading bits (or zeros); OR-ing the
    // same byte in again at the same place leaves them as they are.  Only while p <= load_end.
    static void refill(std::uint64_t& bits, unsigned& bit_count, const std::uint8_t*& p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        bits |= __builtin_bswap64(v) >> bit_count;
        p += (63 - bit_count) >> 3;
        bit_count |= FILLED;
    }

    // Back to the plain reader's state, with at least 16 bits loaded.  The plain reader keeps
    // 16 + (0 to 7) bits fetched ahead of what was consumed and fetches no byte sooner than it
    // needs it; the bytes loaded beyond that were never fetched.
    void end() const {
        const unsigned ahead = (bit_count - 16) >> 3;
        const unsigned fetched = static_cast<unsigned>(p - base) - ahead;
        reader->bit_window = static_cast<std::uint16_t>(bits >> 48);
        reader->bits_left = static_cast<std::int16_t>(bit_count - 16 - 8 * ahead);
        if (fetched > 0) reader->current_byte = base[fetched - 1];
        archive->buffer.position = position + static_cast<int>(fetched);
        archive->volumes.packed_count = count - fetched;
    }
};

}  // namespace kelvo::engine
