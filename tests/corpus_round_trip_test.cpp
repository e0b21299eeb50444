// The benchmark corpus (bench/corpus: licence texts, an XML catalogue, an executable image,
// noise, long runs, a tar of C++ sources) through whole operations: each file round trip with
// the default volume size and with small, floppy-sized and exactly fitting volumes, and each
// file's archive against its pinned size and CRC-32.
//
// The corpus is generated in memory, the same bytes on every machine, and its bytes are pinned
// too, so that a change of the generator is told apart from a change of the encoder.  The
// encoder's output is part of the format: the archives' checksums must never change, whatever
// is done to the engine's speed.  They are zlib's CRC-32 of each archive, the figures that
// kelvo_bench prints and bench/README.md lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "corpus.h"
#include "support/operation_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kelvo::test::MemoryOperation;

struct CorpusCase {
    const char* file;
    std::size_t plain_size;
    std::uint32_t plain_crc;
    std::size_t archive_size;
    std::uint32_t archive_crc;
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

// The corpus and its archives (packed with the default volume size and no password).
const CorpusCase kCorpus[] = {
    {"licenses.txt", 306140, 0xcbebef69, 92115, 0x7f1a97f6},
    {"mime.xml", 2000068, 0xd312c134, 354946, 0x37f8dfff},
    {"program.elf", 4055200, 0x734621cc, 1779126, 0xa1cd0a0d},
    {"random.bin", 1048576, 0x664cd030, 1052035, 0x38f0c403},
    {"runs.bin", 1048576, 0x8595682b, 16364, 0xb940072f},
    {"source.tar", 3799040, 0x372a54ee, 933420, 0xd5671fc5},
};

// zlib's CRC-32 (reflected 0xEDB88320, inverted before and after), not the archive's own CRC.
std::uint32_t zlib_crc32(const Bytes& bytes) {
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

TEST(ZlibCrc32, HasTheCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(zlib_crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
}

// Each test process makes only the files its cases use, once.
const Bytes& corpus_file(const std::string& name) {
    static std::map<std::string, Bytes> made;
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, kelvo::corpus::make_corpus_file(name)).first;
    return it->second;
}

TEST(Corpus, EveryFileIsPinned) {
    const auto& files = kelvo::corpus::corpus_files();
    ASSERT_EQ(files.size(), std::size(kCorpus));
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_STREQ(files[i].name, kCorpus[i].file);
}

class CorpusFile : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusFile, IsGeneratedTheSameOnEveryMachine) {
    const Bytes& data = corpus_file(GetParam().file);
    EXPECT_EQ(data.size(), GetParam().plain_size);
    EXPECT_EQ(zlib_crc32(data), GetParam().plain_crc) << std::hex << zlib_crc32(data);
}

TEST_P(CorpusFile, ArchiveKeepsItsPinnedChecksum) {
    const Bytes& data = corpus_file(GetParam().file);
    MemoryOperation m;
    m.files.put("in", data);
    ASSERT_EQ(m.pack("in", "in.kel"), 1);
    const Bytes archive = m.files.contents("in.kel");
    EXPECT_EQ(archive.size(), GetParam().archive_size);
    EXPECT_EQ(zlib_crc32(archive), GetParam().archive_crc) << std::hex << zlib_crc32(archive);
}

TEST_P(CorpusFile, EveryVolumeSizeGivesTheFileBack) {
    const Bytes& data = corpus_file(GetParam().file);
    ASSERT_FALSE(data.empty());

    MemoryOperation probe;
    probe.files.put("in", data);
    ASSERT_EQ(probe.pack("in", "in.kel"), 1);
    auto volume0 = probe.files.contents("in.kel");
    kelvo::engine::ArchiveHeader h;
    std::copy(volume0.begin(), volume0.begin() + 40, h.bytes);
    const std::uint32_t packed = kelvo::engine::read_archive_header_fields(h).packed_size;
    EXPECT_EQ(packed + 40, volume0.size());

    for (std::int32_t v : {-1, 41, 100, 1000, 1457664, static_cast<std::int32_t>(packed + 40)}) {
        SCOPED_TRACE("volume size " + std::to_string(v));
        const std::uint64_t needed = v == -1 ? 1 : (40ull + packed) / static_cast<std::uint32_t>(v) + 1;
        MemoryOperation m;
        m.files.put("in", data);
        const std::int16_t volumes = m.pack("in", "in.kel", v);
        if (needed > 1000) {  // more than 999 further volumes are refused
            EXPECT_EQ(volumes, kelvo::engine::RESULT_TARGET_CREATE);
            continue;
        }
        ASSERT_EQ(volumes, static_cast<std::int16_t>(needed));
        EXPECT_EQ(m.unpack("in.kel", "out"), volumes);
        EXPECT_TRUE(m.files.contents("out") == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusFile, ::testing::ValuesIn(kCorpus), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

}  // namespace
