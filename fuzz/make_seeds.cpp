// The seed generator: writes a starting corpus for every fuzz target into a directory.
//
// The seeds are made by the library itself (archives packed here, headers built here, code
// lengths of complete and incomplete codes), so they always match the current format and reach
// past the first checks of each target; the fuzzer mutates them from there.  Usage:
//   kelvo_fuzz_seeds DIRECTORY     writes DIRECTORY/<target>/seed-NNN (earlier seeds replaced)
//   kelvo_fuzz_seeds --help
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
using kelvo::test::MemoryOperation;

class SeedWriter {
public:
    // Seeds of an earlier run are removed first, so that none outlives the generator's changes.
    SeedWriter(const fs::path& root, const std::string& target) : dir_(root / target) {
        fs::create_directories(dir_);
        std::vector<fs::path> old;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("seed-", 0) == 0) old.push_back(entry.path());
        for (const auto& p : old) fs::remove(p);
    }
    void write(const Bytes& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03u", count_++);
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path dir_;
    unsigned count_ = 0;
};

std::vector<Bytes> sample_data() {
    Bytes runs(3000, 'a');
    for (std::size_t i = 1000; i < 2000; ++i) runs[i] = static_cast<std::uint8_t>(i / 100);
    return {{}, {'A'}, kelvo::test::sample_text(300, 2), kelvo::test::sample_text(6000, 3),
            kelvo::test::sample_noise(2000, 4), runs, kelvo::test::sample_text(30000, 5)};
}

// Packs data into volumes named "s.kel", "s.001", ...; empty when the pack fails.
std::vector<Bytes> pack_volumes(const Bytes& data, std::int32_t volume_size, const char* password) {
    MemoryOperation m;
    m.files.put("src", data);
    const std::int16_t n = m.pack("src", "s.kel", volume_size, password);
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) {
        char name[16];
        if (i == 0) std::snprintf(name, sizeof name, "s.kel");
        else std::snprintf(name, sizeof name, "s.%03d", i);
        out.push_back(m.files.contents(name));
    }
    return out;
}

std::uint32_t packed_size(const Bytes& data) {
    auto v = pack_volumes(data, -1, nullptr);
    return v.empty() ? 0 : kelvo::fuzz::le32(v[0], 8);
}

void unpack_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::unpack_input;
    for (const Bytes& data : sample_data()) {
        const std::uint32_t p = packed_size(data);
        const std::int32_t three = static_cast<std::int32_t>(std::max<std::uint32_t>(41, (40 + p) / 3 + 1));
        for (std::int32_t v : {-1, three}) {
            for (bool with_password : {false, true}) {
                auto volumes = pack_volumes(data, v, with_password ? layout::PASSWORD : nullptr);
                if (volumes.empty() || volumes.size() > 4) continue;
                const std::uint8_t flags = with_password ? layout::WITH_PASSWORD : 0;
                out.write(layout::encode(flags, volumes));
                out.write(layout::encode(flags | layout::FLOPPY_PATH | layout::EXISTING_TARGET, volumes));
                if (volumes.size() > 1) {
                    auto fewer = volumes;
                    fewer.pop_back();  // the last volume is missing: the prompt is cancelled
                    out.write(layout::encode(flags, fewer));
                }
                auto cut = volumes;
                if (!cut.back().empty()) cut.back().pop_back();
                out.write(layout::encode(flags, cut));
            }
        }
    }
}

void header_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::header_input;
    const char* passwords[] = {nullptr, "", "Tajne1", "exactlyfifteen!", "longer than fifteen"};
    for (const char* stored : passwords) {
        const engine::ArchiveHeader h = engine::build_archive_header(6000, 2100, 0xFFFFFFFFu, 0x12345678u, 1, stored);
        const Bytes bytes(h.bytes, h.bytes + engine::HEADER_SIZE);
        for (const char* asked : passwords)
            out.write(layout::encode(bytes, asked == nullptr ? layout::NULL_PASSWORD : 0, asked == nullptr ? "" : asked));
    }
    Bytes magic_only(engine::HEADER_SIZE, 0);
    std::memcpy(magic_only.data(), "Tbel", 4);
    out.write(layout::encode(magic_only, 0, "x"));
    out.write(layout::encode(Bytes(engine::HEADER_SIZE, 0), layout::NULL_PASSWORD, ""));
    out.write(Bytes(magic_only.begin(), magic_only.begin() + 20));
}

