// Volume files: names derived from the archive path, the division of the packed stream into
// volumes (written with the bit writer, read back with the bit reader), and the failures of the
// two volume switches with the files they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/bit_reader.h"
#include "container/bit_writer.h"
#include "container/volume_files.h"
#include "support/memory_context.h"

namespace {

using namespace kelvo::engine;
using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::test::MemoryContext;

// ---------------------------------------------------------------------------------------------
// Names

struct NameCase {
    const char* path;
    const char* base;
    // The extension keeps its dot, so base and extension joined give the path back; it is empty
    // when the path has no dot.
    const char* extension;
    // Volumes 1 and 12 are both held so that the padding is seen with one digit and with two: .001
    // and .012.
    const char* volume1;
    const char* volume12;
};

class VolumeNames : public ::testing::TestWithParam<NameCase> {
protected:
    MemoryContext mc;
};

// Runs once per row of kNameCases. The same split must serve volume 0, where the saved extension
// comes back, and the further volumes, where a dot and three digits take its place.
TEST_P(VolumeNames, SplitAtTheLastDotAndNumberFromIt) {
    const NameCase& c = GetParam();
    ASSERT_TRUE(split_archive_path(mc.volumes(), c.path));
    EXPECT_STREQ(mc.volumes().base_path, c.base);
    EXPECT_STREQ(mc.volumes().saved_extension, c.extension);
    EXPECT_STREQ(volume_file_name(mc.volumes(), 0), c.path) << "volume 0 is the archive path itself";
    EXPECT_STREQ(volume_file_name(mc.volumes(), 1), c.volume1);
    EXPECT_STREQ(volume_file_name(mc.volumes(), 12), c.volume12);
    // This compares addresses, not text: the name of a further volume is built in the volume_name
    // buffer of the volumes state. A caller that needs two such names at once has to copy the
    // first.
    EXPECT_EQ(volume_file_name(mc.volumes(), 3), mc.volumes().volume_name);
}

// The split looks for the last dot of the whole string and does not stop at a directory separator.
// For "C:\\A.B\\C" the base is therefore "C:\\A" and volume 1 is "C:\\A.001", outside the
// directory A.B. A path starting with its only dot has an empty base, so volume 1 of ".hidden" is
// just ".001".
const NameCase kNameCases[] = {
    {"C:\\DATA\\BACKUP.DAT", "C:\\DATA\\BACKUP", ".DAT", "C:\\DATA\\BACKUP.001", "C:\\DATA\\BACKUP.012"},
    {"C:\\A.B\\C", "C:\\A", ".B\\C", "C:\\A.001", "C:\\A.012"},        // the last dot in a directory
    {"dir.d/archive", "dir", ".d/archive", "dir.001", "dir.012"},
    {"archive", "archive", "", "archive.001", "archive.012"},          // no dot at all
    {"/tmp/x/archive", "/tmp/x/archive", "", "/tmp/x/archive.001", "/tmp/x/archive.012"},
    {"name.", "name", ".", "name.001", "name.012"},
    {".hidden", "", ".hidden", ".001", ".012"},
    {"a.tar.gz", "a.tar", ".gz", "a.tar.001", "a.tar.012"},
    {"backup.longextension", "backup", ".longextension", "backup.001", "backup.012"},  // held whole
    {"A:\\BACKUP.DAT", "A:\\BACKUP", ".DAT", "A:\\BACKUP.001", "A:\\BACKUP.012"},
    {"x.\xB3\xB9\x9F", "x", ".\xB3\xB9\x9F", "x.001", "x.012"},          // Windows-1250 bytes pass through
    {"", "", "", ".001", ".012"},
};

INSTANTIATE_TEST_SUITE_P(Paths, VolumeNames, ::testing::ValuesIn(kNameCases));

TEST(VolumeNumbers, AreThreeDecimalDigits) {
    MemoryContext mc;
    ASSERT_TRUE(split_archive_path(mc.volumes(), "arc.dat"));
    // The numbers sit on both sides of each change in digit count (9 and 10, 99 and 100) and end
    // at 999, the largest that three digits hold.
    const std::pair<std::int16_t, const char*> cases[] = {{1, "arc.001"},   {9, "arc.009"},   {10, "arc.010"},
                                                          {99, "arc.099"},  {100, "arc.100"}, {101, "arc.101"},
                                                          {509, "arc.509"}, {990, "arc.990"}, {999, "arc.999"}};
    for (const auto& [n, name] : cases) EXPECT_STREQ(volume_file_name(mc.volumes(), n), name) << n;
}

// Builds a path of exactly `length` bytes whose last dot is the one in `extension`, since the
// filler is only 'p' and '/'. The length must not be below the extension's, or the unsigned
// subtraction wraps.
std::string path_of_length(std::size_t length, const std::string& extension) {
    std::string p(length - extension.size(), 'p');
    // A slash at every 64th byte breaks the filler into short components, so that the total length
    // is long but no single directory name is.
    for (std::size_t i = 64; i < p.size(); i += 64) p[i] = '/';
    return p + extension;
}

TEST(VolumeNames, PathAtTheLimitIsHeldWhole) {
    MemoryContext mc;
    // Three divisions of the same total length: an ordinary extension, a lone dot that leaves the
    // longest base, and an extension of 3001 bytes that needs as much room as a long base does.
    for (const std::string& ext : {std::string(".DAT"), std::string("."), std::string(".") + std::string(3000, 'e')}) {
        std::string path = path_of_length(kelvo::platform::PATH_LIMIT, ext);
        ASSERT_TRUE(split_archive_path(mc.volumes(), path.c_str()));
        EXPECT_EQ(std::string(volume_file_name(mc.volumes(), 0)), path);
        EXPECT_EQ(std::string(mc.volumes().saved_extension), ext);
        // The number replaces the extension, so the result can be longer than the path it came
        // from: with the extension "." one byte goes and four come, three bytes over PATH_LIMIT.
        EXPECT_EQ(std::string(volume_file_name(mc.volumes(), 999)), path.substr(0, path.size() - ext.size()) + ".999");
    }
    // Without a dot the base is the whole path, and a further volume is four bytes longer.
    std::string plain(kelvo::platform::PATH_LIMIT, 'q');
    ASSERT_TRUE(split_archive_path(mc.volumes(), plain.c_str()));
    EXPECT_EQ(std::string(volume_file_name(mc.volumes(), 0)), plain);
    // This is the longest name a permitted path can give, PATH_LIMIT + 4 bytes before the
    // terminator, and so it sets the room the name buffer needs.
    EXPECT_EQ(std::string(volume_file_name(mc.volumes(), 7)), plain + ".007");
}

TEST(VolumeNames, LongerPathIsRefusedAndNothingIsTouched) {
    MemoryContext mc;
    // A successful split comes first so that the refused ones have something to spoil: the base
    // "keep" and the extension ".me" must outlive each refusal.
    ASSERT_TRUE(split_archive_path(mc.volumes(), "keep.me"));
    // The braces deduce a single element type, which is why 20000 carries the unsigned suffix. The
    // first length is one byte past the limit, the nearest that must be refused.
    for (std::size_t length : {kelvo::platform::PATH_LIMIT + 1, kelvo::platform::PATH_LIMIT + 2, 20000u}) {
        std::string path = path_of_length(length, ".DAT");
        EXPECT_FALSE(split_archive_path(mc.volumes(), path.c_str())) << length;
        EXPECT_STREQ(mc.volumes().base_path, "keep");
        EXPECT_STREQ(mc.volumes().saved_extension, ".me");
    }
    // A null path is refused in the same way as one that is too long, and the earlier split stays
    // in force.
    EXPECT_FALSE(split_archive_path(mc.volumes(), nullptr));
    EXPECT_STREQ(mc.volumes().base_path, "keep");
}

TEST(VolumeNames, ShorterPathClearsWhatALongerOneLeft) {
    MemoryContext mc;
    ASSERT_TRUE(split_archive_path(mc.volumes(), "a_rather_long_name.extension"));
    ASSERT_TRUE(split_archive_path(mc.volumes(), "b.x"));
    // Any byte left from the longer base or extension would show up in this name, because both
    // strings are now shorter than before.
    EXPECT_STREQ(volume_file_name(mc.volumes(), 0), "b.x");
    EXPECT_STREQ(volume_file_name(mc.volumes(), 2), "b.002");
}

// ---------------------------------------------------------------------------------------------
// The division of the packed stream into volumes

constexpr std::uint32_t PACK_VOLUME_MARK = 0xFFFFFFD7u;  // -41, as the pack driver starts it

// Gives the same bytes on each run, so a mismatch reported at some bit can be reproduced. The
// generator relies on unsigned arithmetic modulo 2^32; a length of 0 gives an empty stream.
std::vector<std::uint8_t> stream_of(std::size_t n) {
    std::vector<std::uint8_t> s(n);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : s) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of a generator modulo a power of two repeat
        // with short periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return s;
}

