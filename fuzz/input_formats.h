// The layouts of the fuzz targets' inputs, with the encoders the seed generator uses.
//
// A fuzz input is a flat byte string; each target reads its own layout from it.  Keeping the
// layouts here, next to their encoders, lets the seed generator write inputs that reach deep
// into each target (a valid archive, a real code-length table) from which the fuzzer mutates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decompress/expansion_loop.h"

namespace kelvo::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Unpack target: byte 0 holds flags; then, for every volume but the last, a 16-bit
// little-endian length and that many bytes; the last volume is the rest of the input.
namespace unpack_input {
inline constexpr std::uint8_t VOLUME_COUNT_MASK = 0x03;  // volume count - 1
inline constexpr std::uint8_t WITH_PASSWORD = 0x04;      // unpack with PASSWORD, else with none
inline constexpr std::uint8_t FIX_CHECKSUM = 0x08;       // make the header checksum match first
inline constexpr std::uint8_t FLOPPY_PATH = 0x10;        // archive on drive A: (the other prompt)
inline constexpr std::uint8_t EXISTING_TARGET = 0x20;    // a file of the target's name exists
inline constexpr const char* PASSWORD = "Tajne1";

inline Bytes encode(std::uint8_t flags, const std::vector<Bytes>& volumes) {
    Bytes out{static_cast<std::uint8_t>((flags & ~VOLUME_COUNT_MASK) | ((volumes.size() - 1) & VOLUME_COUNT_MASK))};
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (i + 1 < volumes.size()) {
            out.push_back(static_cast<std::uint8_t>(volumes[i].size() & 0xFF));
            out.push_back(static_cast<std::uint8_t>(volumes[i].size() >> 8));
        }
        out.insert(out.end(), volumes[i].begin(), volumes[i].end());
    }
    return out;
}
}  // namespace unpack_input

// Header target: 40 header bytes (fewer: a short volume 0), then a flags byte, then the
// password the unpack is asked with (up to its first zero byte).
namespace header_input {
inline constexpr std::uint8_t NULL_PASSWORD = 0x01;

inline Bytes encode(const Bytes& header, std::uint8_t flags, const std::string& password) {
    Bytes out = header;
    out.push_back(flags);
    out.insert(out.end(), password.begin(), password.end());
    return out;
}
}  // namespace header_input

