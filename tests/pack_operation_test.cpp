// The pack operation as a whole: results, the volume files it leaves, and every failure row,
// driven through the memory backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "container/bit_writer.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "support/operation_fixture.h"

namespace {

using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::test::holds_placeholder;
using kelvo::test::MemoryOperation;
using kelvo::test::sample_noise;
using kelvo::test::sample_text;
namespace engine = kelvo::engine;

constexpr const char* kSource = "data.txt";
// Later volumes keep this stem and replace the extension with a number, so this archive continues
// in out.001, out.002 and so on. The literal names in the tests below depend on that.
constexpr const char* kArchive = "out.kel";

// Reads the 40-byte header at the start of volume 0. A short volume is reported with EXPECT,
// because a fatal ASSERT cannot be used in a function that returns a value. The copy is therefore
// capped at the bytes that exist, which keeps it from reading past the end of the vector.
engine::ArchiveHeaderFields header_of(const std::vector<std::uint8_t>& volume0) {
    engine::ArchiveHeader h;
    EXPECT_GE(volume0.size(), 40u);
    std::memcpy(h.bytes, volume0.data(), std::min<std::size_t>(40, volume0.size()));
    return engine::read_archive_header_fields(h);
}

// Maps a volume index to its file name: 0 is the archive path itself, 1 gives out.001 and 12 gives
// out.012. The stem is written out here, so it has to change together with kArchive.
std::string volume_name(int n) {
    if (n == 0) return kArchive;
    char name[16];
    std::snprintf(name, sizeof name, "out.%03d", n);
    return name;
}

TEST(PackOperation, DefaultVolumeSizeGivesOneVolumeAndStoresMinusOne) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(50000));
    ASSERT_EQ(m.pack(kSource, kArchive, -1), 1);
    auto fields = header_of(m.files.contents(kArchive));
    // The request of -1 is stored as its 32-bit pattern, not as the size that was really used for
    // splitting.
    EXPECT_EQ(fields.volume_size, 0xFFFFFFFFu);
    EXPECT_EQ(fields.plain_size, 50000u);
    EXPECT_EQ(fields.volume_count, 1);
    // packed_size counts the stream alone, so the 40 header bytes are added to reach the file
    // size.
    EXPECT_EQ(fields.packed_size + 40, m.files.contents(kArchive).size());
    EXPECT_FALSE(m.files.exists("out.001"));
    EXPECT_EQ(m.files.open_handles(), 0u);
    // A finished pack must have returned its working memory as well as its file handles.
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
}

TEST(PackOperation, EmptySourceGivesTheEmptyStream) {
    MemoryOperation m;
    m.files.put(kSource, std::vector<std::uint8_t>{});
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    auto volume0 = m.files.contents(kArchive);
    // 40 header bytes plus the 7 stream bytes that even an empty source produces.
    ASSERT_EQ(volume0.size(), 47u);
    auto fields = header_of(volume0);
    EXPECT_EQ(fields.plain_size, 0u);
    EXPECT_EQ(fields.packed_size, 7u);
    EXPECT_EQ(fields.crc, 0u);
    for (std::size_t i = 40; i < 47; ++i) EXPECT_EQ(volume0[i], 0) << i;
}

// Every volume but the last holds exactly the volume size (the header counts in volume 0), and
// the sizes add up to the header and the packed stream.
class PackVolumeSizes : public ::testing::TestWithParam<std::int32_t> {};

// Packs the same 20,000 bytes at each volume size and walks the files by index. At 41 bytes,
// volume 0 has room for a single stream byte after the header, while each later volume holds 41.
TEST_P(PackVolumeSizes, VolumesAreFullUpToTheLast) {
    const std::int32_t v = GetParam();
    MemoryOperation m;
    m.files.put(kSource, sample_text(20000, 3));
    std::int16_t count = m.pack(kSource, kArchive, v);
    // Failures come back as negative codes, so this must stop the test before count is used as a
    // loop limit.
    ASSERT_GT(count, 0);
    auto fields = header_of(m.files.contents(kArchive));
    EXPECT_EQ(fields.volume_count, count);
    EXPECT_EQ(fields.volume_size, static_cast<std::uint32_t>(v));
    std::uint64_t total = 0;
    for (int n = 0; n < count; ++n) {
        ASSERT_TRUE(m.files.exists(volume_name(n))) << n;
        auto size = m.files.contents(volume_name(n)).size();
        // Only volumes that have a successor must be full. The last one must be strictly smaller,
        // because a stream that ends exactly on a volume end is followed by one more, empty
        // volume.
        if (n + 1 < count) EXPECT_EQ(size, static_cast<std::size_t>(v)) << n;
        else EXPECT_LT(size, static_cast<std::size_t>(v));
        total += size;
    }
    // The index after the last must not exist, which shows that count is not too low.
    EXPECT_FALSE(m.files.exists(volume_name(count)));
    // The header is counted once, since only volume 0 carries one.
    EXPECT_EQ(total, 40u + fields.packed_size);
}