// Writes the header placeholder and the stream as the pack driver and the encoder do: fields of
// 1 to 16 bits, then the closing write_bits(7, 0), the flush and the close.
void pack_stream(MemoryContext& mc, const char* archive, std::uint32_t volume_size,
                 const std::vector<std::uint8_t>& stream) {
    // An ASSERT that fails in this helper returns from the helper only; the calling test goes on
    // with whatever state was reached.
    Context& ctx = mc.ctx();
    VolumeFiles& op = mc.volumes();
    ASSERT_TRUE(split_archive_path(ctx.archive.volumes, archive));
    op.volume_index = 0;
    op.output_handle = buffer_create(ctx.archive.buffer, *ctx.platform, volume_file_name(ctx.archive.volumes, 0), 0);
    ASSERT_NE(op.output_handle, HFILE_ERROR);
    std::uint8_t placeholder[40];
    std::memset(placeholder, 'H', sizeof placeholder);
    // The header goes straight to the file, past the buffer and past packed_count. The starting
    // mark accounts for these 40 bytes instead.
    ASSERT_EQ(kelvo::platform::_lwrite(mc.platform(), op.output_handle, placeholder, 40), 40);
    op.packed_count = 0;
    // The mark stands for the index of the last stream byte in the previous volume. With the 40
    // header bytes numbered -40 to -1, that is -41 before volume 0. For a volume size of 100, -41
    // + 100 = 59: volume 0 ends with stream byte 59, its 60th, and is 40 + 60 = 100 bytes long.
    op.volume_mark = PACK_VOLUME_MARK;
    op.volume_size = volume_size;
    bit_writer_start(ctx.compressor.writer);
    std::size_t total_bits = stream.size() * 8, bit = 0;
    // Widths run from 1 to 16 and start over, 136 bits or 17 bytes a round, so that fields begin
    // at varying bit offsets and some span byte and volume borders.
    unsigned width = 1;
    while (bit < total_bits) {
        // The last field is cut to the bits that remain; without this the loop below would read
        // past the end of the stream.
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(width, total_bits - bit));
        std::uint16_t v = 0;
        // Collects the field with the highest bit first. From the byte 0xA5, 10100101 in binary, a
        // field of 3 bits at offset 0 becomes 101, which is 5.
        for (unsigned k = 0; k < n; ++k, ++bit) v = static_cast<std::uint16_t>(v << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1));
        write_bits(ctx.compressor.writer, ctx.archive, n, v);
        width = width % 16 + 1;
    }
    // Seven zero bits are enough to complete a partly filled last byte. This stream ends on a byte
    // boundary, so they cannot complete another one, and packed_count must still equal the stream
    // size below.
    write_bits(ctx.compressor.writer, ctx.archive, 7, 0);
    // The flush has to come before the close: bytes still in the buffer would otherwise not reach
    // the last volume. It uses op.output_handle, which by now may belong to a later volume than
    // the one created above.
    buffer_flush(ctx.archive.buffer, *ctx.platform, ctx.error, op.output_handle);
    ASSERT_EQ(kelvo::platform::_lclose(mc.platform(), op.output_handle), 0);
    ASSERT_FALSE(failed(ctx.error));
    EXPECT_EQ(op.packed_count, stream.size());
}

