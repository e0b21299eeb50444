// Pins the packed output of generated inputs to known checksums, so that work on speed cannot
// change a single bit of what is written.
//
// The encoder's choices are part of the format: an archive written today must be identical to
// one written before any optimisation.  Each case packs a deterministic input of its own kind
// (text-like, binary records, runs, noise, awkward sizes; a few MB in all) on the memory
// backend, checksums every volume file in order with 64-bit FNV-1a, and unpacks the archive
// again to see the input come back.  Some cases split the archive into volumes, so that the
// writer's and the reader's volume switches are pinned as well.  The expected values were taken
// from the straightforward byte-at-a-time implementation and verified by the round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/operations.h"
#include "platform/memory_file_backend.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small deterministic generator (xorshift64*), the same on every platform.
struct Generator {
    std::uint64_t state;
    explicit Generator(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

Bytes text_like(std::size_t size, std::uint64_t seed) {
    static const char* const words[] = {
        "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are",
        "as", "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by",
        "word", "but", "not", "what", "all", "were", "we", "when", "your", "can", "said", "there",
        "license", "software", "copyright", "distribution", "permission", "warranty", "program",
        "library", "compression", "archive", "volume", "header", "window", "Huffman", "match"};
    Generator g(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[g.below(sizeof(words) / sizeof(words[0]))];
        for (const char* p = w; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
        std::uint32_t r = g.below(100);
        out.push_back(r < 80 ? ' ' : r < 90 ? ',' : r < 96 ? '.' : '\n');
    }
    out.resize(size);
    return out;
}

Bytes binary_records(std::size_t size, std::uint64_t seed) {
    Generator g(seed);
    Bytes out;
    out.reserve(size);
    std::uint32_t counter = 0;
    while (out.size() < size) {
        // A record: a counter, a small-valued field, a tag from a few, a noisy word.
        std::uint32_t fields[4] = {counter++, g.below(1000), 0xC0DE0000u | g.below(8), g.next()};
        for (std::uint32_t f : fields)
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(f >> (8 * b)));
    }
    out.resize(size);
    return out;
}

Bytes runs(std::size_t size, std::uint64_t seed) {
    Generator g(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        std::uint8_t value = static_cast<std::uint8_t>(g.next());
        std::uint32_t length = 1 + (g.below(4) == 0 ? g.below(700) : g.below(20));
        out.insert(out.end(), length, value);
    }
    out.resize(size);
    return out;
}

Bytes noise(std::size_t size, std::uint64_t seed) {
    Generator g(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(g.next());
    return out;
}

// Text with passages repeated from far back and near, and stretches of noise between them.
Bytes mixed(std::size_t size, std::uint64_t seed) {
    Generator g(seed);
    Bytes base = text_like(size, seed + 1);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        std::uint32_t kind = g.below(4);
        std::size_t n = 16 + g.below(600);
        if (kind == 0 && out.size() > 5000) {
            std::size_t from = out.size() - 1 - g.below(5000);
            for (std::size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        } else if (kind == 1) {
            for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(g.next()));
        } else {
            std::size_t from = g.below(static_cast<std::uint32_t>(base.size() - n));
            out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(from),
                       base.begin() + static_cast<std::ptrdiff_t>(from + n));
        }
    }
    out.resize(size);
    return out;
}

std::uint64_t fnv1a(const Bytes& bytes, std::uint64_t h = 0xCBF29CE484222325ull) {
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

struct Case {
    const char* name;
    Bytes (*make)(std::size_t, std::uint64_t);
    std::size_t size;
    std::int32_t volume_size;  // -1: one volume
    std::uint64_t expected;    // FNV-1a of all volume files, in order
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class PackedOutputChecksum : public ::testing::TestWithParam<Case> {};

TEST_P(PackedOutputChecksum, StaysTheSameAndUnpacksToTheInput) {
    const Case& c = GetParam();
    Bytes plain = c.make(c.size, c.size ^ 0x5EEDull);

    kelvo::platform::MemoryFileBackend files;
    kelvo::platform::Platform platform;
    platform.files = &files;
    files.put("plain.dat", plain);

    auto pack_ctx = std::make_unique<kelvo::engine::Context>(platform);
    std::int16_t volumes = kelvo::engine::pack_operation(*pack_ctx, "plain.dat", "archive.kel", c.volume_size, nullptr);
    ASSERT_GE(volumes, 1);

    std::uint64_t h = fnv1a(files.contents("archive.kel"));
    for (int v = 1; v < volumes; ++v) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%03d", v);
        std::string name = std::string("archive") + ext;
        ASSERT_TRUE(files.exists(name)) << name;
        h = fnv1a(files.contents(name), h);
    }
    EXPECT_EQ(h, c.expected) << "packed output of " << c.name << " changed: 0x" << std::hex << h;

    files.remove("plain.dat");
    auto unpack_ctx = std::make_unique<kelvo::engine::Context>(platform);
    std::int16_t read = kelvo::engine::unpack_operation(*unpack_ctx, "archive.kel", "unpacked.dat", nullptr, nullptr,
                                                        nullptr);
    EXPECT_EQ(read, volumes);
    EXPECT_TRUE(files.contents("unpacked.dat") == plain) << "the archive does not unpack to the input";
    EXPECT_EQ(files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PackedOutputChecksum,
    ::testing::Values(
        Case{"empty", noise, 0, -1, 0xfbdafd5f342076d9ull},
        Case{"one_byte", text_like, 1, -1, 0x51363173e28ca4d5ull},
        Case{"text_4095", text_like, 4095, -1, 0xc2d910ca5716b8bfull},
        Case{"text_4097", text_like, 4097, -1, 0x42f855b6cbc0d413ull},
        Case{"runs_4352", runs, 4352, -1, 0xf23d16915fa4de78ull},
        Case{"binary_8193", binary_records, 8193, -1, 0x43c5eaeb66908ef6ull},
        Case{"text_1M", text_like, 1 << 20, -1, 0x769f8c3abc30dbf9ull},
        Case{"binary_768K", binary_records, 768 << 10, -1, 0xe16bd244e137a983ull},
        Case{"runs_512K", runs, 512 << 10, -1, 0x443a8e5d98f9f9bbull},
        Case{"noise_512K", noise, 512 << 10, -1, 0xe56459ffe083ccf4ull},
        Case{"mixed_1M", mixed, 1 << 20, -1, 0x46f9e446c0219b80ull},
        Case{"mixed_256K_in_volumes", mixed, 256 << 10, 30011, 0x579ae8a50cfa4adeull},
        Case{"noise_64K_in_volumes", noise, 64 << 10, 8233, 0x1d56e88d66170324ull}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