// 41 is the smallest size accepted. 1457664 is far larger than the packed text, so that case
// covers a single volume that is not full.
INSTANTIATE_TEST_SUITE_P(Sizes, PackVolumeSizes, ::testing::Values(41, 100, 1000, 1457664));

// The header shares volume 0 with the stream, so 40 + 2,500 = 2,540 bytes are split as 1,000,
// 1,000 and 540. Volume 0 thus holds 960 stream bytes and the last volume takes the remaining 540.
TEST(PackOperation, ThousandByteVolumesOfA2500ByteStreamHold1000And1000And540Bytes) {
    // Noise packs to a little more than its size; find a length whose stream is 2,500 bytes.
    std::vector<std::uint8_t> data;
    // Each length is packed on a fresh fixture, and the loop ends at the first one that fits
    // because data is then no longer empty.
    for (std::size_t n = 2300; n < 2600 && data.empty(); ++n) {
        MemoryOperation probe;
        probe.files.put(kSource, sample_noise(n));
        ASSERT_EQ(probe.pack(kSource, kArchive), 1);
        if (header_of(probe.files.contents(kArchive)).packed_size == 2500) data = sample_noise(n);
    }
    // If a change to the encoder leaves no length in the range with a 2,500-byte stream, the test
    // stops here instead of checking sizes that mean nothing; the search range then needs
    // adjusting.
    ASSERT_FALSE(data.empty());
    MemoryOperation m;
    m.files.put(kSource, data);
    ASSERT_EQ(m.pack(kSource, kArchive, 1000), 3);
    EXPECT_EQ(m.files.contents(kArchive).size(), 1000u);
    EXPECT_EQ(m.files.contents("out.001").size(), 1000u);
    EXPECT_EQ(m.files.contents("out.002").size(), 540u);
    EXPECT_FALSE(m.files.exists("out.003"));
}

// A first pack into one volume measures the stream. The second uses that length plus the 40 header
// bytes as its volume size, so volume 0 is filled to its last byte. This relies on the stream
// being the same length at either volume size.
TEST(PackOperation, StreamEndingOnAVolumeEndAddsAnEmptyVolume) {
    MemoryOperation probe;
    probe.files.put(kSource, sample_text(12345, 5));
    ASSERT_EQ(probe.pack(kSource, kArchive), 1);
    const std::uint32_t packed = header_of(probe.files.contents(kArchive)).packed_size;

    MemoryOperation m;
    m.files.put(kSource, sample_text(12345, 5));
    ASSERT_EQ(m.pack(kSource, kArchive, static_cast<std::int32_t>(packed + 40)), 2);
    EXPECT_EQ(m.files.contents(kArchive).size(), packed + 40);
    // The extra volume must exist as a file of zero bytes; checking its contents alone would not
    // show that it was created.
    ASSERT_TRUE(m.files.exists("out.001"));
    EXPECT_TRUE(m.files.contents("out.001").empty());
}

TEST(PackOperation, NullAndEmptyPasswordGiveTheSameArchive) {
    MemoryOperation a, b;
    a.files.put(kSource, sample_text(3000));
    b.files.put(kSource, sample_text(3000));
    ASSERT_EQ(a.pack(kSource, kArchive, -1, nullptr), 1);
    ASSERT_EQ(b.pack(kSource, kArchive, -1, ""), 1);
    EXPECT_EQ(a.files.contents(kArchive), b.files.contents(kArchive));
}