// Opens volume 0 as the unpack driver does and starts the reader's accounting.
void start_unpack(MemoryContext& mc, const char* archive, std::uint32_t packed_size, std::uint32_t volume_size) {
    Context& ctx = mc.ctx();
    VolumeFiles& op = mc.volumes();
    ASSERT_TRUE(split_archive_path(ctx.archive.volumes, archive));
    op.volume_index = 0;
    op.input_handle = buffer_open(ctx.archive.buffer, *ctx.platform, volume_file_name(ctx.archive.volumes, 0), 0x0010);
    ASSERT_NE(op.input_handle, HFILE_ERROR);
    std::uint8_t header[40];
    // Reading the header directly leaves the file position at the first packed byte, where the
    // buffered reads have to begin.
    ASSERT_EQ(kelvo::platform::_lread(mc.platform(), op.input_handle, header, 40), 40);
    op.packed_count = packed_size;
    op.volume_size = volume_size;
    // The reader counts down, so its mark is the number of bytes still to come when volume 0 is
    // used up. With 420 packed bytes and a volume size of 100 it is 420 - 100 + 40 = 360, reached
    // after 60 bytes. The subtraction is unsigned and may wrap.
    op.volume_mark = packed_size - volume_size + 40;
}

// The length of volume_bytes is also the expected number of volumes, an empty last one included.
// With a volume size of 1000, a stream of 2500 bytes is divided into 960 + 1000 + 540, which gives
// files of 1000, 1000 and 540 bytes.
struct AccountingCase {
    std::uint32_t volume_size;
    std::size_t stream_bytes;
    std::vector<std::size_t> volume_bytes;  // file sizes, the header included in volume 0
};

class VolumeAccounting : public ::testing::TestWithParam<AccountingCase> {};

// Builds the expected name without calling the code under test. It holds for n up to 999; with
// four digits the unsigned count of zeros would wrap.
std::string volume_path(std::size_t n) {
    if (n == 0) return "vol.arc";
    std::string digits = std::to_string(n);
    return "vol." + std::string(3 - digits.size(), '0') + digits;
}

