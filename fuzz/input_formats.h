// The layouts of the fuzz targets' inputs, with the encoders the seed generator uses.
//
// A fuzz input is a flat byte string; each target reads its own layout from it.  Keeping the
// layouts here, next to their encoders, lets the seed generator write inputs that reach deep
// into each target (a valid archive, a real code-length table) from which the fuzzer mutates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Expansion target: a 16-bit volume size selector (0xFFFF: one volume; otherwise 41 plus the
// value), a 24-bit plain size (taken below PLAIN_LIMIT, and below what the stream could give),
// then the packed stream.
namespace expansion_input {
inline constexpr std::uint16_t SINGLE_VOLUME = 0xFFFF;
inline constexpr std::uint32_t PLAIN_LIMIT = 1u << 17;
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

}  // namespace kelvo::fuzz
