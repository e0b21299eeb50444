// A C++ host of the installed shared library: the C++ interface, two calls on two threads.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <kelvo/kelvo.hpp>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    std::string data;
    std::uint32_t x = 777;
    for (int i = 0; i < 30000; ++i) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>('a' + (x >> 24) % 26);
    }
    std::ofstream(dir + "/one.txt", std::ios::binary) << data;
    std::ofstream(dir + "/two.txt", std::ios::binary) << data.substr(100);

    kelvo::Result one, two;
    kelvo::Options split;
    split.volume_size = 4096;  // the letters take about 18 KB
    std::thread a([&] { one = kelvo::pack(dir + "/one.txt", dir + "/one.kel", split); });
    std::thread b([&] { two = kelvo::pack(dir + "/two.txt", dir + "/two.kel"); });
    a.join();
    b.join();
    if (one.volumes() < 2 || two.volumes() != 1) {
        std::fprintf(stderr, "consumer_cpp: pack: %d %d\n", one.code, two.code);
        return 1;
    }
    kelvo::ArchiveInfo info = kelvo::read_info(dir + "/one.kel");
    if (info.code != 0 || !info.complete() || static_cast<int>(info.volumes.size()) != one.volumes()) return 1;

    std::string back;
    kelvo::Options to_memory;
    to_memory.output = [&back](const std::uint8_t* p, std::size_t n) {
        back.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    kelvo::Result r = kelvo::unpack(dir + "/one.kel", "", to_memory);
    if (!r.ok() || back != data) {
        std::fprintf(stderr, "consumer_cpp: unpack: %d, %zu bytes\n", r.code, back.size());
        return 1;
    }
    if (kelvo::message(KELVO_CRC_ERROR) != "B\u0142\u0105d CRC") return 1;
    std::printf("consumer_cpp: %d volumes packed and unpacked in memory\n", one.volumes());
    return 0;
}
