// Packs a file into volume files of 4 KiB, says what the archive's header holds, unpacks it
// again and compares.  Usage: file SOURCE ARCHIVE TARGET
//
// The archive's further volumes are named after ARCHIVE: "backup.kel" gives "backup.001",
// "backup.002", and so on.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <kelvo/kelvo.hpp>

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int report(const char* what, const kelvo::Result& r) {
    // The library's text in English, the reason of a failed system call, and the file.
    std::fprintf(stderr, "%s: %s", what, kelvo::english_message(r.code).c_str());
    if (r.error) std::fprintf(stderr, ": %s", r.error.message().c_str());
    if (!r.path.empty()) std::fprintf(stderr, " (%s)", r.path.c_str());
    std::fprintf(stderr, "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: file SOURCE ARCHIVE TARGET\n");
        return 2;
    }
    const std::string source = argv[1], archive = argv[2], target = argv[3];

    kelvo::PackOptions pack_options;
    pack_options.volume_size = 4096;
    pack_options.password = "example";
    // Existing volumes and targets are replaced here, so that the example can run again; by
    // default nothing existing is ever replaced.
    pack_options.overwrite = true;
    pack_options.progress = [](std::uint64_t done, std::uint64_t total) {
        std::printf("packed %llu of %llu bytes\n", static_cast<unsigned long long>(done),
                    static_cast<unsigned long long>(total));
    };
    kelvo::Result packed = kelvo::pack(source, archive, pack_options);
    if (!packed.ok()) return report("pack", packed);  // a failed pack leaves no volume behind
    std::printf("%s: %llu bytes packed into %d volume files, %llu bytes in all\n", archive.c_str(),
                static_cast<unsigned long long>(packed.plain_size), packed.volumes(),
                static_cast<unsigned long long>(packed.packed_size + kelvo::HEADER_SIZE));

    kelvo::ArchiveInfo info = kelvo::read_info(archive);
    if (info.code != 0 || !info.complete()) {
        std::fprintf(stderr, "%s: incomplete or damaged archive\n", archive.c_str());
        return 1;
    }
    for (const kelvo::VolumeInfo& v : info.volumes)
        std::printf("  volume %d: %s, %llu bytes\n", v.index, v.path.c_str(), static_cast<unsigned long long>(v.size));

    kelvo::UnpackOptions unpack_options;
    unpack_options.password = "example";
    unpack_options.overwrite = true;
    kelvo::Result unpacked = kelvo::unpack(archive, target, unpack_options);
    if (!unpacked.ok()) return report("unpack", unpacked);  // a failed unpack leaves no target
    if (contents(target) != contents(source)) {
        std::fprintf(stderr, "%s differs from %s\n", target.c_str(), source.c_str());
        return 1;
    }
    std::printf("%s: %d volume files read, the same %llu bytes as %s\n", target.c_str(), unpacked.volumes(),
                static_cast<unsigned long long>(unpacked.plain_size), source.c_str());
    return 0;
}
