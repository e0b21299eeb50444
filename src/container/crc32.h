// The running checksum of the plain data: a CRC-32 with the reflected polynomial 0xEDB88320
// whose right shifts copy bit 31.
//
// Both the table construction and the per-byte update shift arithmetically (the value taken as
// a signed 32-bit integer), so once a step sets bit 31 the following shifts copy it.  The values
// therefore differ from the common CRC-32 (only table entries 0 and 128 agree); archives store
// this value, so it is part of the format.  Check values, start 0xFFFFFFFF and complemented at
// the end: "abc" gives 0xEB4FAAC2, "123456789" gives 0xF273791B.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvo::engine {

// Arithmetic right shift of a 32-bit value (bit 31 copied into the vacated places).
constexpr std::uint32_t sar32(std::uint32_t v, unsigned k) {
    return (v >> k) | ((v & 0x80000000u) ? ~(0xFFFFFFFFu >> k) : 0u);
}

// One bit of the rule: the value shifted one place (bit 31 copied), the polynomial added when
// the bit shifted out was set.
constexpr std::uint32_t crc_bit_step(std::uint32_t r) { return (r & 1u) ? (sar32(r, 1) ^ 0xEDB88320u) : sar32(r, 1); }

constexpr std::uint32_t crc_table_entry(std::uint32_t i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = crc_bit_step(r);
    return r;
}

// The table of the per-byte step, built at the start of each operation.
struct CrcTable {
    std::uint32_t crc_lookup_table[256] = {};
};

inline void build_crc_lookup_table(CrcTable& table) {
    for (std::uint32_t i = 0; i < 256; ++i) table.crc_lookup_table[i] = crc_table_entry(i);
}

