// Plain data, pack options and a temporary directory for the tests of the public interface,
// which see the installed header alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/kelvo.hpp"

namespace kelvo::public_test {

using Bytes = std::vector<std::uint8_t>;

// Text-like bytes that compress, different for every seed.
inline Bytes sample(std::size_t size, unsigned seed = 1) {
    static const char* const words[] = {"volume ", "archive ", "kelvo ", "packs ", "one ", "file ",
                                        "into ", "memory ", "buffers\n", "header ", "window "};
    Bytes out;
    out.reserve(size + 16);
    std::uint32_t x = seed * 2654435761u + 12345u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const std::string w = words[(x >> 16) % 11];
        out.insert(out.end(), w.begin(), w.end());
        if ((x >> 4) % 3 == 0) {
            const std::string n = std::to_string((x >> 9) % 100000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    out.resize(size);
    return out;
}

// Options that split the archive into volumes of `volume_size` bytes, with a password or none.
inline kelvo::PackOptions split_at(std::uint64_t volume_size, std::string password = "") {
    kelvo::PackOptions o;
    o.volume_size = volume_size;
    o.password = std::move(password);
    return o;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A directory of its own for one test, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-public-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    bool made() const { return !path_.empty(); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

}  // namespace kelvo::public_test
