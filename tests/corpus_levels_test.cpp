// The compression levels on the benchmark corpus: every level's archive of every file unpacks
// to the file with the library's decoder and with the exported ROZPAKUJ, and on the corpus as
// a whole each level is at least as small as the one below it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/operations.h"
#include "compress/compression_levels.h"
#include "corpus.h"
#include "kelvo/kelvo.h"
#include "support/corpus_files.h"
#include "support/level_packing.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using kelvo::test::corpus_file;
using kelvo::test::MemoryOperation;
using kelvo::test::packed_at_level;

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusLevels : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelvo-corpus-levels-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(CorpusLevels, EveryLevelUnpacksWithTheDecoderAndWithRozpakuj) {
    const Bytes& data = corpus_file(GetParam());
    for (int level = engine::FASTEST_LEVEL; level <= engine::BEST_LEVEL; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes archive = packed_at_level(data, level, 2);

        MemoryOperation m;
        m.files.put("in.kel", archive);
        EXPECT_EQ(m.unpack("in.kel", "out"), 1);
        EXPECT_TRUE(m.files.contents("out") == data);

        const fs::path archive_path = dir_ / "in.kel";
        const fs::path target = dir_ / "out";
        write_file(archive_path, archive);
        fs::remove(target);
        EXPECT_EQ(ROZPAKUJ(archive_path.c_str(), target.c_str(), nullptr, nullptr, nullptr), 1);
        EXPECT_TRUE(read_file(target) == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusLevels,
                         ::testing::Values("licenses.txt", "mime.xml", "program.elf", "random.bin", "runs.bin",
                                           "source.tar"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST(CorpusLevelSizes, EachLevelIsAtLeastAsSmallAsTheOneBelowIt) {
    std::vector<std::uint64_t> total(engine::BEST_LEVEL + 1, 0);
    for (const auto& file : kelvo::corpus::corpus_files())
        for (int level = engine::FASTEST_LEVEL; level <= engine::BEST_LEVEL; ++level)
            total[level] += packed_at_level(corpus_file(file.name), level, 2).size();
    for (int level = engine::FASTEST_LEVEL + 1; level <= engine::BEST_LEVEL; ++level)
        EXPECT_LE(total[level], total[level - 1]) << "level " << level << " against " << level - 1;
}

}  // namespace
