// The C++ interface in memory, as a host program sees it through kelvo.hpp alone: compress and
// decompress in every shape, archives byte for byte those of files, the caller's buffer and the
// size it needs, every failure of an archive given in memory (with what the outputs hold
// afterwards), refusals, archive information, and calls on many threads.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <thread>

#include "kelvo/kelvo.hpp"
#include "test_data.h"

namespace {

using kelvo::public_test::Bytes;
using kelvo::public_test::read_file;
using kelvo::public_test::sample;
using kelvo::public_test::split_at;
using kelvo::public_test::TemporaryDirectory;
using kelvo::public_test::write_file;

// The same bytes packed in memory and from a file into files, for sizes around the window,
// the file buffer and the volume sizes, split and not.
struct SameBytesCase {
    std::size_t size;
    std::uint64_t volume_size;
};

class SameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(SameBytes, InMemoryAsFromFilesAndBackAgain) {
    const auto [size, volume_size] = GetParam();
    const Bytes data = sample(size, static_cast<unsigned>(size));
    std::vector<std::vector<std::uint8_t>> volumes;
    kelvo::Result packed = kelvo::compress(data, volumes, split_at(volume_size, "Tajne"));
    ASSERT_TRUE(packed.ok()) << packed.code << " " << packed.error.message();
    ASSERT_EQ(volumes.size(), static_cast<std::size_t>(packed.volumes()));
    EXPECT_EQ(packed.plain_size, size);
    std::uint64_t total = 0;
    for (const auto& v : volumes) total += v.size();
    // packed_size leaves the header out, and the volumes together hold a single header: for one
    // volume, its size is packed_size + 40.
    EXPECT_EQ(total, packed.packed_size + kelvo::HEADER_SIZE);
    EXPECT_TRUE(packed.volume_path.empty());

    TemporaryDirectory dir;
    ASSERT_TRUE(dir.made());
    write_file(dir / "in.bin", data);
    kelvo::Result from_file = kelvo::pack(dir / "in.bin", dir / "in.kel", split_at(volume_size, "Tajne"));
    ASSERT_EQ(from_file.code, packed.code);
    for (int i = 0; i < packed.volumes(); ++i)
        EXPECT_EQ(read_file(kelvo::volume_path(dir / "in.kel", i)), volumes[static_cast<std::size_t>(i)]) << "volume " << i;

    Bytes back;
    kelvo::UnpackOptions options;
    options.password = "Tajne";
    kelvo::Result unpacked = kelvo::decompress(volumes, back, options);
    EXPECT_EQ(unpacked.code, packed.code);
    EXPECT_EQ(unpacked.plain_size, size);
    EXPECT_EQ(back, data);
}

// 41 is one more than the 40 bytes of the header, so volume 0 carries a single packed byte and the
// rest spreads over many switches. 4095, 4097 and 8193 lie next to multiples of 4096, and size 0
// makes an archive without any plain data.
INSTANTIATE_TEST_SUITE_P(Sizes, SameBytes,
                         ::testing::Values(SameBytesCase{0, kelvo::NO_SPLIT}, SameBytesCase{1, kelvo::NO_SPLIT},
                                           SameBytesCase{4095, kelvo::LIBRARY_DEFAULT_VOLUME_SIZE},
                                           SameBytesCase{4097, 1000}, SameBytesCase{8193, 41},
                                           SameBytesCase{30000, 4096}, SameBytesCase{100000, kelvo::NO_SPLIT},
                                           SameBytesCase{100000, 7000}));

TEST(SingleBuffer, OneVectorHoldsTheArchiveOfOneVolume) {
    const Bytes data = sample(50000);
    Bytes archive;
    kelvo::Result r = kelvo::compress(data, archive);
    ASSERT_EQ(r.code, 1);
    std::vector<std::vector<std::uint8_t>> volumes;
    ASSERT_EQ(kelvo::compress(data, volumes).code, 1);
    EXPECT_EQ(archive, volumes[0]);
    Bytes back = {1, 2, 3};  // replaced, not appended to
    EXPECT_EQ(kelvo::decompress(archive, back).code, 1);
    EXPECT_EQ(back, data);
}

TEST(SingleBuffer, ASizeThatSplitsIsRefusedAndTouchesNothing) {
    const Bytes data = sample(5000);
    Bytes archive = {7, 7};
    kelvo::Result r = kelvo::compress(data, archive, split_at(1000));
    EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
    EXPECT_EQ(r.error, std::errc::invalid_argument);
    EXPECT_EQ(archive, (Bytes{7, 7}));
    // 100000 bytes are ample for an archive of 5000, so the refusal comes from the split and not
    // from lack of room. The whole buffer is compared afterwards, to catch a single stray write.
    std::vector<std::uint8_t> buffer(100000, 0xAA);
    r = kelvo::compress(data, std::span(buffer), split_at(1000));
    EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
    EXPECT_EQ(r.error, std::errc::invalid_argument);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100000, 0xAA));
}