// The first password has 21 characters and the second is its first 15, so equal archives show that
// the characters from the sixteenth on have no influence.
TEST(PackOperation, PasswordLongerThanFifteenIsStoredAsItsFirstFifteen) {
    MemoryOperation a, b;
    a.files.put(kSource, sample_text(3000));
    b.files.put(kSource, sample_text(3000));
    ASSERT_EQ(a.pack(kSource, kArchive, -1, "abcdefghijklmnopqrstu"), 1);
    ASSERT_EQ(b.pack(kSource, kArchive, -1, "abcdefghijklmno"), 1);
    EXPECT_EQ(a.files.contents(kArchive), b.files.contents(kArchive));
}

// Each run uses a new fixture, so state left over from an earlier pack cannot hide a difference.
// The 79,000 bytes join compressible text with noise, so that both kinds of data are covered.
TEST(PackOperation, OutputIsDeterministic) {
    std::vector<std::uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        MemoryOperation m;
        auto data = sample_text(70000, 11);
        auto noise = sample_noise(9000);
        data.insert(data.end(), noise.begin(), noise.end());
        m.files.put(kSource, data);
        ASSERT_EQ(m.pack(kSource, kArchive), 1);
        if (run == 0) first = m.files.contents(kArchive);
        else EXPECT_EQ(m.files.contents(kArchive), first);
    }
}

// Arguments that could only give an archive its own unpack cannot read are refused before any
// file is touched.
struct RefusedCase {
    const char* name;
    std::int32_t volume_size;
    std::string password;
};

class PackRefusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PackRefusals, RefusedWithOtherErrorBeforeAnyFileIsTouched) {
    const RefusedCase& c = GetParam();
    MemoryOperation m;
    m.files.put(kSource, sample_text(1000));
    EXPECT_EQ(m.pack(kSource, kArchive, c.volume_size, c.password.c_str()), engine::RESULT_OTHER_ERROR);
    // The call log must be empty, which rules out even opening the source, not just creating the
    // archive.
    EXPECT_TRUE(m.files.calls().empty());
    EXPECT_FALSE(m.files.exists(kArchive));
}

// Tries the control characters 1 to 31 at each of the 15 password positions, with ordinary letters
// in front. For example, length 3 and value 5 give two x characters followed by byte 5. Searching
// with password_is_storable keeps the key bytes out of the test. An empty result means that no
// candidate was refused.
std::string unstorable_password() {
    // A control character equal to the key byte of its position scrambles to zero; look for one.
    for (int length = 1; length <= 15; ++length)
        for (int c = 1; c < 0x20; ++c) {
            std::string p(static_cast<std::size_t>(length - 1), 'x');
            p.push_back(static_cast<char>(c));
            if (!engine::password_is_storable(p.c_str())) return p;
        }
    return {};
}

// 40 is the largest refused size: the header alone would fill volume 0 and leave no room for a
// stream byte. The password row uses -1, a valid size.
INSTANTIATE_TEST_SUITE_P(Arguments, PackRefusals,
                         ::testing::Values(RefusedCase{"size0", 0, ""}, RefusedCase{"size1", 1, ""},
                                           RefusedCase{"size40", 40, ""},
                                           RefusedCase{"unstorable", -1, unstorable_password()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackOperation, UnstorablePasswordExists) {
    // The check above is only meaningful when such a password can be written at all.
    EXPECT_FALSE(unstorable_password().empty());
}

// The counterpart of the refused size 40: one byte more leaves room for one stream byte after the
// header.
TEST(PackOperation, SmallestAcceptedVolumeSizeIs41) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(200));
    EXPECT_GT(m.pack(kSource, kArchive, 41), 0);
}

TEST(PackOperation, OverlongArchivePathIsRefusedBeforeAnyFileIsTouched) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(100));
    // With the extension the path is 4,100 characters long. The failure is reported as a target
    // that cannot be created, although no create is attempted.
    std::string path(4096, 'a');
    path += ".kel";
    EXPECT_EQ(m.pack(kSource, path.c_str()), engine::RESULT_TARGET_CREATE);
    EXPECT_TRUE(m.files.calls().empty());
}