TEST_P(VolumeAccounting, WriterFillsEachVolumeAndReaderGetsTheSameBytesBack) {
    const AccountingCase& c = GetParam();
    const std::vector<std::uint8_t> stream = stream_of(c.stream_bytes);
    {
        MemoryContext mc;
        pack_stream(mc, "vol.arc", c.volume_size, stream);
        EXPECT_EQ(static_cast<std::size_t>(mc.volumes().volume_index) + 1, c.volume_bytes.size());
        // With the count of files equal and each expected one present, no stray volume can have
        // been made.
        EXPECT_EQ(mc.files().paths().size(), c.volume_bytes.size());
        std::vector<std::uint8_t> joined;
        for (std::size_t v = 0; v < c.volume_bytes.size(); ++v) {
            ASSERT_TRUE(mc.files().exists(volume_path(v))) << volume_path(v);
            auto bytes = mc.files().contents(volume_path(v));
            EXPECT_EQ(bytes.size(), c.volume_bytes[v]) << volume_path(v);
            // Only volume 0 carries the header, so 40 bytes are skipped there and none elsewhere;
            // what remains, joined in order, must be the stream itself.
            joined.insert(joined.end(), bytes.begin() + (v == 0 ? 40 : 0), bytes.end());
        }
        EXPECT_EQ(joined, stream);
        EXPECT_EQ(mc.files().open_handles(), 0u);

        // Reading back, fields of 16 down to 1 bits at a time.
        MemoryContext& rc = mc;
        // Forgets the calls made while writing, so that the count of opens further down belongs to
        // the reader alone.
        rc.files().clear_calls();
        start_unpack(rc, "vol.arc", static_cast<std::uint32_t>(stream.size()), c.volume_size);
        // The reader is started on the archive state, so the open handle, the count and the mark
        // set by start_unpack have to be in place first.
        bit_reader_start(rc.reader(), rc.archive());
        std::size_t total_bits = stream.size() * 8, bit = 0;
        // The widths run opposite to the writer's, so the fields read do not line up with the
        // fields written. Only the order of bits in the stream can make the values agree.
        unsigned width = 16;
        while (bit < total_bits) {
            unsigned n = static_cast<unsigned>(std::min<std::size_t>(width, total_bits - bit));
            std::uint16_t got = read_bits(rc.reader(), rc.archive(), n);
            std::uint16_t want = 0;
            for (unsigned k = 0; k < n; ++k, ++bit) want = static_cast<std::uint16_t>(want << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1));
            ASSERT_EQ(got, want) << "at bit " << bit;
            width = width == 1 ? 16 : width - 1;
        }
        EXPECT_FALSE(failed(rc.error()));
        // A volume is left as soon as its last byte has been taken, not when another byte is
        // wanted. With a volume size of 100 and 60 packed bytes, the 60th byte brings the count to
        // the mark 0 and volume 1 is opened although it is empty.
        EXPECT_EQ(static_cast<std::size_t>(rc.volumes().volume_index) + 1, c.volume_bytes.size())
            << "the reader opens every volume the writer made, the empty last one too";
        EXPECT_EQ(rc.count_calls(FileCall::open), c.volume_bytes.size());
        EXPECT_EQ(rc.volumes().packed_count, 0u);
    }
}

// Several rows lie around the point where volume 0 is just full: 59, 60 and 61 bytes for a size of
// 100. In the row {41, 5} volume 0 has room for one stream byte and volume 1 takes the other four.
// The two huge sizes must never cause a switch: -41 + 0xFFFFFFFF is 4294967254 modulo 2^32, far
// above the 3000 bytes written.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VolumeAccounting,
    ::testing::Values(AccountingCase{1000, 2500, {1000, 1000, 540}},
                      AccountingCase{100, 60, {100, 0}},          // V - 40 bytes: a full volume 0, an empty volume 1
                      AccountingCase{100, 59, {99}},
                      AccountingCase{100, 61, {100, 1}},
                      AccountingCase{100, 160, {100, 100, 0}},
                      AccountingCase{100, 0, {40}},
                      AccountingCase{41, 5, {41, 4}},
                      AccountingCase{1000, 960 + 1000, {1000, 1000, 0}},
                      AccountingCase{20000, 50000, {20000, 20000, 10040}},  // across buffer refills
                      AccountingCase{8232, 8192 + 2 * 8232, {8232, 8232, 8232, 0}},
                      AccountingCase{0xFFFFFFFFu, 3000, {3040}},
                      AccountingCase{2000000000u, 3000, {3040}}));