// The caller's buffer: the size needed is reported whether or not it was enough.
TEST(CallersBuffer, PackingReportsTheSizeNeeded) {
    const Bytes data = sample(40000);
    Bytes expected;
    ASSERT_TRUE(kelvo::compress(data, expected).ok());
    // The capacities stand on both sides of two limits: 39 and 40 around the header size, and one
    // byte under, exactly at and over the full archive.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{39}, std::size_t{40}, expected.size() - 1,
                                 expected.size(), expected.size() + 100}) {
        SCOPED_TRACE(capacity);
        std::vector<std::uint8_t> buffer(capacity, 0xAA);
        kelvo::Result r = kelvo::compress(data, std::span(buffer));
        EXPECT_EQ(r.size_needed, expected.size());
        // A host can thus ask with an empty buffer and then allocate size_needed bytes. What the
        // buffer holds after this failure is not checked, unlike in the unpacking test.
        if (capacity < expected.size()) {
            EXPECT_EQ(r.code, KELVO_WRITE_ERROR);
            EXPECT_EQ(r.error, std::errc::no_buffer_space);
            continue;
        }
        ASSERT_EQ(r.code, 1);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
        // Nothing beyond the archive is touched.
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()), buffer.end()),
                  Bytes(capacity - expected.size(), 0xAA));
    }
}

TEST(CallersBuffer, UnpackingRefusesATooSmallBufferBeforeWritingAnything) {
    const Bytes data = sample(40000);
    Bytes archive;
    ASSERT_TRUE(kelvo::compress(data, archive).ok());
    for (std::size_t capacity : {std::size_t{0}, data.size() - 1, data.size(), data.size() + 10}) {
        SCOPED_TRACE(capacity);
        std::vector<std::uint8_t> buffer(capacity, 0xAA);
        kelvo::Result r = kelvo::decompress(archive, std::span(buffer));
        EXPECT_EQ(r.size_needed, data.size());
        if (capacity < data.size()) {
            EXPECT_EQ(r.code, KELVO_WRITE_ERROR);
            EXPECT_EQ(r.error, std::errc::no_buffer_space);
            // The archive records its plain size, so the call can refuse before the first byte;
            // with data.size() - 1 a late check would already have overwritten nearly the whole
            // buffer.
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(capacity, 0xAA));
            continue;
        }
        ASSERT_EQ(r.code, 1);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
    }
}

// Archives in memory that fail: the code, the reason, the volume, and what the output holds.
Bytes with_checksum(Bytes volume0) {
    // Header bytes 0 to 37 are each XORed with a key that grows by 0x3B modulo 256, and summed
    // modulo 65536. The key runs 0xA7, 0xE2, 0x1D; a first byte of 0 makes the sum 0x6B3D + 0xA7 =
    // 0x6BE4. The volume must have at least 40 bytes.
    unsigned sum = 0x6B3D, key = 0xA7;
    for (int i = 0; i < 38; ++i) {
        sum = (sum + (volume0[static_cast<std::size_t>(i)] ^ key)) & 0xFFFF;
        key = (key + 0x3B) & 0xFF;
    }
    // Low byte first: a sum of 0x6BE4 is stored as E4 in byte 38 and 6B in byte 39.
    volume0[38] = static_cast<std::uint8_t>(sum);
    volume0[39] = static_cast<std::uint8_t>(sum >> 8);
    return volume0;
}

