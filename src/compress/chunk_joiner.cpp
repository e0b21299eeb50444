// The chunk joiner: the chunk's bytes shifted by the bits the writer holds, eight at a time,
// straight into the file buffer while no byte can have an effect; the rare byte with an effect
// through write_bits.
//
// With k bits pending in the writer (0 to 7), each byte the writer emits is those k bits and the
// first 8 - k bits of the next chunk byte, and the last k bits of that byte are pending next.
// Eight such bytes are one 64-bit shift of eight chunk bytes read as a big-endian number.
#include "compress/chunk_joiner.h"

#include <bit>
#include <cstring>

namespace kelvo::engine {
namespace {

// Eight bytes as a big-endian number and back, each one load or store (and a byte swap on a
// little-endian processor): the compilers do not make one of the byte-by-byte form.
inline std::uint64_t load_big_endian(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void store_big_endian(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

void write_packed_bits(BitWriter& w, VolumeStream& archive, const std::uint8_t* bytes, std::uint64_t bit_count) {
    const ErrorState& error = *archive.error;
    std::uint64_t whole = bit_count / 8;
    const std::uint8_t* in = bytes;
    while (whole > 0) {
        // The stretch the buffer and the volume can take without an effect beyond the counts.
        const std::uint32_t quiet = BitBatch::quiet_bytes(archive);
        const std::uint64_t stretch = quiet < whole ? quiet : whole;
        if (stretch > 0) {
            FileBuffer& fb = archive.buffer;
            std::uint8_t* out = fb.data + fb.position;
            const unsigned free_bits = static_cast<unsigned>(w.free_bits);
            const unsigned k = 8 - free_bits;  // bits pending, 0 to 7
            if (k == 0) {
                std::memcpy(out, in, stretch);
            } else {
                std::uint64_t i = 0;
                std::uint64_t pending = (w.pending_byte & 0xFFu) >> free_bits;
                const std::uint64_t low = (1u << k) - 1;
                for (; i + 8 <= stretch; i += 8) {
                    const std::uint64_t x = load_big_endian(in + i);
                    store_big_endian(out + i, pending << (64 - k) | x >> k);
                    pending = x & low;
                }
                for (; i < stretch; ++i) {
                    out[i] = static_cast<std::uint8_t>(pending << (8 - k) | in[i] >> k);
                    pending = in[i] & low;
                }
                w.pending_byte = static_cast<std::uint16_t>((pending << free_bits) & 0xFFu);
            }
            fb.position = static_cast<std::int16_t>(fb.position + static_cast<std::int16_t>(stretch));
            archive.volumes.packed_count += static_cast<std::uint32_t>(stretch);
            in += stretch;
            whole -= stretch;
            if (whole == 0) break;
        }
        // A byte that fills the buffer or a volume, or meets the 4-GiB limit: the writer's own path.
        write_bits(w, archive, 8, *in++);
        --whole;
        if (failed(error)) return;
    }
    const unsigned tail = static_cast<unsigned>(bit_count % 8);
    if (tail != 0) write_bits(w, archive, tail, static_cast<std::uint16_t>(*in >> (8 - tail)));
}

}  // namespace kelvo::engine