// The byte after which each stream switches volumes, one byte at a time.
TEST(VolumeSwitchPoints, WriterAndReaderSwitchAfterTheSameBytes) {
    const std::uint32_t V = 100;
    const std::size_t n = 420;
    const std::vector<std::uint8_t> stream = stream_of(n);
    // Indexes of the last byte in each full volume: 60 bytes fit beside the header, then 100 in
    // each further volume. The next would be 459, past the 420 bytes of the stream.
    const std::vector<std::size_t> expected = {59, 159, 259, 359};

    MemoryContext mc;
    Context& ctx = mc.ctx();
    ASSERT_TRUE(split_archive_path(ctx.archive.volumes, "sw.arc"));
    mc.volumes().output_handle = buffer_create(ctx.archive.buffer, *ctx.platform, volume_file_name(ctx.archive.volumes, 0), 0);
    std::uint8_t placeholder[40] = {};
    ASSERT_EQ(kelvo::platform::_lwrite(mc.platform(), mc.volumes().output_handle, placeholder, 40), 40);
    mc.volumes().packed_count = 0;
    mc.volumes().volume_mark = PACK_VOLUME_MARK;
    mc.volumes().volume_size = V;
    bit_writer_start(ctx.compressor.writer);
    std::vector<std::size_t> writer_switches;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t before = mc.volumes().volume_index;
        // The stream starts on a byte boundary and each field has 8 bits, so each call completes
        // one byte and i is the index of that byte.
        write_bits(ctx.compressor.writer, ctx.archive, 8, stream[i]);
        if (mc.volumes().volume_index != before) writer_switches.push_back(i);
    }
    buffer_flush(ctx.archive.buffer, *ctx.platform, ctx.error, mc.volumes().output_handle);
    ASSERT_EQ(kelvo::platform::_lclose(mc.platform(), mc.volumes().output_handle), 0);
    EXPECT_EQ(writer_switches, expected);

    // Opens the file written above, which works because its last volume was flushed and closed;
    // the call also sets volume_index back to 0 and replaces the writer's count and mark.
    start_unpack(mc, "sw.arc", static_cast<std::uint32_t>(n), V);
    std::vector<std::size_t> reader_switches;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t before = mc.volumes().volume_index;
        // Bytes are fetched directly, without starting the bit reader, so that no look-ahead
        // shifts the index i.
        fetch_packed_byte(ctx.decompressor.reader, ctx.archive);
        // The switch happens inside the fetch that takes the last byte of a volume, and
        // current_byte must still hold that byte afterwards, not one from the new volume.
        ASSERT_EQ(mc.reader().current_byte, stream[i]) << i;
        if (mc.volumes().volume_index != before) reader_switches.push_back(i);
    }
    EXPECT_EQ(reader_switches, expected);
    EXPECT_FALSE(failed(ctx.error));
}

// A stored volume size of 0xFFFFFFFF puts the mark above every count: never met.
TEST(VolumeSwitchPoints, StoredVolumeSizeOfAllOnesNeverSwitches) {
    for (std::uint32_t packed : {0u, 1u, 600u}) {
        MemoryContext mc;
        std::vector<std::uint8_t> file(40 + packed, 0x5A);
        mc.files().put("one.arc", file);
        mc.files().put("one.001", std::string("must never be opened"));
        start_unpack(mc, "one.arc", packed, 0xFFFFFFFFu);
        // Subtracting 2^32 - 1 is the same as adding 1 modulo 2^32, so the mark is packed + 1 +
        // 40. For 600 packed bytes it is 641, and a count that starts at 600 and goes down cannot
        // meet it.
        EXPECT_EQ(mc.volumes().volume_mark, packed + 41);
        // Up to the look-ahead's two bytes past the end: no switch, no failure; beyond, the
        // stream is over (damage), and still nothing is opened.
        for (std::uint32_t i = 0; i < packed + 2; ++i) fetch_packed_byte(mc.reader(), mc.archive());
        EXPECT_FALSE(failed(mc.error()));
        for (std::uint32_t i = 0; i < 50; ++i) fetch_packed_byte(mc.reader(), mc.archive());
        EXPECT_EQ(mc.error().error_code, RESULT_DAMAGED_FILE);
        EXPECT_EQ(mc.volumes().volume_index, 0);
        // The single open is that of volume 0 in start_unpack, since the calls are not cleared in
        // this test.
        EXPECT_EQ(mc.count_calls(FileCall::open), 1u);
        EXPECT_EQ(mc.count_calls(FileCall::close), 0u);
    }
}

// The mark is computed modulo 2^32 and compared in all 32 bits: a volume size above the packed
// size puts it "below zero", where it is never met.
TEST(VolumeSwitchPoints, MarkBelowZeroIsNeverMet) {
    MemoryContext mc;
    mc.files().put("w.arc", std::vector<std::uint8_t>(40 + 30, 0x11));
    start_unpack(mc, "w.arc", 30, 1000);
    // The value is -930, stored as 4294966366. The count runs from 30 down to 0 and stays there
    // during the two extra fetches, so the two are never equal.
    EXPECT_EQ(mc.volumes().volume_mark, static_cast<std::uint32_t>(30 - 1000 + 40));
    for (int i = 0; i < 30 + 2; ++i) fetch_packed_byte(mc.reader(), mc.archive());
    EXPECT_EQ(mc.volumes().volume_index, 0);
    EXPECT_EQ(mc.volumes().packed_count, 0u);
    EXPECT_FALSE(failed(mc.error()));
}

// A packed count near 2^32 switches after the same numbers of bytes as a small one.
TEST(VolumeSwitchPoints, ReaderArithmeticWrapsModulo2To32) {
    MemoryContext mc;
    mc.files().put("big.arc", std::vector<std::uint8_t>(40 + 60, 0x22));
    mc.files().put("big.001", std::vector<std::uint8_t>(100, 0x33));
    mc.files().put("big.002", std::vector<std::uint8_t>(100, 0x44));
    const std::uint32_t P = 0xFFFFFFF0u;
    // The mark becomes 0xFFFFFFF0 - 60 = 0xFFFFFFB4, reached after 60 bytes, and the next one lies
    // 100 lower. The 200 fetches below take 60, 100 and 40 bytes from the three volumes.
    start_unpack(mc, "big.arc", P, 100);
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 200; ++i) {
        fetch_packed_byte(mc.reader(), mc.archive());
        got.push_back(static_cast<std::uint8_t>(mc.reader().current_byte));
    }
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(mc.volumes().volume_index, 2);
    // Each volume is filled with its own byte value, so these neighbouring pairs show the exact
    // byte at which the source changes.
    EXPECT_EQ(got[59], 0x22);
    EXPECT_EQ(got[60], 0x33);
    EXPECT_EQ(got[159], 0x33);
    EXPECT_EQ(got[160], 0x44);
}

