// kelvo_level_tool: packs and unpacks one file at a compression level through the C++ interface,
// built alike for Linux and for Windows (32 and 64 bits), so that the levels' archives made on
// either can be compared byte for byte and unpacked on the other.
//
// Usage: kelvo_level_tool pack LEVEL THREADS SOURCE ARCHIVE
//        kelvo_level_tool unpack ARCHIVE TARGET
//
// Prints the result (the volume count, or the code) and exits with 0 for a volume count, 1 for
// an error code and 2 for a usage error.  Existing files are replaced.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelvo/kelvo.hpp"

namespace {

int report(const kelvo::Result& r) {
    std::printf("%d\n", r.code);
    return r.code > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "pack") == 0) {
        kelvo::PackOptions options;
        options.level = std::atoi(argv[2]);
        options.threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        options.overwrite = true;
        return report(kelvo::pack(std::string(argv[4]), std::string(argv[5]), options));
    }
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) {
        kelvo::UnpackOptions options;
        options.overwrite = true;
        return report(kelvo::unpack(std::string(argv[2]), std::string(argv[3]), options));
    }
    std::fprintf(stderr,
                 "usage: %s pack LEVEL THREADS SOURCE ARCHIVE\n"
                 "       %s unpack ARCHIVE TARGET\n",
                 argv[0], argv[0]);
    return 2;
}
