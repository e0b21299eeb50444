// The archive header: building it after packing, checking it before unpacking.
//
// Every integer is written and read a byte at a time, least significant first, so the layout
// is the same on any host.  The checks run in a fixed order (magic, checksum, password) and the
// first failing one decides the result, so a foreign file is reported as such even when its
// "checksum" is wrong too.  The password field is scrambled with a keyed XOR; its key bytes are
// all control characters, so no printable character ever scrambles to the zero byte that ends
// the field (see password_is_storable).  Nothing here reads outside the 40 header bytes, and an
// unscrambled password never comes from beyond the 16 bytes of its field.
#include "container/archive_header.h"

#include <cstring>

#include "container/header_keys.h"
#include "format/result_codes.h"

namespace kelvo::engine {
namespace {

// The five keyed constants of the header.  They are part of the archive format: changing any
// of them makes every existing archive unreadable.  They are build settings (see
// header_keys.h) whose defaults are the format's values.
constexpr std::uint16_t CHECKSUM_SEED = KELVO_CHECKSUM_SEED;
constexpr std::uint8_t CHECKSUM_KEY_START = KELVO_CHECKSUM_KEY_START;
constexpr std::uint8_t CHECKSUM_KEY_STEP = KELVO_CHECKSUM_KEY_STEP;  // odd: the key runs through all 256 values
// The password key runs 0x1D, 0x1B, ... down to 0x01 over the 15 positions of the field: always
// an odd control character, never zero (which would leave a character unscrambled).
constexpr std::uint8_t PASSWORD_KEY_START = KELVO_PASSWORD_KEY_START;
constexpr std::uint8_t PASSWORD_KEY_STEP = KELVO_PASSWORD_KEY_STEP;

constexpr std::uint8_t password_key(unsigned position) {
    return static_cast<std::uint8_t>(PASSWORD_KEY_START + position * PASSWORD_KEY_STEP);
}

constexpr bool every_password_key_is_a_control_character() {
    for (unsigned i = 0; i < PASSWORD_MAX_LENGTH; ++i)
        if (password_key(i) == 0 || password_key(i) >= 0x20) return false;
    return true;
}
static_assert(every_password_key_is_a_control_character());

constexpr unsigned MAGIC_OFFSET = 0;
constexpr unsigned PLAIN_SIZE_OFFSET = 4;
constexpr unsigned PACKED_SIZE_OFFSET = 8;
constexpr unsigned VOLUME_SIZE_OFFSET = 12;
constexpr unsigned CRC_OFFSET = 16;
constexpr unsigned VOLUME_COUNT_OFFSET = 20;
constexpr unsigned PASSWORD_OFFSET = 22;
constexpr unsigned CHECKSUM_OFFSET = 38;
static_assert(PASSWORD_OFFSET + PASSWORD_FIELD_SIZE == CHECKSUM_OFFSET);
static_assert(CHECKSUM_OFFSET == HEADER_SUM_LENGTH && CHECKSUM_OFFSET + 2 == HEADER_SIZE);
static_assert(STORED_PASSWORD_SIZE >= PASSWORD_FIELD_SIZE);

constexpr std::uint8_t MAGIC[4] = {'T', 'b', 'e', 'l'};

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint16_t header_checksum(const std::uint8_t* bytes, unsigned count) {
    std::uint16_t sum = CHECKSUM_SEED;
    std::uint8_t key = CHECKSUM_KEY_START;
    for (unsigned i = 0; i < count; ++i) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(bytes[i] ^ key));
        key = static_cast<std::uint8_t>(key + CHECKSUM_KEY_STEP);
    }
    return sum;
}

void scramble_password(const char* source, char* destination, unsigned destination_size) {
    if (destination_size == 0) return;
    // Reads a source byte only while there is room for it and the terminator, so a source that
    // is a 16-byte field without a zero byte is never read past its end.
    unsigned i = 0;
    for (; i + 1 < destination_size && source[i] != 0; ++i)
        destination[i] = static_cast<char>(static_cast<std::uint8_t>(source[i]) ^ password_key(i));
    destination[i] = 0;
}