// ---------------------------------------------------------------------------------------------
// next_output_volume

class OutputSwitch : public ::testing::Test {
protected:
    MemoryContext mc;
    // Volume `index` of "out.arc" is open for writing and holds `buffered` bytes in FileBuffer.
    void open_volume(std::int16_t index, unsigned buffered, const char* archive = "out.arc") {
        ASSERT_TRUE(split_archive_path(mc.volumes(), archive));
        mc.volumes().volume_index = index;
        mc.volumes().output_handle = buffer_create(mc.buffer(), mc.platform(), volume_file_name(mc.volumes(), index), 0);
        ASSERT_NE(mc.volumes().output_handle, HFILE_ERROR);
        for (unsigned i = 0; i < buffered; ++i)
            buffer_write_byte(mc.buffer(), mc.platform(), mc.error(), static_cast<std::uint8_t>('a' + i % 26),
                              mc.volumes().output_handle);
        // The count and the mark get different values so that the outcome can be read from the
        // mark: 777 after a completed switch, 11 if the switch stopped before updating it.
        mc.volumes().packed_count = 777;
        mc.volumes().volume_mark = 11;
        // Drops the create made here, so that a test expecting no create can count to zero.
        mc.files().clear_calls();
    }
};

TEST_F(OutputSwitch, FlushesClosesAndCreatesTheNextVolume) {
    open_volume(0, 5);
    next_output_volume(mc.archive());
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(mc.contents("out.arc"), "abcde");
    EXPECT_TRUE(mc.files().exists("out.001"));
    // The new volume exists but is empty until something is flushed to it; the five bytes buffered
    // earlier belong to the old volume only.
    EXPECT_EQ(mc.contents("out.001"), "");
    EXPECT_EQ(mc.volumes().volume_index, 1);
    // The writer's mark takes over the current packed count, whereas the reader's mark is lowered
    // by the volume size.
    EXPECT_EQ(mc.volumes().volume_mark, 777u);
    EXPECT_EQ(mc.buffer().position, 0);
    EXPECT_EQ(mc.files().open_handles(), 1u);
    // Writing one more byte proves that output_handle refers to the new volume and that the buffer
    // begins afresh: out.001 holds "z" and nothing from before.
    buffer_write_byte(mc.buffer(), mc.platform(), mc.error(), 'z', mc.volumes().output_handle);
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), mc.volumes().output_handle);
    EXPECT_EQ(mc.contents("out.001"), "z");
}

// A failed write does not stop the switch: the old volume is still closed and the next one
// created, so the caller has to look at the error state and cannot infer success from the new
// volume.
TEST_F(OutputSwitch, FailedFlushIsRecordedAndTheSwitchStillHappens) {
    open_volume(0, 5);
    mc.files().inject(Fault{FileCall::write, "out.arc", 1});
    next_output_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_WRITE_ERROR);
    EXPECT_EQ(mc.contents("out.arc"), "");
    EXPECT_TRUE(mc.files().exists("out.001"));
    EXPECT_EQ(mc.volumes().volume_index, 1);
    EXPECT_EQ(mc.count_calls(FileCall::close, "out.arc"), 1u);
}

// A failed close stops the switch before the index, the mark or the next file is touched. The
// flush came earlier, so the three buffered bytes are in out.002 all the same.
TEST_F(OutputSwitch, FailedCloseRecordsCloseErrorAndCreatesNothing) {
    open_volume(2, 3);
    mc.files().inject(Fault{FileCall::close, "out.002", 1});
    next_output_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_CLOSE_ERROR);
    EXPECT_EQ(mc.volumes().volume_index, 2);
    EXPECT_EQ(mc.volumes().volume_mark, 11u);
    EXPECT_EQ(mc.contents("out.002"), "abc");
    EXPECT_FALSE(mc.files().exists("out.003"));
    EXPECT_EQ(mc.count_calls(FileCall::create), 0u);
    // The handle is gone: nothing will close it a second time.
    EXPECT_EQ(mc.volumes().output_handle, HFILE_ERROR);
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

TEST_F(OutputSwitch, FailedCreateRecordsTargetCreate) {
    open_volume(0, 4);
    mc.files().inject(Fault{FileCall::create, "out.001", 1});
    next_output_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_TARGET_CREATE);
    // The old handle was closed before the create was tried, so it must not stay in output_handle,
    // where later code could write to it or close it again.
    EXPECT_EQ(mc.volumes().output_handle, HFILE_ERROR);
    EXPECT_EQ(mc.contents("out.arc"), "abcd");
    EXPECT_FALSE(mc.files().exists("out.001"));
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