// Volume 0 takes 1 stream byte and the 999 further volumes take 41 each, so at most 40,960 stream
// bytes fit. The noise needs more, and the pack fails when it wants a volume after out.999.
TEST(PackOperation, MoreThan999FurtherVolumesAreRefused) {
    MemoryOperation m;
    m.files.put(kSource, sample_noise(60000));  // about 1460 volumes of 41 bytes
    EXPECT_EQ(m.pack(kSource, kArchive, 41), engine::RESULT_TARGET_CREATE);
    EXPECT_TRUE(m.files.exists("out.999"));
    EXPECT_EQ(m.files.contents("out.999").size(), 41u);
    // Numbering must not wrap round to 000 after 999.
    EXPECT_FALSE(m.files.exists("out.000"));
    // The real header is written only after the whole stream, so a pack that stops early leaves
    // the placeholder in volume 0.
    EXPECT_TRUE(holds_placeholder(m.files.contents(kArchive)));
    EXPECT_EQ(m.files.contents(kArchive).size(), 41u);
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// Reaching 4 GB with real data is impractical, so the counters are set close to their limit and
// the engine functions are called directly. The test therefore does the set-up itself: CRC table,
// error flag, output buffer and bit writer.
TEST(PackOperation, CountsThatWouldPassFourGigabytesStop) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(5000));
    engine::Context& ctx = *m.ctx;
    engine::build_crc_lookup_table(ctx.crc);
    ctx.error.error_flag = 0;
    // 0xFFFFF000 plus a block of 4,352 (0x1100) bytes is 0x100000100, which no longer fits in 32
    // bits. The 5,000-byte source is long enough to supply the full block.
    ctx.plain.plain_count = 0xFFFFF000u;
    std::uint8_t block[4352];
    auto h = kelvo::platform::_lopen(m.platform, kSource, 0);
    EXPECT_EQ(engine::read_block_with_crc(ctx.plain, block, h, 4352), 0);
    EXPECT_TRUE(engine::failed(ctx.error));
    EXPECT_EQ(ctx.error.error_code, engine::RESULT_OTHER_ERROR);
    kelvo::platform::_lclose(m.platform, h);

    // Cleared so that the failure checked below comes from the write and not from the read above.
    ctx.error.error_flag = 0;
    ctx.archive.volumes.output_handle = engine::buffer_create(ctx.archive.buffer, *ctx.platform, kArchive, 0);
    // The count is at its 32-bit maximum, so a single further byte would wrap it to zero.
    ctx.archive.volumes.packed_count = 0xFFFFFFFFu;
    ctx.archive.volumes.volume_mark = ctx.archive.volumes.packed_count;
    ctx.archive.volumes.volume_size = 0xFFFFFFFFu;
    engine::bit_writer_start(ctx.compressor.writer);
    // Eight bits make one whole byte, which is enough to push the count past its limit.
    engine::write_bits(ctx.compressor.writer, ctx.archive, 8, 0x5A);
    EXPECT_TRUE(engine::failed(ctx.error));
    EXPECT_EQ(ctx.error.error_code, engine::RESULT_OTHER_ERROR);
    kelvo::platform::_lclose(m.platform, ctx.archive.volumes.output_handle);
}

TEST(PackOperation, MissingSourceCreatesNothing) {
    MemoryOperation m;
    EXPECT_EQ(m.pack("missing.txt", kArchive), engine::RESULT_SOURCE_OPEN);
    EXPECT_FALSE(m.files.exists(kArchive));
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// The source is opened before the archive is created, so when the create fails there is already a
// handle to give back.
TEST(PackOperation, ArchiveInMissingDirectoryClosesTheSource) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(100));
    m.files.add_missing_directory("nowhere/");
    EXPECT_EQ(m.pack(kSource, "nowhere/out.kel"), engine::RESULT_TARGET_CREATE);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_EQ(m.files.paths(), std::vector<std::string>{kSource});
}

