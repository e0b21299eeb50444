// A split archive in memory: volumes of 4 KiB, one buffer each, as the volume files of the same
// data would be; unpacked from them again, and what happens when one of them is missing.
#include <cstdio>
#include <string>
#include <vector>

#include <kelvo/kelvo.hpp>

int main() {
    std::vector<std::uint8_t> data;
    std::uint32_t x = 2024;
    while (data.size() < 60000) {
        x = x * 1103515245u + 12345u;
        const std::string word = std::to_string((x >> 16) % 1000) + (x % 7 == 0 ? "\n" : " ");
        data.insert(data.end(), word.begin(), word.end());
    }

    kelvo::PackOptions options;
    options.volume_size = 4096;  // each volume holds at most this much, the header included
    std::vector<std::vector<std::uint8_t>> volumes;
    kelvo::Result packed = kelvo::compress(data, volumes, options);
    if (!packed.ok()) {
        std::fprintf(stderr, "compress: %s\n", kelvo::english_message(packed.code).c_str());
        return 1;
    }
    std::printf("%zu bytes packed into %d volumes:", data.size(), packed.volumes());
    for (const auto& v : volumes) std::printf(" %zu", v.size());
    std::printf("\n");

    std::vector<std::uint8_t> back;
    kelvo::Result unpacked = kelvo::decompress(volumes, back);
    if (!unpacked.ok() || back != data) {
        std::fprintf(stderr, "decompress: %s\n", kelvo::english_message(unpacked.code).c_str());
        return 1;
    }
    std::printf("unpacked from %d volumes: %zu bytes\n", unpacked.volumes(), back.size());

    // Without its last volume the archive cannot be unpacked: the result names the volume, and
    // the output holds nothing of a partial unpack.
    volumes.pop_back();
    kelvo::Result missing = kelvo::decompress(volumes, back);
    if (missing.code != KELVO_USER_ABORTED || missing.error != std::errc::no_such_file_or_directory || !back.empty()) {
        std::fprintf(stderr, "a missing volume was not reported\n");
        return 1;
    }
    std::printf("without its last volume: code %d, volume %d: %s\n", missing.code, missing.volume_index,
                missing.error.message().c_str());
    return 0;
}