TEST_F(OutputSwitch, CreateInAMissingDirectoryRecordsTargetCreate) {
    open_volume(0, 1, "gone/out.arc");
    // The directory is marked missing only after volume 0 has been created in it; in the other
    // order open_volume itself would fail.
    mc.files().add_missing_directory("gone/");
    next_output_volume(mc.archive());
    EXPECT_EQ(mc.error().error_code, RESULT_TARGET_CREATE);
    EXPECT_EQ(mc.files().paths(), std::vector<std::string>{"gone/out.arc"});
}

TEST_F(OutputSwitch, NoVolumeBeyond999) {
    // These two files would reveal a number that wraps or starts over after 999, because creating
    // either name again would empty it.
    mc.files().put("out.000", std::string("an unrelated file"));
    mc.files().put("out.001", std::string("volume one"));
    open_volume(999, 2);
    next_output_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_TARGET_CREATE);
    EXPECT_EQ(mc.count_calls(FileCall::create), 0u);
    // The refusal comes after the flush and the close, so volume 999 is complete and no handle
    // stays open.
    EXPECT_EQ(mc.contents("out.999"), "ab");
    EXPECT_EQ(mc.contents("out.000"), "an unrelated file");
    EXPECT_EQ(mc.contents("out.001"), "volume one");
    EXPECT_EQ(mc.volumes().output_handle, HFILE_ERROR);
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

// The upper edge of the permitted range: from 998 the switch must still succeed, and only the one
// after it is refused.
TEST_F(OutputSwitch, Volume999IsStillMade) {
    open_volume(998, 2);
    next_output_volume(mc.archive());
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_TRUE(mc.files().exists("out.999"));
}

// An archive path ending in a dot and three digits names one of its own further volumes.
struct SelfNameCase {
    const char* archive;
    std::int16_t refused;  // the further volume that would be the archive itself; 0: none below 1000
};

class OutputSelfName : public ::testing::TestWithParam<SelfNameCase> {};

TEST_P(OutputSelfName, VolumeNamedLikeTheArchiveIsRefused) {
    const SelfNameCase& c = GetParam();
    MemoryContext mc;
    ASSERT_TRUE(split_archive_path(mc.volumes(), c.archive));
    mc.volumes().volume_index = 0;
    mc.volumes().output_handle = buffer_create(mc.buffer(), mc.platform(), c.archive, 0);
    buffer_write_byte(mc.buffer(), mc.platform(), mc.error(), 'V', mc.volumes().output_handle);
    // A row without a refused volume runs to the last permitted number, which shows that none of
    // the names on the way is taken for the archive.
    std::int16_t last = c.refused != 0 ? c.refused : LAST_VOLUME_NUMBER;
    // Makes the volumes before the one of interest and leaves that one to the call after the loop.
    // For "s.001" the loop does nothing, because the very first switch is the refused one.
    for (std::int16_t n = 1; n < last; ++n) {
        next_output_volume(mc.archive());
        ASSERT_FALSE(failed(mc.error())) << n;
    }
    mc.files().clear_calls();
    next_output_volume(mc.archive());
    if (c.refused == 0) {
        EXPECT_FALSE(failed(mc.error()));
        return;
    }
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_TARGET_CREATE);
    EXPECT_EQ(mc.count_calls(FileCall::create), 0u);
    // In the row "s.001" the byte is still in the buffer when the refused switch begins, so this
    // also shows that the switch flushes before it refuses.
    EXPECT_EQ(mc.contents(c.archive), "V") << "volume 0 is not emptied";
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

// "s.000" is accepted because further volumes are numbered from 1. "s.0001" and "s.01" look alike
// but are different names from s.001, which is what volume 1 of either is called.
INSTANTIATE_TEST_SUITE_P(Paths, OutputSelfName,
                         ::testing::Values(SelfNameCase{"s.001", 1}, SelfNameCase{"s.003", 3},
                                           SelfNameCase{"s.999", 999}, SelfNameCase{"s.000", 0},
                                           SelfNameCase{"s.0001", 0}, SelfNameCase{"s.01", 0},
                                           SelfNameCase{"s.DAT", 0}));

// ---------------------------------------------------------------------------------------------
// next_input_volume (the prompts themselves are tested with the prompt services)

class InputSwitch : public ::testing::Test {
protected:
    MemoryContext mc;
    // The file of the volume must have been put in place beforehand, or the open fails. For an
    // index above 0 the archive file itself need not exist.
    void open_volume(const char* archive, std::int16_t index) {
        ASSERT_TRUE(split_archive_path(mc.volumes(), archive));
        mc.volumes().volume_index = index;
        mc.volumes().input_handle = buffer_open(mc.buffer(), mc.platform(), volume_file_name(mc.volumes(), index), 0x0010);
        ASSERT_NE(mc.volumes().input_handle, HFILE_ERROR);
        mc.volumes().volume_size = 100;
        // With a volume size of 100, one completed switch takes this mark from 300 to 200.
        mc.volumes().volume_mark = 300;
        mc.volumes().prompt_caption = "Dekompresja";
        mc.files().clear_calls();
    }
};

