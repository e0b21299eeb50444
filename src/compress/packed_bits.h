// A packed bit stream in memory: fields written most significant bit first, bit after bit with
// no alignment, exactly as the archive's packed stream lays them out.
//
// The encoders of the compression levels write their blocks here rather than through the
// archive's bit writer: one chunk of the source is encoded on a worker thread into a buffer of
// its own, and the chunks are joined onto the archive's stream afterwards, in order, on the
// thread of the operation (chunk_joiner.h).  The pending bits are kept in a 64-bit accumulator
// and stored four bytes at a time, so that a field costs a shift, an OR and, every 32 bits, one
// store.
//
// The buffer is the caller's, of a fixed capacity; a store that would pass it is dropped and
// `overflowed` is set, so that a wrong bound can never write past the buffer (the encoders size
// it for the worst case, so this never happens in practice).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::engine {

struct PackedBits {
    std::uint8_t* data = nullptr;  // `capacity` bytes
    std::size_t capacity = 0;
    std::size_t size = 0;          // whole bytes stored
    std::uint64_t pending = 0;     // bits not yet stored, in the low `pending_count` bits
    unsigned pending_count = 0;    // 0 to 31 between calls
    bool overflowed = false;

    // Starts an empty stream in `buffer`.
    void start(std::uint8_t* buffer, std::size_t bytes) {
        data = buffer;
        capacity = bytes;
        size = 0;
        pending = 0;
        pending_count = 0;
        overflowed = false;
    }

    // Appends the low n bits of v (n from 0 to 32; v has no bits above them), first bit most
    // significant.
    void put(unsigned n, std::uint32_t v) {
        pending = pending << n | v;
        pending_count += n;
        if (pending_count >= 32) store_word();
    }

    // Bits written so far.
    std::uint64_t bit_count() const { return static_cast<std::uint64_t>(size) * 8 + pending_count; }

    // Stores the whole bytes still pending and then the last bits, if any, in the high bits of
    // one more byte (zeros below them).  Afterwards `data` holds (bit_count() + 7) / 8 bytes;
    // bit_count() is unchanged.  Nothing may be put after this.
    void finish() {
        while (pending_count >= 8) {
            pending_count -= 8;
            store_byte(static_cast<std::uint8_t>(pending >> pending_count));
        }
        if (pending_count > 0) {
            // The tail stays counted as pending bits, so that bit_count() still tells them.
            if (size < capacity)
                data[size] = static_cast<std::uint8_t>(pending << (8 - pending_count));
            else
                overflowed = true;
        }
    }

    // Bytes a finished stream occupies.
    std::size_t finished_bytes() const { return size + (pending_count > 0 ? 1 : 0); }

private:
    void store_word() {
        pending_count -= 32;
        const std::uint32_t word = static_cast<std::uint32_t>(pending >> pending_count);
        if (capacity - size < 4) {
            overflowed = true;
            return;
        }
        std::uint8_t* out = data + size;
        out[0] = static_cast<std::uint8_t>(word >> 24);
        out[1] = static_cast<std::uint8_t>(word >> 16);
        out[2] = static_cast<std::uint8_t>(word >> 8);
        out[3] = static_cast<std::uint8_t>(word);
        size += 4;
    }
    void store_byte(std::uint8_t byte) {
        if (size >= capacity) {
            overflowed = true;
            return;
        }
        data[size++] = byte;
    }
};

}  // namespace kelvo::engine
