// The running checksum of the plain data: a CRC-32 with the reflected polynomial 0xEDB88320
// whose right shifts copy bit 31.
//
// Both the table construction and the per-byte update shift arithmetically (the value taken as
// a signed 32-bit integer), so once a step sets bit 31 the following shifts copy it.  The values
// therefore differ from the common CRC-32 (only table entries 0 and 128 agree); archives store
// this value, so it is part of the format.  Check values, start 0xFFFFFFFF and complemented at
// the end: "abc" gives 0xEB4FAAC2, "123456789" gives 0xF273791B.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

// Arithmetic right shift of a 32-bit value (bit 31 copied into the vacated places).
constexpr std::uint32_t sar32(std::uint32_t v, unsigned k) {
    return (v >> k) | ((v & 0x80000000u) ? ~(0xFFFFFFFFu >> k) : 0u);
}

constexpr std::uint32_t crc_table_entry(std::uint32_t i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (sar32(r, 1) ^ 0xEDB88320u) : sar32(r, 1);
    return r;
}

inline void build_crc_lookup_table(Context& ctx) {
    for (std::uint32_t i = 0; i < 256; ++i) ctx.crc.crc_lookup_table[i] = crc_table_entry(i);
}

inline void crc_add_byte(Context& ctx, std::uint8_t b) {
    std::uint32_t v = ctx.op.crc_value;
    ctx.op.crc_value = ctx.crc.crc_lookup_table[(v ^ b) & 0xFFu] ^ sar32(v, 8);
}

// Eight bytes at a time.  The update is linear over GF(2) in the running value and the byte (the
// table is linear in its index, and so is the shift that copies bit 31), so the effect of eight
// steps splits into one table per byte position: slice[k][x] is what byte value x at position k
// contributes after the remaining 7 - k steps.  Bytes 0 to 3 of a block meet the running value's
// bytes 0 to 3 exactly as the single step has them meet; only bit 31 of the running value acts
// besides, since the first shift copies it into the top byte, and `sign_fill` is what that copy
// contributes after the eight steps.  The slices are derived from crc_table_entry at compile
// time, so they hold exactly what the per-operation table would give.
struct CrcSlices {
    std::uint32_t slice[8][256];
    std::uint32_t sign_fill;
};

// One step of the update with a zero byte.
constexpr std::uint32_t crc_step_zero(std::uint32_t v) { return crc_table_entry(v & 0xFFu) ^ sar32(v, 8); }

constexpr CrcSlices make_crc_slices() {
    CrcSlices s{};
    for (std::uint32_t x = 0; x < 256; ++x) {
        std::uint32_t t = crc_table_entry(x);
        s.slice[7][x] = t;
        for (int k = 6; k >= 0; --k) {
            t = crc_step_zero(t);
            s.slice[k][x] = t;
        }
    }
    std::uint32_t f = 0xFF000000u;
    for (int k = 0; k < 7; ++k) f = crc_step_zero(f);
    s.sign_fill = f;
    return s;
}

inline constexpr CrcSlices CRC_SLICES = make_crc_slices();

// Folds `count` bytes into `crc_value`, with the running value kept in a register: the same
// value as crc_add_byte applied to each byte in order, eight bytes per step and the tail one by
// one.  The checksum would otherwise cost more than the decoding of the data.
inline void crc_add_bytes(Context& ctx, const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t v = ctx.op.crc_value;
    const std::uint32_t* table = ctx.crc.crc_lookup_table;
    const auto& s = CRC_SLICES.slice;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::uint8_t* b = bytes + i;
        const std::uint32_t x = v ^ (static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
        v = s[0][x & 0xFFu] ^ s[1][(x >> 8) & 0xFFu] ^ s[2][(x >> 16) & 0xFFu] ^ s[3][x >> 24] ^ s[4][b[4]] ^
            s[5][b[5]] ^ s[6][b[6]] ^ s[7][b[7]] ^ (CRC_SLICES.sign_fill & (0u - (v >> 31)));
    }
    for (; i < count; ++i) v = table[(v ^ bytes[i]) & 0xFFu] ^ sar32(v, 8);
    ctx.op.crc_value = v;
}

}  // namespace kelvo::engine
