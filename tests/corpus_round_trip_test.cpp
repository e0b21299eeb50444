// Round trips of the benchmark corpus (text, XML, a tar of C++ headers, an executable, noise and
// long runs), each with the default volume size and with small, floppy-sized and exactly
// fitting volumes.  The corpus is built from files every machine of this kind has, by the
// shared corpus script; without the script the test is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "support/operation_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvo::test::MemoryOperation;

fs::path corpus_directory() {
    static const fs::path dir = [] {
        fs::path out = fs::path(KELVO_TEST_BINARY_DIR) / "corpus";
        fs::path script = fs::path(KELVO_TEST_SOURCE_DIR) / ".." / "shared" / "bench" / "make-corpus.sh";
        if (!fs::exists(out) && fs::exists(script)) {
            // Several test processes may get here at once: each builds its own copy and the
            // first to finish renames it into place.
            fs::path scratch = out.string() + ".tmp" + std::to_string(::getpid());
            std::string command = "sh '" + script.string() + "' '" + scratch.string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                std::error_code ignored;
                fs::rename(scratch, out, ignored);
            }
            fs::remove_all(scratch);
        }
        return fs::exists(out / "runs.bin") ? out : fs::path();
    }();
    return dir;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusRoundTrip, EveryVolumeSizeGivesTheFileBack) {
    const fs::path dir = corpus_directory();
    if (dir.empty()) GTEST_SKIP() << "no corpus script beside the repository";
    const auto data = read_all(dir / GetParam());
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

INSTANTIATE_TEST_SUITE_P(Files, CorpusRoundTrip,
                         ::testing::Values("licenses.txt", "mime.xml", "source.tar", "cmake.elf", "random.bin",
                                           "runs.bin"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
