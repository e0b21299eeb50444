// A C++ host of the installed shared library: files packed on two threads at once, a split
// archive built and unpacked in memory, and the files' archive compared with the memory one.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <kelvo/kelvo.hpp>

namespace {

int fail(const char* what, const kelvo::Result& r) {
    std::fprintf(stderr, "consumer_cpp: %s: %d (%s) %s\n", what, r.code, kelvo::english_message(r.code).c_str(),
                 r.error.message().c_str());
    return 1;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    std::string text;
    std::uint32_t x = 777;
    for (int i = 0; i < 30000; ++i) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 24) % 26);
    }
    std::ofstream(dir + "/one.txt", std::ios::binary) << text;
    std::ofstream(dir + "/two.txt", std::ios::binary) << text.substr(100);

    kelvo::Result one, two;
    kelvo::PackOptions split;
    split.volume_size = 4096;  // the letters take about 18 KB
    std::thread a([&] { one = kelvo::pack(dir + "/one.txt", dir + "/one.kel", split); });
    std::thread b([&] { two = kelvo::pack(dir + "/two.txt", dir + "/two.kel"); });
    a.join();
    b.join();
    if (one.volumes() < 2) return fail("pack into volumes", one);
    if (two.volumes() != 1) return fail("pack", two);
    kelvo::ArchiveInfo info = kelvo::read_info(dir + "/one.kel");
    if (info.code != 0 || !info.complete() || static_cast<int>(info.volumes.size()) != one.volumes()) return 1;

    // The same split archive in memory: one buffer per volume, byte for byte the files' volumes.
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    std::vector<std::vector<std::uint8_t>> volumes;
    kelvo::Result packed = kelvo::compress(data, volumes, split);
    if (packed.code != one.code) return fail("compress", packed);
    for (int i = 0; i < packed.volumes(); ++i)
        if (volumes[static_cast<std::size_t>(i)] != read_file(kelvo::volume_path(dir + "/one.kel", i))) {
            std::fprintf(stderr, "consumer_cpp: volume %d in memory differs from its file\n", i);
            return 1;
        }
    std::vector<std::uint8_t> back;
    kelvo::Result unpacked = kelvo::decompress(volumes, back);
    if (unpacked.code != packed.code || back != data) return fail("decompress", unpacked);

    if (kelvo::message(KELVO_CRC_ERROR) != "B\u0142\u0105d CRC") return 1;
    std::printf("consumer_cpp: %d volumes packed from files and in memory, the same bytes, unpacked again\n",
                one.volumes());
    return 0;
}