TEST_F(InputSwitch, ClosesAndOpensTheNextVolumeWhichIsReadFromItsStart) {
    mc.files().put("in.arc", std::string("volume zero"));
    mc.files().put("in.001", std::string("ONE"));
    open_volume("in.arc", 0);
    buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), mc.volumes().input_handle);  // something is left in the buffer
    mc.files().clear_calls();
    next_input_volume(mc.archive());
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(mc.volumes().volume_index, 1);
    EXPECT_EQ(mc.volumes().volume_mark, 200u);
    EXPECT_EQ(mc.files().open_handles(), 1u);
    // One byte was read before the switch, so the rest of "volume zero" was left in the buffer.
    // Getting 'O' shows that those bytes were dropped and reading starts with the new file.
    EXPECT_EQ(buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), mc.volumes().input_handle), 'O');
    EXPECT_TRUE(mc.prompts().empty());
    EXPECT_TRUE(mc.events().empty()) << "no beep when the volume is there";
    // Stops the test if fewer than two calls were made, as the indexing below would then go out of
    // range. The close comes first, so the two volumes are not open at the same time.
    ASSERT_GE(mc.files().calls().size(), 2u);
    EXPECT_EQ(mc.files().calls()[0].call, FileCall::close);
    EXPECT_EQ(mc.files().calls()[1].call, FileCall::open);
    EXPECT_EQ(mc.files().calls()[1].path, "in.001");
}

TEST_F(InputSwitch, MarkArithmeticWraps) {
    mc.files().put("in.arc", std::string("0"));
    mc.files().put("in.001", std::string("1"));
    open_volume("in.arc", 0);
    mc.volumes().volume_mark = 40;
    next_input_volume(mc.archive());
    // The result is -60 modulo 2^32, or 4294967236. The count only goes down from here, so a mark
    // below zero means that no further switch is due.
    EXPECT_EQ(mc.volumes().volume_mark, static_cast<std::uint32_t>(40 - 100));
}

TEST_F(InputSwitch, FailedCloseRecordsCloseErrorAndOpensNothing) {
    mc.files().put("in.arc", std::string("0"));
    mc.files().put("in.001", std::string("1"));
    open_volume("in.arc", 0);
    mc.files().inject(Fault{FileCall::close, "in.arc", 1});
    next_input_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_CLOSE_ERROR);
    EXPECT_EQ(mc.count_calls(FileCall::open), 0u);
    // The handle is given up even though the close failed, which is what keeps the fetches below
    // from reading a volume that is no longer open.
    EXPECT_EQ(mc.volumes().input_handle, HFILE_ERROR);
    EXPECT_EQ(mc.volumes().volume_index, 0);
    EXPECT_EQ(mc.files().open_handles(), 0u);
    EXPECT_TRUE(mc.prompts().empty());
    // The reader reads nothing more.
    for (int i = 0; i < 10; ++i) fetch_packed_byte(mc.reader(), mc.archive());
    EXPECT_EQ(mc.count_calls(FileCall::read), 0u);
    // The first error recorded stays: the fetches that follow do not replace it with one of their
    // own.
    EXPECT_EQ(mc.error().error_code, RESULT_CLOSE_ERROR);
}

// No archive that the writer made has a volume beyond 999 or one named like the archive: a
// header that asks for one is damaged, and such a volume is never opened.
TEST_F(InputSwitch, NoVolumeBeyond999) {
    mc.files().put("in.999", std::string("last"));
    // Would be found if the number wrapped to 000 after 999. The refusal must come without a
    // prompt too, since no disk the user could insert would hold such a volume.
    mc.files().put("in.000", std::string("wrapped"));
    open_volume("in.arc", 999);
    next_input_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
    EXPECT_EQ(mc.count_calls(FileCall::open), 0u);
    EXPECT_TRUE(mc.prompts().empty());
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

TEST_F(InputSwitch, VolumeNamedLikeTheArchiveIsNotOpenedAgain) {
    mc.files().put("in.002", std::string("volume zero"));
    mc.files().put("in.001", std::string("volume one"));
    // Index 1 opens in.001, so the next name would be in.002, the archive itself. Reading it again
    // would pass the header and the first packed bytes off as the contents of volume 2.
    open_volume("in.002", 1);
    next_input_volume(mc.archive());
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
    EXPECT_EQ(mc.count_calls(FileCall::open), 0u);
    EXPECT_EQ(mc.files().open_handles(), 0u);
}

TEST_F(InputSwitch, Volume999IsStillOpened) {
    mc.files().put("in.998", std::string("a"));
    mc.files().put("in.999", std::string("b"));
    // Starts directly at volume 998, so in.arc is not needed; the step to 999 is the last one the
    // reader accepts.
    open_volume("in.arc", 998);
    next_input_volume(mc.archive());
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(mc.volumes().volume_index, 999);
}

}  // namespace