void tables_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::tables_input;
    struct Set {
        std::uint8_t mode;
        unsigned n;
    };
    for (Set set : {Set{layout::SYMBOL_TABLE, 510}, Set{layout::LENGTH_CODE_TABLE, 19}, Set{layout::DISTANCE_TABLE, 13}}) {
        const unsigned longest = set.n == 510 ? 16 : (set.n == 19 ? 16 : 12);
        Bytes ladder;  // 1, 2, ..., longest, longest: complete, with the longest codes
        for (unsigned i = 0; i < longest; ++i) ladder.push_back(static_cast<std::uint8_t>(i + 1));
        ladder.push_back(static_cast<std::uint8_t>(longest));
        ladder.resize(set.n, 0);
        out.write(layout::encode(set.mode, ladder));
        Bytes even(set.n, 0);  // a power of two of equal lengths
        unsigned k = 1, bits = 0;
        while (k * 2 <= set.n) { k *= 2; ++bits; }
        for (unsigned i = 0; i < k; ++i) even[i] = static_cast<std::uint8_t>(bits);
        out.write(layout::encode(set.mode, even));
        Bytes gap = ladder;  // one code missing: incomplete
        gap[longest] = 0;
        out.write(layout::encode(set.mode, gap));
        Bytes spread(set.n, 0);  // symbol 0 at the end of the tree
        for (unsigned i = 0; i < longest; ++i) spread[set.n - 1 - i] = static_cast<std::uint8_t>(i + 1);
        spread[0] = static_cast<std::uint8_t>(longest);
        out.write(layout::encode(set.mode, spread));
    }
    for (const Bytes& data : sample_data()) {
        auto volumes = pack_volumes(data, -1, nullptr);
        if (volumes.empty()) continue;
        out.write(layout::encode(layout::STREAM, Bytes(volumes[0].begin() + engine::HEADER_SIZE, volumes[0].end())));
    }
}

void expansion_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::expansion_input;
    for (const Bytes& data : sample_data()) {
        auto volumes = pack_volumes(data, -1, nullptr);
        if (volumes.empty()) continue;
        const Bytes stream(volumes[0].begin() + engine::HEADER_SIZE, volumes[0].end());
        // One volume; volumes that end inside the first file buffer; volumes of a few hundred
        // bytes, so that the switches fall all over the stream.
        for (std::uint16_t selector : {layout::SINGLE_VOLUME, std::uint16_t{8000}, std::uint16_t{300}, std::uint16_t{59}})
            out.write(layout::encode(selector, static_cast<std::uint32_t>(data.size()), stream));
        // Chunks of the largest size, and of 1, 101 and 2501 bytes.
        for (std::uint32_t chunks : {1u, 2u, 7u, 27u})
            out.write(layout::encode(layout::SINGLE_VOLUME, static_cast<std::uint32_t>(data.size()) | chunks << 17, stream));
    }
}

void round_trip_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::round_trip_input;
    const std::uint16_t selectors[] = {layout::DEFAULT_VOLUME, 0, 59, 959};
    const char* passwords[] = {nullptr, "", "Tajne1", "exactlyfifteen!", "longer than fifteen"};
    unsigned i = 0;
    for (const Bytes& data : sample_data()) {
        if (data.size() > 8000) continue;
        for (std::uint16_t s : selectors) out.write(layout::encode(s, passwords[i++ % 5], data));
    }
}

void finder_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::finder_input;
    for (const Bytes& data : sample_data()) out.write(layout::encode_raw(data));
    // Programs: text, then copies long enough for full-length matches and window slides; a
    // run grown from one byte; a few bytes copied back and forth across the window's size.
    Bytes text = kelvo::test::sample_text(100, 6);
    Bytes program{0};
    program.push_back(static_cast<std::uint8_t>(text.size() - 1));
    program.insert(program.end(), text.begin(), text.end());
    for (std::uint8_t n : {0x80, 0xC0, 0xFF, 0xFF, 0x90})
        program.insert(program.end(), {n, static_cast<std::uint8_t>(n * 7), static_cast<std::uint8_t>(n / 3)});
    out.write(program);
    out.write({0, 0, 'r', 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0});
    Bytes across{0, 7, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (int i = 0; i < 12; ++i) across.insert(across.end(), {0xFF, static_cast<std::uint8_t>(i * 40), 0x0F, 2, 'x', 'y', 'z'});
    out.write(across);
}

void level_trip_seeds(SeedWriter& out) {
    namespace layout = kelvo::fuzz::level_trip_input;
    unsigned i = 0;
    for (const Bytes& data : sample_data()) {
        if (data.size() > 8000) continue;
        for (unsigned level = 1; level <= 9; ++level) {
            const unsigned threads = 1 + i % 4;
            const bool across = i % 7 == 0;
            const std::uint16_t selector = i % 3 == 0 ? std::uint16_t{59} : layout::DEFAULT_VOLUME;
            out.write(layout::encode(level, threads, across, selector, data));
            ++i;
        }
    }
}

void usage(std::FILE* to, const char* argv0) {
    std::fprintf(to,
                 "usage: %s DIRECTORY\n"
                 "Writes the seeds of every fuzz target into DIRECTORY/<target>/seed-NNN (created if\n"
                 "missing; earlier seeds there are replaced).\n",
                 argv0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    // A directory is required, and one named like an option is taken for a mistyped option.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        usage(stderr, argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    SeedWriter unpack(root, "unpack"), header(root, "header"), tables(root, "decoder_tables"), trip(root, "round_trip"),
        expansion(root, "expansion"), finder(root, "finder"), level_trip(root, "level_trip");
    unpack_seeds(unpack);
    header_seeds(header);
    tables_seeds(tables);
    round_trip_seeds(trip);
    expansion_seeds(expansion);
    finder_seeds(finder);
    level_trip_seeds(level_trip);
    return 0;
}