bool password_is_storable(const char* password) {
    if (password == nullptr) return true;
    for (unsigned i = 0; i < PASSWORD_MAX_LENGTH && password[i] != 0; ++i)
        if (static_cast<std::uint8_t>(password[i]) == password_key(i)) return false;
    return true;
}

ArchiveHeader build_archive_header(std::uint32_t plain_size, std::uint32_t packed_size,
                                   std::uint32_t volume_size_argument, std::uint32_t final_crc,
                                   std::uint16_t volume_count, const char* password) {
    ArchiveHeader header;  // zero-filled: the password field stays all zero without a password
    std::uint8_t* b = header.bytes;
    std::memcpy(b + MAGIC_OFFSET, MAGIC, sizeof MAGIC);
    put_u32(b + PLAIN_SIZE_OFFSET, plain_size);
    put_u32(b + PACKED_SIZE_OFFSET, packed_size);
    put_u32(b + VOLUME_SIZE_OFFSET, volume_size_argument);
    put_u32(b + CRC_OFFSET, final_crc);
    put_u16(b + VOLUME_COUNT_OFFSET, volume_count);
    if (password != nullptr && password[0] != 0)
        scramble_password(password, reinterpret_cast<char*>(b + PASSWORD_OFFSET), PASSWORD_FIELD_SIZE);
    put_u16(b + CHECKSUM_OFFSET, header_checksum(b, HEADER_SUM_LENGTH));
    return header;
}

ArchiveHeaderFields read_archive_header_fields(const ArchiveHeader& header) {
    const std::uint8_t* b = header.bytes;
    ArchiveHeaderFields f;
    f.plain_size = get_u32(b + PLAIN_SIZE_OFFSET);
    f.packed_size = get_u32(b + PACKED_SIZE_OFFSET);
    f.volume_size = get_u32(b + VOLUME_SIZE_OFFSET);
    f.crc = get_u32(b + CRC_OFFSET);
    f.volume_count = get_u16(b + VOLUME_COUNT_OFFSET);
    f.checksum = get_u16(b + CHECKSUM_OFFSET);
    return f;
}

bool header_has_password(const ArchiveHeader& header) {
    for (unsigned i = 0; i < PASSWORD_FIELD_SIZE; ++i)
        if (header.bytes[PASSWORD_OFFSET + i] != 0) return true;
    return false;
}

std::int16_t check_archive_header(const ArchiveHeader& header, const char* password,
                                  char (&stored_password)[STORED_PASSWORD_SIZE]) {
    const std::uint8_t* b = header.bytes;
    if (std::memcmp(b + MAGIC_OFFSET, MAGIC, sizeof MAGIC) != 0) return RESULT_UNKNOWN_FORMAT;
    if (header_checksum(b, HEADER_SUM_LENGTH) != get_u16(b + CHECKSUM_OFFSET)) return RESULT_HEADER_CHECKSUM;
    if (!header_has_password(header)) return RESULT_SUCCESS;

    // A field that the writer made ends with a zero byte within its 16 bytes.  One without any
    // zero byte yields its first 15 characters; its 16th byte is never looked at.
    char* stored = stored_password;
    scramble_password(reinterpret_cast<const char*>(b + PASSWORD_OFFSET), stored, PASSWORD_FIELD_SIZE);
    if (password == nullptr || password[0] == 0) return RESULT_WRONG_PASSWORD;
    for (unsigned i = 0; i < PASSWORD_MAX_LENGTH; ++i) {
        if (stored[i] != password[i]) return RESULT_WRONG_PASSWORD;
        if (password[i] == 0) break;
    }
    return RESULT_SUCCESS;
}

}  // namespace kelvo::engine
