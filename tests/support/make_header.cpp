// Writes a valid 40-byte archive header with the given sizes to standard output, for the tests of
// the command on archives too large to make (the command's checks read the header alone).
// Usage: kelvo_make_header PLAIN_SIZE PACKED_SIZE VOLUME_SIZE  (volume size -1: the default)
#include <cstdio>
#include <cstdlib>

#include "container/archive_header.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PLAIN_SIZE PACKED_SIZE VOLUME_SIZE\n", argv[0]);
        return 64;
    }
    const auto plain = static_cast<std::uint32_t>(std::strtoull(argv[1], nullptr, 10));
    const auto packed = static_cast<std::uint32_t>(std::strtoull(argv[2], nullptr, 10));
    const auto volume_size = static_cast<std::uint32_t>(std::strtoll(argv[3], nullptr, 10));
    const auto header = kelvo::engine::build_archive_header(plain, packed, volume_size, 0, 1, nullptr);
    return std::fwrite(header.bytes, 1, sizeof header.bytes, stdout) == sizeof header.bytes ? 0 : 1;
}