// A null path names no file: the source cannot be opened, the archive cannot be created.
TEST(PackOperation, NullPathsAreFilesThatCannotBeOpenedOrCreated) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(100));
    EXPECT_EQ(m.pack(nullptr, kArchive), engine::RESULT_SOURCE_OPEN);
    // The same fixture is used again: this time the source does open, and its handle must be
    // closed when the create fails.
    EXPECT_EQ(m.pack(kSource, nullptr), engine::RESULT_TARGET_CREATE);
    EXPECT_EQ(m.files.paths(), std::vector<std::string>{kSource});
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// An archive that would empty its own source fails to be created where it would, as it did on
// the original platform, and the source stays as it was: as volume 0, or as a later volume
// (the volumes written before it stay, as after any failure).
TEST(PackOperation, AnArchiveOverItsOwnSourceIsACreateErrorAndKeepsTheSource) {
    struct Case {
        const char* source;
        std::int32_t volume_size;
        std::vector<std::string> left;  // besides the source
    };
    // In the first row the source is volume 0 itself, so nothing else is left. In the second,
    // out.kel and out.001 are written in full before the create of volume 2 meets the open source.
    // That needs a stream longer than 960 + 1,000 bytes, which the 30,000-byte text has to supply.
    const Case cases[] = {
        {kArchive, -1, {}},
        {"out.002", 1000, {kArchive, "out.001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        MemoryOperation m;
        const auto data = sample_text(30000);
        m.files.put(c.source, data);
        EXPECT_EQ(m.pack(c.source, kArchive, c.volume_size), engine::RESULT_TARGET_CREATE);
        EXPECT_EQ(m.files.contents(c.source), data);
        std::vector<std::string> expected = c.left;
        expected.push_back(c.source);
        // The expected names are sorted to match the order in which paths() lists them.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(m.files.paths(), expected);
        EXPECT_EQ(m.files.open_handles(), 0u);
        EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
    }
}

// Every row of the failure table.  Single-volume cases use a small source (its stream fits one
// flush); multi-volume cases use 1000-byte volumes and a source of several volumes.
enum class Left { nothing, empty_volume0, short_volume0, placeholder, header };

// One row of the table: the fault to inject, the code the pack must return and the state volume 0
// must be left in. The volume size also selects the source, 3,000 bytes for -1 and 30,000
// otherwise.
struct FailureCase {
    const char* name;
    std::int32_t volume_size;
    Fault fault;
    std::int16_t expected;
    Left left;
};

class PackFailures : public ::testing::TestWithParam<FailureCase> {};

// Whatever step fails, the same promises hold: the expected code, no open handle, no held memory
// block and an unchanged source. Only the state of volume 0 differs from row to row.
TEST_P(PackFailures, ReturnsTheCodeClosesEverythingAndLeavesTheFiles) {
    const FailureCase& c = GetParam();
    MemoryOperation m;
    m.files.put(kSource, c.volume_size == -1 ? sample_text(3000) : sample_text(30000));
    m.files.inject(c.fault);
    EXPECT_EQ(m.pack(kSource, kArchive, c.volume_size), c.expected);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
    EXPECT_EQ(m.files.contents(kSource), c.volume_size == -1 ? sample_text(3000) : sample_text(30000));
    auto volume0 = m.files.contents(kArchive);
    switch (c.left) {
        case Left::nothing: EXPECT_FALSE(m.files.exists(kArchive)); break;
        case Left::empty_volume0:
            EXPECT_TRUE(m.files.exists(kArchive));
            EXPECT_TRUE(volume0.empty());
            break;
        // The 10 bytes are those that the placeholder_short row lets through before its write
        // fails.
        case Left::short_volume0: EXPECT_EQ(volume0.size(), 10u); break;
        case Left::placeholder: EXPECT_TRUE(holds_placeholder(volume0)); break;
        case Left::header: {
            EXPECT_FALSE(holds_placeholder(volume0));
            // Here the header was written and only the close after it failed, so volume 0 starts
            // with the real signature although the pack reports an error.
            EXPECT_EQ(std::string(volume0.begin(), volume0.begin() + 4), "Tbel");
            break;
        }
    }
}

// nth counts from 1, separately for each kind of call and each path. Close 2 on the archive is
// thus the close after the header, although it is the seventh call on that file.
Fault fail(FileCall call, const char* path, unsigned nth) { return Fault{call, path, nth, FaultKind::fail, 0}; }
// The write stores only the given number of bytes. The pack must treat that as a write error, just
// like a write that fails outright.
Fault write_short(const char* path, unsigned nth, std::uint32_t bytes) {
    return Fault{FileCall::write, path, nth, FaultKind::short_write, bytes};
}

// Calls on volume 0 of a single-volume pack: create, write (placeholder), write (final flush),
// close, open (reopen), write (header), close.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackFailures,
    ::testing::Values(
        FailureCase{"source_open", -1, fail(FileCall::open, kSource, 1), -1, Left::nothing},
        FailureCase{"volume0_create", -1, fail(FileCall::create, kArchive, 1), -2, Left::nothing},
        FailureCase{"placeholder_write", -1, fail(FileCall::write, kArchive, 1), -4, Left::empty_volume0},
        FailureCase{"placeholder_short", -1, write_short(kArchive, 1, 10), -4, Left::short_volume0},
        FailureCase{"first_source_read", -1, fail(FileCall::read, kSource, 1), -3, Left::placeholder},
        FailureCase{"source_read_on_slide", 1000, fail(FileCall::read, kSource, 3), -3, Left::placeholder},
        FailureCase{"volume_flush_on_switch", 1000, fail(FileCall::write, kArchive, 2), -4, Left::placeholder},
        FailureCase{"next_volume_create", 1000, fail(FileCall::create, "out.001", 1), -2, Left::placeholder},
        FailureCase{"volume_close_on_switch", 1000, fail(FileCall::close, kArchive, 1), -10, Left::placeholder},
        FailureCase{"later_volume_write", 1000, fail(FileCall::write, "out.002", 1), -4, Left::placeholder},
        FailureCase{"later_volume_close", 1000, fail(FileCall::close, "out.002", 1), -10, Left::placeholder},
        FailureCase{"final_flush", -1, fail(FileCall::write, kArchive, 2), -4, Left::placeholder},
        FailureCase{"source_close", -1, fail(FileCall::close, kSource, 1), -10, Left::placeholder},
        FailureCase{"last_volume_close", -1, fail(FileCall::close, kArchive, 1), -10, Left::placeholder},
        FailureCase{"volume0_reopen", -1, fail(FileCall::open, kArchive, 1), -2, Left::placeholder},
        FailureCase{"header_write", -1, fail(FileCall::write, kArchive, 3), -4, Left::placeholder},
        FailureCase{"volume0_close_after_header", -1, fail(FileCall::close, kArchive, 2), -10, Left::header}),
    [](const auto& info) { return std::string(info.param.name); });

class PackOutOfMemory : public ::testing::TestWithParam<unsigned> {};

// The parameter picks which allocation fails. Volume 0 already holds its placeholder by then, so
// the file stays behind while the blocks obtained before the failure are released.
TEST_P(PackOutOfMemory, AnyOfTheSevenBlocksFailingGivesMinus9AndReleasesTheRest) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(3000));
    m.platform.memory.fail_allocation(GetParam());
    EXPECT_EQ(m.pack(kSource, kArchive), engine::RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_TRUE(holds_placeholder(m.files.contents(kArchive)));
    // The next operation on the same context is not affected by the failed one.
    EXPECT_EQ(m.pack(kSource, kArchive), 1);
    EXPECT_EQ(m.platform.memory.blocks_held(), 0u);
}

// The end of Range is exclusive, so this runs allocations 1 to 7.
INSTANTIATE_TEST_SUITE_P(EachBlock, PackOutOfMemory, ::testing::Range(1u, 8u));

}  // namespace

namespace {

// An archive packed with -1 is split into volumes of 2,000,000,000 bytes while its header says
// -1; the unpack counts with the size it was written with.  A stream that long is too large for
// a test, so the rule is checked where the unpack takes its volume size from.
TEST(DefaultVolumeSize, IsReadWithTheSizeItWasWrittenWith) {
    EXPECT_EQ(engine::volume_size_for_reading(0xFFFFFFFFu), engine::DEFAULT_VOLUME_SIZE);
    // One below the marker is an ordinary size and passes through unchanged, so only the exact
    // value 0xFFFFFFFF stands for the default.
    EXPECT_EQ(engine::volume_size_for_reading(0xFFFFFFFEu), 0xFFFFFFFEu);
    EXPECT_EQ(engine::volume_size_for_reading(1000), 1000u);
}

}  // namespace