// make gets its own copy of the volumes and returns the damaged set. It is a plain function
// pointer, so the lambdas of the table cannot capture anything.
struct BadArchiveCase {
    const char* name;
    std::vector<std::vector<std::uint8_t>> (*make)(std::vector<std::vector<std::uint8_t>> volumes);
    int code;
    std::errc error;  // std::errc{} for none
    int volume_index;     // -1: the last
    bool output_touched;  // the output was emptied (the target was created), or left as it was
};

class BadArchive : public ::testing::TestWithParam<BadArchiveCase> {};

TEST_P(BadArchive, GivesItsCodeAndLeavesNoPartialOutput) {
    const BadArchiveCase& c = GetParam();
    const Bytes data = sample(30000);
    std::vector<std::vector<std::uint8_t>> volumes;
    // At least four volumes are needed so that v[1] and the missing volume 2 are inner volumes,
    // distinct from the last one.
    ASSERT_GE(kelvo::compress(data, volumes, split_at(2000)).volumes(), 4);
    const auto bad = c.make(volumes);
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping the partial output" : "removing it");
        Bytes out = {1, 2, 3};
        kelvo::UnpackOptions options;
        options.keep_partial = keep;
        kelvo::Result r = kelvo::decompress(bad, out, options);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.error, c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error)) << r.error.message();
        // -1 is resolved against the intact set, because the number of volumes depends on how well
        // the data compress.
        EXPECT_EQ(r.volume_index, c.volume_index >= 0 ? c.volume_index : static_cast<int>(volumes.size()) - 1);
        EXPECT_TRUE(r.path.empty());
        if (!c.output_touched) {
            // These failures show up before an output is created, so the old contents stay under
            // both settings of keep_partial.
            EXPECT_EQ(out, (Bytes{1, 2, 3}));
        } else if (!keep) {
            EXPECT_TRUE(out.empty());
        } else {
            // What was unpacked before the failure: the start of the data.
            EXPECT_LE(out.size(), data.size());
            EXPECT_EQ(out, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(out.size())));
        }
    }
}

using Volumes = std::vector<std::vector<std::uint8_t>>;

