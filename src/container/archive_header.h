// The 40-byte archive header at offset 0 of volume 0.
//
// Layout (little-endian on every host): magic "Tbel"; plain size; packed size; the volume size
// exactly as the caller passed it; the final CRC; the volume count (16 bits); the password
// scrambled, then a zero byte (16 bytes, all zero without a password); a 16-bit keyed checksum
// of bytes 0 to 37.  The pack operation writes a placeholder first and rewrites the header last,
// once the sizes are known; the unpack operation checks it before the target is created.
#pragma once

#include <cstdint>

#include "format/result_codes.h"

namespace kelvo::engine {

inline constexpr unsigned HEADER_SIZE = 40;
inline constexpr unsigned HEADER_SUM_LENGTH = 38;
inline constexpr unsigned PASSWORD_MAX_LENGTH = 15;
inline constexpr unsigned PASSWORD_FIELD_SIZE = 16;
// Room for the password taken out of a header, unscrambled, with its terminator.
inline constexpr unsigned STORED_PASSWORD_SIZE = 20;

struct ArchiveHeader {
    std::uint8_t bytes[HEADER_SIZE] = {};
};

// The fields of a header, as read back.
struct ArchiveHeaderFields {
    std::uint32_t plain_size = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t volume_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t volume_count = 0;
    std::uint16_t checksum = 0;
};

std::uint16_t header_checksum(const std::uint8_t* bytes, unsigned count);

// Writes the scrambled form of `source` up to its terminating zero, then one zero byte, into
// `destination`, writing at most `destination_size` bytes (the text is cut to fit, the zero
// byte always written unless destination_size is 0).  At most destination_size - 1 source bytes
// are read, so a 16-byte field without a zero byte is never read past.  The same routine
// unscrambles.
void scramble_password(const char* source, char* destination, unsigned destination_size);

// True when every character of the password (up to PASSWORD_MAX_LENGTH of them) scrambles to a
// nonzero byte, so that the archive can be opened with it.
bool password_is_storable(const char* password);

ArchiveHeader build_archive_header(std::uint32_t plain_size, std::uint32_t packed_size,
                                   std::uint32_t volume_size_argument, std::uint32_t final_crc,
                                   std::uint16_t volume_count, const char* password);

ArchiveHeaderFields read_archive_header_fields(const ArchiveHeader& header);

// 0 when the header is acceptable for `password`, else RESULT_UNKNOWN_FORMAT (-8),
// RESULT_HEADER_CHECKSUM (-7) or RESULT_WRONG_PASSWORD (-12), tested in that order.  Writes the
// unscrambled stored password into `stored_password` when the header has one.  Never reads
// outside the 40 bytes; a password field without a zero byte yields its first 15 characters.
std::int16_t check_archive_header(const ArchiveHeader& header, const char* password,
                                  char (&stored_password)[STORED_PASSWORD_SIZE]);

// True when the header carries a password (its 16 password bytes are not all zero).
bool header_has_password(const ArchiveHeader& header);

}  // namespace kelvo::engine