// Decoder tables target: byte 0 selects the mode.  Modes 0, 1, 2: a lookup table for 510, 19
// or 13 symbols is built from the code lengths that follow, one byte each (taken modulo 17).
// Mode 3: the rest is a packed stream, decoded symbol by symbol.
namespace tables_input {
inline constexpr std::uint8_t SYMBOL_TABLE = 0;
inline constexpr std::uint8_t LENGTH_CODE_TABLE = 1;
inline constexpr std::uint8_t DISTANCE_TABLE = 2;
inline constexpr std::uint8_t STREAM = 3;
inline constexpr std::uint8_t MODE_COUNT = 4;

inline Bytes encode(std::uint8_t mode, const Bytes& body) {
    Bytes out{mode};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
}  // namespace tables_input

// Round-trip target: a 16-bit volume size selector (0xFFFF: the default, -1; otherwise 41 plus
// the value), a password byte (bit 7: no password at all; bits 0-4: length), the password, then
// the data to pack.
namespace round_trip_input {
inline constexpr std::uint16_t DEFAULT_VOLUME = 0xFFFF;
// The volume size a selector stands for.
inline std::int32_t volume_size(std::uint16_t selector) {
    return selector == DEFAULT_VOLUME ? -1 : 41 + static_cast<std::int32_t>(selector);
}
inline constexpr std::uint8_t NO_PASSWORD = 0x80;
inline constexpr std::uint8_t LENGTH_MASK = 0x1F;

inline Bytes encode(std::uint16_t volume_selector, const char* password, const Bytes& data) {
    Bytes out{static_cast<std::uint8_t>(volume_selector & 0xFF), static_cast<std::uint8_t>(volume_selector >> 8)};
    if (password == nullptr) {
        out.push_back(NO_PASSWORD);
    } else {
        std::string p(password);
        out.push_back(static_cast<std::uint8_t>(p.size() & LENGTH_MASK));
        out.insert(out.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() & LENGTH_MASK));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
}  // namespace round_trip_input

// Level round-trip target: a settings byte (bits 0-3: the level, taken modulo 9 plus 1; bits
// 4-6: threads minus one; bit 7: the data is placed across the first chunk boundary, after a
// stretch made of copies of it), a 16-bit volume size selector as in the round trip, then the
// data to pack.
namespace level_trip_input {
inline constexpr std::uint8_t LEVEL_MASK = 0x0F;
inline constexpr unsigned THREADS_SHIFT = 4;
inline constexpr std::uint8_t THREADS_MASK = 0x70;
inline constexpr std::uint8_t ACROSS_CHUNKS = 0x80;
using round_trip_input::DEFAULT_VOLUME;
using round_trip_input::volume_size;

inline Bytes encode(unsigned level, unsigned threads, bool across_chunks, std::uint16_t volume_selector,
                    const Bytes& data) {
    const unsigned settings = ((level + 8) % 9) | ((threads - 1) << THREADS_SHIFT & THREADS_MASK) |
                              (across_chunks ? ACROSS_CHUNKS : 0u);
    Bytes out{static_cast<std::uint8_t>(settings), static_cast<std::uint8_t>(volume_selector & 0xFF),
              static_cast<std::uint8_t>(volume_selector >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
}  // namespace level_trip_input

// Expansion target: a 16-bit volume size selector (0xFFFF: one volume; otherwise 41 plus the
// value), a 24-bit field whose low 17 bits are the plain size (taken below what the stream could
// give) and whose top 7 bits choose the size of the chunks asked for, then the packed stream.
namespace expansion_input {
inline constexpr std::uint16_t SINGLE_VOLUME = 0xFFFF;
inline constexpr std::uint32_t PLAIN_LIMIT = 1u << 17;
// 0: 4096 bytes, as the unpack asked for them once; 1: the largest chunk; otherwise a size of
// its own, from 1 byte (2) up to some 62 KB (127), below the largest.
inline unsigned chunk_size(std::uint32_t size_field) {
    const unsigned selector = (size_field >> 17) & 0x7F;
    if (selector == 0) return 4096;
    if (selector == 1) return kelvo::engine::EXPANSION_CHUNK_LIMIT;
    return 1 + (selector - 2) * (selector - 2) * 4;
}
static_assert(1 + 125 * 125 * 4 <= kelvo::engine::EXPANSION_CHUNK_LIMIT);
// A stream's bytes rarely expand more than this many times; past the stream the reader feeds
// zero bits, and decoding more of them only slows the target down.
inline constexpr std::uint32_t EXPANSION_LIMIT = 64;

inline Bytes encode(std::uint16_t volume_selector, std::uint32_t plain_size, const Bytes& stream) {
    Bytes out{static_cast<std::uint8_t>(volume_selector & 0xFF), static_cast<std::uint8_t>(volume_selector >> 8),
              static_cast<std::uint8_t>(plain_size & 0xFF), static_cast<std::uint8_t>((plain_size >> 8) & 0xFF),
              static_cast<std::uint8_t>((plain_size >> 16) & 0xFF)};
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}
}  // namespace expansion_input

// Finder target: byte 0 selects the form of the source.  RAW: the rest of the input is the
// source.  Otherwise the rest is a program that builds a longer source, so that the fuzzer
// reaches window slides, deep trees and matches of the full 256 bytes from a short input: a
// byte below 0x80 appends the next (byte + 1) input bytes; a byte from 0x80 on appends a copy
// of ((byte - 0x80) + 1) * 4 bytes, from a distance of the next 16-bit little-endian value
// modulo the bytes so far, plus one (overlapping copies repeat their pattern).  The source stops
// at SOURCE_LIMIT bytes.
namespace finder_input {
inline constexpr std::uint8_t RAW = 0x01;
inline constexpr std::size_t SOURCE_LIMIT = 40000;
inline constexpr std::uint8_t COPY = 0x80;

inline Bytes source_of(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    if (data[0] & RAW) return Bytes(data + 1, data + size);
    Bytes out;
    std::size_t at = 1;
    while (at < size && out.size() < SOURCE_LIMIT) {
        const std::uint8_t c = data[at++];
        if (c < COPY) {
            for (std::size_t k = 0; k <= c && at < size; ++k) out.push_back(data[at++]);
            continue;
        }
        std::size_t distance = 0;
        if (at < size) distance = data[at++];
        if (at < size) distance |= std::size_t{data[at++]} << 8;
        if (out.empty()) {
            out.push_back(c);
            continue;
        }
        distance = distance % out.size() + 1;
        for (std::size_t k = 0, n = (std::size_t{c} - COPY + 1) * 4; k < n; ++k) out.push_back(out[out.size() - distance]);
    }
    if (out.size() > SOURCE_LIMIT) out.resize(SOURCE_LIMIT);
    return out;
}

inline Bytes encode_raw(const Bytes& source) {
    Bytes out{RAW};
    out.insert(out.end(), source.begin(), source.end());
    return out;
}
}  // namespace finder_input

}  // namespace kelvo::fuzz