// The X in byte 0 breaks the checksum too, but the format is judged first. Byte 6 is flipped
// without a new checksum and fails there; byte 16 gets a new one through with_checksum, so the
// header passes and the change comes out as a CRC error at the last volume. Keeping two volumes
// makes index 2 the first missing one, which gives the code of a cancelled question.
INSTANTIATE_TEST_SUITE_P(
    Damage, BadArchive,
    ::testing::Values(
        BadArchiveCase{"no_volume_at_all", [](Volumes) { return Volumes{}; }, KELVO_SOURCE_OPEN_ERROR,
                       std::errc::no_such_file_or_directory, 0, false},
        BadArchiveCase{"shorter_than_a_header", [](Volumes v) { v[0].resize(39); return Volumes{v[0]}; },
                       KELVO_READ_ERROR, std::errc{}, 0, false},
        BadArchiveCase{"not_an_archive", [](Volumes v) { v[0][0] = 'X'; return v; }, KELVO_UNKNOWN_FORMAT, std::errc{}, 0,
                       false},
        BadArchiveCase{"header_damaged", [](Volumes v) { v[0][6] ^= 1; return v; }, KELVO_HEADER_CHECKSUM, std::errc{}, 0,
                       false},
        BadArchiveCase{"a_volume_missing", [](Volumes v) { v.resize(2); return v; }, KELVO_USER_ABORTED,
                       std::errc::no_such_file_or_directory, 2, true},
        BadArchiveCase{"a_volume_cut_short", [](Volumes v) { v[1].resize(100); return v; }, KELVO_FILE_TOO_SHORT,
                       std::errc{}, 1, true},
        BadArchiveCase{"the_crc_changed", [](Volumes v) { v[0][16] ^= 1; v[0] = with_checksum(v[0]); return v; },
                       KELVO_CRC_ERROR, std::errc{}, -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Passwords, CheckedWhenUnpackingAndRefusedWhenTheyCannotBeStored) {
    const Bytes data = sample(10000);
    Bytes archive;
    kelvo::PackOptions options;
    options.password = "Tajne";
    ASSERT_TRUE(kelvo::compress(data, archive, options).ok());
    Bytes out = {9};
    for (const char* wrong : {"", "tajne", "Tajn", "Tajne!"}) {
        kelvo::UnpackOptions u;
        u.password = wrong;
        EXPECT_EQ(kelvo::decompress(archive, out, u).code, KELVO_WRONG_PASSWORD) << wrong;
        EXPECT_EQ(out, Bytes{9});  // a wrong password touches nothing
    }
    kelvo::UnpackOptions right;
    right.password = "Tajne";
    EXPECT_TRUE(kelvo::decompress(archive, out, right).ok());
    EXPECT_EQ(out, data);

    // Longer than 15 bytes, or a character that would scramble to zero: refused, nothing written.
    std::string unstorable;
    // The search tries one-character passwords from 1 to 31 and stops at the first that is
    // refused, so the test does not fix which character that is.
    for (char c = 1; c < 32 && unstorable.empty(); ++c)
        if (!kelvo::password_is_storable(std::string(1, c))) unstorable = std::string(1, c);
    ASSERT_FALSE(unstorable.empty());
    // The first has 16 bytes, one over the limit. The last is three characters long, so its length
    // is fine and only the character can be the reason; it stays in front, the place in which it
    // was tested alone.
    for (const std::string& refused : {std::string("sixteen bytes!!!"), std::string(20, 'p'), unstorable + "ab"}) {
        Bytes kept = {5, 5};
        kelvo::PackOptions o;
        o.password = refused;
        kelvo::Result r = kelvo::compress(data, kept, o);
        EXPECT_EQ(r.code, KELVO_WRONG_PASSWORD);
        EXPECT_EQ(r.error, std::errc::invalid_argument);
        EXPECT_EQ(kept, (Bytes{5, 5}));
    }
}

TEST(Refusals, VolumeSizesTheFormatCannotHold) {
    const Bytes data = sample(1000);
    // The sizes are 0, one that holds the header and no packed byte, and 2^32, one more than 32
    // bits can hold.
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{0x100000000}}) {
        std::vector<std::vector<std::uint8_t>> volumes(2);
        kelvo::Result r = kelvo::compress(data, volumes, split_at(size));
        EXPECT_EQ(r.code, KELVO_OTHER_ERROR) << size;
        EXPECT_EQ(r.error, std::errc::invalid_argument);
        EXPECT_EQ(volumes.size(), 2u);  // untouched
    }
    std::vector<std::vector<std::uint8_t>> volumes;
    EXPECT_GT(kelvo::compress(data, volumes, split_at(41)).code, 2);  // the smallest size that splits
}

TEST(Refusals, DataLargerThanTheFormatCanRecord) {
    // Address space for one byte more than 4 GiB - 1, never touched: the size alone is refused.
    const std::size_t size = static_cast<std::size_t>(kelvo::MAX_PLAIN_SIZE) + 1;
    // The mapping reserves addresses without memory, as pages are backed when they are first
    // touched. PROT_READ is enough because the input is read at most. Packing must not start, or
    // it would walk through 4 GiB of zeros.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    Bytes archive;
    kelvo::Result r = kelvo::compress(std::span(static_cast<const std::uint8_t*>(p), size), archive);
    ::munmap(p, size);
    EXPECT_EQ(r.code, KELVO_OTHER_ERROR);
    EXPECT_EQ(r.error, std::errc::file_too_large);
    EXPECT_TRUE(archive.empty());
}