// One byte into the running value, by the table.
inline void crc_add_byte(const CrcTable& table, std::uint32_t& crc_value, std::uint8_t b) {
    const std::uint32_t v = crc_value;
    crc_value = table.crc_lookup_table[(v ^ b) & 0xFFu] ^ sar32(v, 8);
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

// Advancing a running value over zero bytes is linear too, so the effect of a stretch of k
// bytes on the value that enters it is a fixed 32 x 32 matrix over GF(2), applied as four
// lookups of byte-sliced tables.  That lets a long block be split into CRC_STREAMS stretches of
// CRC_STREAM_BYTES, each folded from zero independently and interleaved in one loop, so that the
// table loads of one stretch fill the waits of another; the running value of the block is then
// the sum of each stretch's value carried over the zero bytes that follow it.
inline constexpr std::size_t CRC_STREAMS = 4;
inline constexpr std::size_t CRC_STREAM_BYTES = 1024;

struct CrcAdvance {
    std::uint32_t byte[4][256];  // byte[j][x]: the value x << 8j carried over the zero bytes
};

// One 32 x 32 matrix as its columns: column i is the image of bit i.
struct CrcMatrix {
    std::uint32_t column[32];
};

constexpr std::uint32_t crc_apply(const CrcMatrix& m, std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if ((v >> i) & 1u) r ^= m.column[i];
    return r;
}

constexpr CrcMatrix crc_compose(const CrcMatrix& a, const CrcMatrix& b) {  // a after b
    CrcMatrix r{};
    for (int i = 0; i < 32; ++i) r.column[i] = crc_apply(a, b.column[i]);
    return r;
}

// The matrix of `bytes` zero bytes (any count from 1), by repeated squaring of one byte's.
constexpr CrcMatrix crc_zero_bytes(std::size_t bytes) {
    CrcMatrix one{};
    for (int i = 0; i < 32; ++i) one.column[i] = crc_step_zero(1u << i);
    CrcMatrix result = one;
    --bytes;
    CrcMatrix power = one;
    while (bytes != 0) {
        if (bytes & 1u) result = crc_compose(power, result);
        power = crc_compose(power, power);
        bytes >>= 1;
    }
    return result;
}

constexpr CrcAdvance make_crc_advance(std::size_t bytes) {
    const CrcMatrix m = crc_zero_bytes(bytes);
    CrcAdvance a{};
    for (int j = 0; j < 4; ++j)
        for (std::uint32_t x = 1; x < 256; ++x)
            a.byte[j][x] = a.byte[j][x & (x - 1)] ^ m.column[8 * j + std::countr_zero(x)];
    return a;
}

// CRC_ADVANCE[k]: carrying a value over (k + 1) stretches of zero bytes.
inline constexpr CrcAdvance CRC_ADVANCE[CRC_STREAMS - 1] = {
    make_crc_advance(CRC_STREAM_BYTES), make_crc_advance(2 * CRC_STREAM_BYTES), make_crc_advance(3 * CRC_STREAM_BYTES)};

inline std::uint32_t crc_advance(const CrcAdvance& a, std::uint32_t v) {
    return a.byte[0][v & 0xFFu] ^ a.byte[1][(v >> 8) & 0xFFu] ^ a.byte[2][(v >> 16) & 0xFFu] ^ a.byte[3][v >> 24];
}

// Eight bytes into the running value v (see CrcSlices), loaded at once and taken apart in
// registers.
inline std::uint32_t crc_fold_8(std::uint32_t v, const std::uint8_t* b) {
    const auto& s = CRC_SLICES.slice;
    std::uint64_t word;
    std::memcpy(&word, b, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint32_t x = v ^ static_cast<std::uint32_t>(word);
    const std::uint32_t y = static_cast<std::uint32_t>(word >> 32);
    return s[0][x & 0xFFu] ^ s[1][(x >> 8) & 0xFFu] ^ s[2][(x >> 16) & 0xFFu] ^ s[3][x >> 24] ^ s[4][y & 0xFFu] ^
           s[5][(y >> 8) & 0xFFu] ^ s[6][(y >> 16) & 0xFFu] ^ s[7][y >> 24] ^ (CRC_SLICES.sign_fill & (0u - (v >> 31)));
}

// The running value v after `count` bytes by the tables alone: interleaved stretches while a
// whole set of them remains, then eight bytes per step and the tail one by one.
inline std::uint32_t crc_fold_sliced(std::uint32_t v, const std::uint8_t* bytes, std::size_t count) {
    static_assert(CRC_STREAMS == 4 && CRC_STREAM_BYTES % 8 == 0);
    std::size_t i = 0;
    for (; count - i >= CRC_STREAMS * CRC_STREAM_BYTES; i += CRC_STREAMS * CRC_STREAM_BYTES) {
        const std::uint8_t* b = bytes + i;
        std::uint32_t v0 = v, v1 = 0, v2 = 0, v3 = 0;
        for (std::size_t k = 0; k < CRC_STREAM_BYTES; k += 8) {
            v0 = crc_fold_8(v0, b + k);
            v1 = crc_fold_8(v1, b + CRC_STREAM_BYTES + k);
            v2 = crc_fold_8(v2, b + 2 * CRC_STREAM_BYTES + k);
            v3 = crc_fold_8(v3, b + 3 * CRC_STREAM_BYTES + k);
        }
        v = crc_advance(CRC_ADVANCE[2], v0) ^ crc_advance(CRC_ADVANCE[1], v1) ^ crc_advance(CRC_ADVANCE[0], v2) ^ v3;
    }
    for (; i + 8 <= count; i += 8) v = crc_fold_8(v, bytes + i);
    for (; i < count; ++i) v = CRC_SLICES.slice[7][(v ^ bytes[i]) & 0xFFu] ^ sar32(v, 8);
    return v;
}

// The running value after `count` bytes (at least CRC_CARRYLESS_MIN) with carry-less
// multiplication, and whether the processor has it (crc32_carryless.cpp): in 512-bit registers
// from CRC_CARRYLESS_WIDE_MIN bytes where the processor has those (four times the bytes per
// multiplication), else in 128-bit ones (crc_fold_carryless_128, also callable alone).
inline constexpr std::size_t CRC_CARRYLESS_MIN = 256;
inline constexpr std::size_t CRC_CARRYLESS_WIDE_MIN = 1024;
bool crc_carryless_available();
bool crc_carryless_wide_available();
std::uint32_t crc_fold_carryless(std::uint32_t v, const std::uint8_t* bytes, std::size_t count);
std::uint32_t crc_fold_carryless_128(std::uint32_t v, const std::uint8_t* bytes, std::size_t count);

// Folds `count` bytes into `crc_value`: the same value as crc_add_byte applied to each byte in
// order, with the running value kept in a register.  Long blocks go through carry-less
// multiplication where the processor has it.  The checksum would otherwise cost more than the
// decoding of the data.
inline void crc_add_bytes(std::uint32_t& crc_value, const std::uint8_t* bytes, std::size_t count) {
    const std::uint32_t v = crc_value;
    crc_value = count >= CRC_CARRYLESS_MIN && crc_carryless_available() ? crc_fold_carryless(v, bytes, count)
                                                                       : crc_fold_sliced(v, bytes, count);
}

}  // namespace kelvo::engine
