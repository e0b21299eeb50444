// Packs bytes in memory into an archive in memory and back: into a vector, and into a buffer of
// the caller's own, asking again with the size the library says it needs.
#include <cstdio>
#include <string>
#include <vector>

#include <kelvo/kelvo.hpp>

int main() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + ": the same words again and again\n";
    const std::vector<std::uint8_t> data(text.begin(), text.end());

    // Into a vector: one archive of one volume.
    std::vector<std::uint8_t> archive;
    kelvo::Result packed = kelvo::compress(data, archive);
    if (!packed.ok()) {
        std::fprintf(stderr, "compress: %s\n", kelvo::english_message(packed.code).c_str());
        return 1;
    }
    std::printf("%zu bytes packed into an archive of %zu bytes\n", data.size(), archive.size());

    std::vector<std::uint8_t> back;
    kelvo::Result unpacked = kelvo::decompress(archive, back);
    if (!unpacked.ok() || back != data) {
        std::fprintf(stderr, "decompress: %s\n", kelvo::english_message(unpacked.code).c_str());
        return 1;
    }
    std::printf("unpacked again: %zu bytes\n", back.size());

    // Into the caller's buffer: too small at first; the result says how large it must be.
    std::vector<std::uint8_t> buffer(64);
    kelvo::Result into_buffer = kelvo::compress(data, std::span(buffer));
    if (into_buffer.error == std::errc::no_buffer_space) {
        std::printf("a buffer of %zu bytes is too small; %llu are needed\n", buffer.size(),
                    static_cast<unsigned long long>(into_buffer.size_needed));
        buffer.resize(into_buffer.size_needed);
        into_buffer = kelvo::compress(data, std::span(buffer));
    }
    if (!into_buffer.ok() || buffer != archive) {
        std::fprintf(stderr, "compress into a buffer: %s\n", kelvo::english_message(into_buffer.code).c_str());
        return 1;
    }

    // Unpacking into a buffer: the header tells the plain size; a buffer that cannot hold it is
    // refused before anything is written.
    std::vector<std::uint8_t> plain(kelvo::read_info(kelvo::ArchiveSource::from_memory(buffer)).plain_size);
    kelvo::Result out = kelvo::decompress(buffer, std::span(plain));
    if (!out.ok() || plain != data) {
        std::fprintf(stderr, "decompress into a buffer: %s\n", kelvo::english_message(out.code).c_str());
        return 1;
    }
    std::printf("the caller's buffers hold the same archive and the same %zu bytes\n", plain.size());
    return 0;
}