TEST(Information, OfVolumesInMemory) {
    const Bytes data = sample(30000);
    std::vector<std::vector<std::uint8_t>> volumes;
    kelvo::Result packed = kelvo::compress(data, volumes, split_at(3000, "p"));
    ASSERT_GE(packed.volumes(), 3);
    kelvo::ArchiveInfo info = kelvo::read_info(kelvo::ArchiveSource::from_volumes(volumes));
    // read_info reports success as 0, while compress and decompress return the number of volumes.
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.plain_size, data.size());
    EXPECT_EQ(info.packed_size, packed.packed_size);
    EXPECT_EQ(info.volume_size, 3000u);
    EXPECT_EQ(info.volume_count, volumes.size());
    EXPECT_TRUE(info.has_password);
    EXPECT_TRUE(info.complete());
    ASSERT_EQ(info.volumes.size(), volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        EXPECT_TRUE(info.volumes[i].path.empty());
        EXPECT_EQ(info.volumes[i].size, volumes[i].size());
    }
    // Without its last volume the archive can still be described: the code stays 0, and the
    // missing volume is listed with present false.
    volumes.pop_back();
    info = kelvo::read_info(kelvo::ArchiveSource::from_volumes(volumes));
    EXPECT_EQ(info.code, 0);
    EXPECT_FALSE(info.complete());
    EXPECT_FALSE(info.volumes.back().present);
    // 39 bytes are one short of a header. The source after it, whose factory hands back a
    // default-constructed Reader, fails with a different code.
    EXPECT_EQ(kelvo::read_info(kelvo::ArchiveSource::from_memory(Bytes(39, 0))).code, KELVO_READ_ERROR);
    EXPECT_EQ(kelvo::read_info(kelvo::ArchiveSource::from_reader([](std::uint32_t) { return kelvo::Reader(); })).code,
              KELVO_OTHER_ERROR);
}

TEST(Threads, ManyCallsAtOnceGiveWhatOneAtATimeGives) {
    const int count = 8;
    std::vector<Bytes> data(count);
    std::vector<std::vector<std::vector<std::uint8_t>>> expected(count);
    for (int i = 0; i < count; ++i) {
        // Each index gets its own size, second sample argument and volume size, up to 81000 bytes
        // split at 9700 for index 7, so results swapped or mixed between threads would show.
        data[i] = sample(60000 + 3000 * static_cast<std::size_t>(i), static_cast<unsigned>(i + 10));
        ASSERT_TRUE(kelvo::compress(data[i], expected[i], split_at(9000 + 100 * static_cast<std::uint64_t>(i))).ok());
    }
    // The vectors have their full size before a thread starts, and each thread writes its own
    // elements, so no lock is needed and nothing is reallocated under a running thread.
    std::vector<std::vector<std::vector<std::uint8_t>>> packed(count);
    std::vector<Bytes> back(count);
    std::vector<int> codes(count);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads run. The
    // packing result is dropped in the thread; a failure shows when packed is compared after the
    // join.
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            kelvo::compress(data[i], packed[i], split_at(9000 + 100 * static_cast<std::uint64_t>(i)));
            codes[i] = kelvo::decompress(packed[i], back[i]).code;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(packed[i], expected[i]) << i;
        EXPECT_EQ(codes[i], static_cast<int>(expected[i].size()));
        EXPECT_EQ(back[i], data[i]);
    }
}

TEST(Levels, EveryLevelRoundTrips) {
    const Bytes data = sample(400000, 3);
    // The range includes both ends. decompress is not told the level, so archives of every level
    // must unpack in the same way.
    for (int level = kelvo::LEVEL_FASTEST; level <= kelvo::LEVEL_BEST; ++level) {
        kelvo::PackOptions options;
        options.level = level;
        std::vector<std::uint8_t> archive;
        ASSERT_TRUE(kelvo::compress(data, archive, options).ok()) << level;
        Bytes back;
        EXPECT_TRUE(kelvo::decompress(archive, back).ok());
        EXPECT_EQ(back, data);
    }
}

TEST(Levels, ThreadsAndASharedPoolGiveTheArchiveOfOneThread) {
    const Bytes data = sample(2 * 1024 * 1024 + 100, 4);
    std::vector<std::uint8_t> one, many, pooled;
    ASSERT_TRUE(kelvo::compress(data, one).ok());
    kelvo::PackOptions options;
    options.threads = 4;
    ASSERT_TRUE(kelvo::compress(data, many, options).ok());
    // pool must live until the packing is done, as the options hold a bare pointer to it. threads
    // stays at 4 beside it.
    kelvo::WorkerPool pool(3);
    options.pool = &pool;
    // The packing runs inside a job of the same pool that its options name, so this nested use
    // must finish without waiting for itself. Its result is dropped; the comparison with one
    // catches a failure.
    pool.run(1, 1, [&](std::size_t) { kelvo::compress(data, pooled, options); });
    EXPECT_EQ(many, one);
    EXPECT_EQ(pooled, one);
}

}  // namespace
