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

// Folds `count` bytes into `crc_value`, with the running value kept in a register.
inline void crc_add_bytes(Context& ctx, const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t v = ctx.op.crc_value;
    const std::uint32_t* table = ctx.crc.crc_lookup_table;
    for (std::size_t i = 0; i < count; ++i) v = table[(v ^ bytes[i]) & 0xFFu] ^ sar32(v, 8);
    ctx.op.crc_value = v;
}

}  // namespace kelvo::engine
