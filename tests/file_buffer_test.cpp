// The 8192-byte file buffer and the plain-data block routines: every failure row with its code
// and the state it leaves, the moments at which the platform is called, and the CRC.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "container/file_buffer.h"
#include "support/memory_context.h"

namespace {

using namespace kelvo::engine;
using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::test::MemoryContext;

// The cast loses nothing, since 8192 fits in sixteen signed bits. The value is signed because it
// is compared with position and fill_count, and fill_count can be -1.
constexpr std::int16_t FULL = static_cast<std::int16_t>(FILE_BUFFER_SIZE);

// The i / 251 term keeps bytes that lie one buffer apart from being equal. Without it the values
// repeat after 256 bytes, so byte 0 and byte 8192 would match; with it they are 0 and 32. A byte
// taken from the wrong refill therefore shows up in a comparison.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

class Reading : public ::testing::Test {
protected:
    MemoryContext mc;
    HFILE h = HFILE_ERROR;
    // Clearing the call log drops the open itself, so the counts in the tests start at the first
    // refill. A failing ASSERT_NE leaves just this helper, not the test that called it.
    void open(const std::vector<std::uint8_t>& contents) {
        mc.files().put("vol", contents);
        h = buffer_open(mc.buffer(), mc.platform(), "vol", 0x0010);
        ASSERT_NE(h, HFILE_ERROR);
        mc.files().clear_calls();
    }
    // The result 0 can be a byte of the file or the sign of a failure, so the tests also look at
    // the error state to tell the two apart.
    std::uint16_t next() { return buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), h); }
};

TEST_F(Reading, OpenEmptiesTheBufferSoTheFirstReadRefills) {
    open(pattern(10));
    // A reader has nothing left when position has caught up with fill_count. Setting both to the
    // buffer size gives that state and also looks like the end of a full buffer, which is what
    // makes the next read refill.
    EXPECT_EQ(mc.buffer().position, FULL);
    EXPECT_EQ(mc.buffer().fill_count, FULL);
    EXPECT_EQ(next(), pattern(10)[0]);
    ASSERT_EQ(mc.files().calls().size(), 1u);
    EXPECT_EQ(mc.files().calls()[0].call, FileCall::read);
    // The refill asks for the whole buffer although the file has just 10 bytes; the number really
    // read is what ends up in fill_count.
    EXPECT_EQ(mc.files().calls()[0].count, FILE_BUFFER_SIZE);
}

// The header is read directly, then buffered reading starts at offset 40.
TEST_F(Reading, BufferedReadingStartsAfterTheHeaderReadDirectly) {
    auto bytes = pattern(45);
    open(bytes);
    std::uint8_t header[40];
    // This read must come before the first buffered one. A refill made first would take all 45
    // bytes and leave nothing for the direct read; in this order the refill starts where the
    // direct read stopped.
    ASSERT_EQ(kelvo::platform::_lread(mc.platform(), h, header, 40), 40);
    for (std::size_t i = 40; i < 45; ++i) EXPECT_EQ(next(), bytes[i]);
    EXPECT_FALSE(failed(mc.error()));
}

TEST_F(Reading, FiveByteFileYieldsFiveBytesAndTheSixthIsTooShort) {
    auto bytes = pattern(5);
    open(bytes);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(next(), bytes[i]);
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
    // The failing read does not advance position. With both at 5 the buffer is used up, and a fill
    // shorter than 8192 already marks the end of the file, so no refill is tried.
    EXPECT_EQ(mc.buffer().position, 5);
    EXPECT_EQ(mc.buffer().fill_count, 5);
    // Every further read fails the same way, without another refill.
    mc.error().error_flag = 0;
    EXPECT_EQ(next(), 0);
    // error_code still holds the value of the first failure, so it is the flag, cleared above,
    // that proves this read failed on its own account.
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
    EXPECT_EQ(mc.count_calls(FileCall::read), 1u);
}

// A file whose length is a multiple of 8192: the refill at its end gets nothing.
TEST_F(Reading, ExactMultipleOfTheBufferEndsWithAnEmptyRefill) {
    auto bytes = pattern(2 * FILE_BUFFER_SIZE);
    open(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(next(), bytes[i]) << i;
    EXPECT_FALSE(failed(mc.error()));
    // Two full refills deliver the 16384 bytes. Since the second was also full, the end of the
    // file is not yet known, and the next read has to ask the platform once more.
    EXPECT_EQ(mc.count_calls(FileCall::read), 2u);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
    EXPECT_EQ(mc.buffer().fill_count, 0);
    // An empty refill stores its 0 in fill_count but leaves position at the end of the previous
    // fill; position goes back to the start just when bytes have arrived.
    EXPECT_EQ(mc.buffer().position, FULL);
    EXPECT_EQ(mc.count_calls(FileCall::read), 3u);
}

TEST_F(Reading, LongerFileIsRefilledAsItGoes) {
    auto bytes = pattern(FILE_BUFFER_SIZE + 5);
    open(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(next(), bytes[i]) << i;
    EXPECT_FALSE(failed(mc.error()));
    // The 8197 bytes come as 8192 and then 5.
    EXPECT_EQ(mc.count_calls(FileCall::read), 2u);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
}

TEST_F(Reading, FailedRefillIsAReadError) {
    open(pattern(100));
    mc.files().inject(Fault{FileCall::read, "vol", 1});
    EXPECT_EQ(next(), 0);
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_READ_ERROR);
    // The platform's error result is kept in fill_count as it is, which separates a failed read
    // (-1) from an empty one (0). The two give different error codes.
    EXPECT_EQ(mc.buffer().fill_count, -1);
    EXPECT_EQ(mc.buffer().position, FULL);
}

TEST_F(Reading, FailedSecondRefillIsAReadError) {
    auto bytes = pattern(FILE_BUFFER_SIZE + 100);
    open(bytes);
    mc.files().inject(Fault{FileCall::read, "vol", 2});
    for (std::size_t i = 0; i < FILE_BUFFER_SIZE; ++i) ASSERT_EQ(next(), bytes[i]);
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_READ_ERROR);
}

TEST_F(Reading, FileThatEndsEarlyIsTooShort) {
    open(pattern(3 * FILE_BUFFER_SIZE));
    // The second read delivers 10 bytes of a file that has far more. The reader takes the short
    // fill as the end, so 8192 + 10 = 8202 reads succeed and the next one reports a short file,
    // not a read error.
    mc.files().inject(Fault{FileCall::read, "vol", 2, FaultKind::ends_early, 10});
    for (std::size_t i = 0; i < FILE_BUFFER_SIZE + 10; ++i) next();
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
}

TEST_F(Reading, EmptyFileIsTooShortAtOnce) {
    open({});
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_FILE_TOO_SHORT);
}

// With a larger area each refill asks for the area's size; the bytes, and where a failure or a
// short file is met, are those of the 8192-byte refills above.
struct LargeAreaCase {
    const char* name;
    std::size_t file_size;
    // Without a value the platform works normally and the reader simply runs off the end of the
    // file.
    std::optional<Fault> fault;
    std::size_t bytes_before_failure;  // the file's size when nothing fails
    // The error code expected from the one read made after the good bytes.
    std::int16_t code;
    std::vector<std::int32_t> reads;  // the results of the reads, in order
};

class ReadingIntoALargeArea : public ::testing::TestWithParam<LargeAreaCase> {};

TEST_P(ReadingIntoALargeArea, RefillsTheWholeAreaPerCall) {
    const LargeAreaCase& c = GetParam();
    constexpr std::int32_t SIZE = static_cast<std::int32_t>(FILE_READ_SIZE);
    MemoryContext mc;
    std::vector<std::uint8_t> area(FILE_READ_SIZE);
    // The area is chosen before the open, because the open marks the buffer as empty by setting
    // position to the size of the area in use, as the check below shows. The vector belongs to the
    // test and so outlives the reads that fill it.
    buffer_read_into(mc.buffer(), area.data(), FILE_READ_SIZE);
    const auto bytes = pattern(c.file_size);
    mc.files().put("vol", bytes);
    const HFILE h = buffer_open(mc.buffer(), mc.platform(), "vol", 0x0010);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(mc.buffer().position, SIZE);
    if (c.fault) mc.files().inject(*c.fault);
    for (std::size_t i = 0; i < c.bytes_before_failure; ++i)
        ASSERT_EQ(buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), h), bytes[i]) << i;
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(buffer_read_byte(mc.buffer(), mc.platform(), mc.error(), h), 0);
    EXPECT_EQ(mc.error().error_code, c.code);
    std::vector<std::int32_t> reads;
    // The log is not cleared after the open here, so the reads have to be picked out of it.
    for (const auto& call : mc.files().calls())
        if (call.call == FileCall::read) {
            EXPECT_EQ(call.count, FILE_READ_SIZE);
            reads.push_back(call.result);
        }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(mc.files().contents("vol"), bytes);
}

// The test's own SIZE is local to its body, so the case table needs this signed copy to compare
// with the platform's results.
constexpr std::int32_t AREA = static_cast<std::int32_t>(FILE_READ_SIZE);

// The read lists show when a refill is tried. A short result ends the file, so LongerFile stops
// after {AREA, 5}, while ExactMultiple needs a third read returning 0 to find the end. The names
// become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingIntoALargeArea,
    ::testing::Values(
        LargeAreaCase{"LongerFile", FILE_READ_SIZE + 5, std::nullopt, FILE_READ_SIZE + 5, RESULT_FILE_TOO_SHORT, {AREA, 5}},
        LargeAreaCase{"ExactMultiple", 2 * FILE_READ_SIZE, std::nullopt, 2 * FILE_READ_SIZE, RESULT_FILE_TOO_SHORT,
                      {AREA, AREA, 0}},
        LargeAreaCase{"FailedFirstRefill", 100, Fault{FileCall::read, "vol", 1}, 0, RESULT_READ_ERROR, {-1}},
        LargeAreaCase{"FailedSecondRefill", FILE_READ_SIZE + 100, Fault{FileCall::read, "vol", 2}, FILE_READ_SIZE,
                      RESULT_READ_ERROR, {AREA, -1}},
        LargeAreaCase{"SecondRefillEndsEarly", 3 * FILE_READ_SIZE, Fault{FileCall::read, "vol", 2, FaultKind::ends_early, 10},
                      FILE_READ_SIZE + 10, RESULT_FILE_TOO_SHORT, {AREA, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

class Writing : public ::testing::Test {
protected:
    MemoryContext mc;
    HFILE h = HFILE_ERROR;
    // Clearing the log drops the create call; the test that expects an empty log after a flush
    // depends on this.
    void SetUp() override {
        h = buffer_create(mc.buffer(), mc.platform(), "out", 0);
        ASSERT_NE(h, HFILE_ERROR);
        mc.files().clear_calls();
    }
    // The formula is the one in pattern() and must stay in step with it. The argument from
    // continues the sequence: put(8191) followed by put(1, 8191) writes the same bytes as
    // pattern(8192).
    void put(std::size_t n, std::size_t from = 0) {
        for (std::size_t i = 0; i < n; ++i)
            buffer_write_byte(mc.buffer(), mc.platform(), mc.error(),
                              static_cast<std::uint8_t>((from + i) * 7 + (from + i) / 251), h);
    }
};

TEST_F(Writing, CreateEmptiesTheBuffer) {
    mc.buffer().position = 1234;
    HFILE h2 = buffer_create(mc.buffer(), mc.platform(), "other", 0);
    EXPECT_NE(h2, HFILE_ERROR);
    // Empty means position 0 for writing, but position at the buffer size for reading. The 1234
    // set beforehand shows that the create did the reset.
    EXPECT_EQ(mc.buffer().position, 0);
}

TEST_F(Writing, The8192ndByteWritesTheBufferAtOnce) {
    put(FILE_BUFFER_SIZE - 1);
    EXPECT_EQ(mc.count_calls(FileCall::write), 0u);
    // The write happens as the buffer fills, not when the next byte finds no room. After it
    // position is 0, so the flush below has nothing to send.
    put(1, FILE_BUFFER_SIZE - 1);
    ASSERT_EQ(mc.count_calls(FileCall::write), 1u);
    EXPECT_EQ(mc.files().calls()[0].count, FILE_BUFFER_SIZE);
    EXPECT_EQ(mc.buffer().position, 0);
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), h);
    EXPECT_EQ(mc.count_calls(FileCall::write), 1u) << "nothing left to flush";
    EXPECT_EQ(mc.files().contents("out"), pattern(FILE_BUFFER_SIZE));
    EXPECT_FALSE(failed(mc.error()));
}

TEST_F(Writing, FlushOfAnEmptyBufferMakesNoWriteCall) {
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), h);
    EXPECT_TRUE(mc.files().calls().empty());
    EXPECT_FALSE(failed(mc.error()));
}

TEST_F(Writing, FlushWritesWhatIsHeldAndKeepsThePosition) {
    put(FILE_BUFFER_SIZE + 300);
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), h);
    ASSERT_EQ(mc.count_calls(FileCall::write), 2u);
    EXPECT_EQ(mc.files().calls()[1].count, 300u);
    // Of the 8492 bytes, 8192 went out when the buffer filled and the flush sent the other 300. It
    // does not reset position, so the buffer still counts those 300 as held.
    EXPECT_EQ(mc.buffer().position, 300);
    EXPECT_EQ(mc.files().contents("out"), pattern(FILE_BUFFER_SIZE + 300));
}

TEST_F(Writing, FailedFullWriteKeepsTheBufferFullAndStoresNothingPastIt) {
    mc.files().inject(Fault{FileCall::write, "out", 1});
    put(FILE_BUFFER_SIZE);
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_WRITE_ERROR);
    EXPECT_EQ(mc.buffer().position, FULL);
    std::vector<std::uint8_t> held(mc.buffer().data, mc.buffer().data + FILE_BUFFER_SIZE);
    // The bit writer may hand in more bytes before anyone tests the flag.
    put(1000, FILE_BUFFER_SIZE);
    // A buffer left full by a failed write has no room, so the 1000 extra bytes are dropped.
    // Storing them would run past the end of data, and the call count below shows that the write
    // is not tried again either.
    EXPECT_EQ(mc.buffer().position, FULL);
    EXPECT_EQ(std::vector<std::uint8_t>(mc.buffer().data, mc.buffer().data + FILE_BUFFER_SIZE), held);
    EXPECT_EQ(mc.count_calls(FileCall::write), 1u);
    EXPECT_EQ(mc.error().error_code, RESULT_WRITE_ERROR);
    EXPECT_TRUE(mc.files().contents("out").empty());
}

TEST_F(Writing, FailedFlushIsAWriteErrorAndKeepsThePosition) {
    put(10);
    mc.files().inject(Fault{FileCall::write, "out", 1});
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), h);
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_WRITE_ERROR);
    EXPECT_EQ(mc.buffer().position, 10);
    EXPECT_TRUE(mc.files().contents("out").empty());
}

// Only HFILE_ERROR is a failure of a buffered write; a short count is not reported.
TEST_F(Writing, ShortBufferedWritesAreNotReported) {
    mc.files().inject(Fault{FileCall::write, "out", 1, FaultKind::short_write, 100});
    mc.files().inject(Fault{FileCall::write, "out", 2, FaultKind::short_write, 3});
    put(FILE_BUFFER_SIZE + 10);
    buffer_flush(mc.buffer(), mc.platform(), mc.error(), h);
    EXPECT_FALSE(failed(mc.error()));
    // The first write stores 100 of 8192 bytes and the second 3 of 10, which makes 103.
    EXPECT_EQ(mc.files().contents("out").size(), 103u);
}

// ---------------------------------------------------------------------------------------------
// The plain data

class Blocks : public ::testing::Test {
protected:
    MemoryContext mc;
    // The lookup table has to be built before a block routine uses it. The running CRC starts with
    // all bits set and is kept uninverted, so the tests compare its complement with the final
    // value.
    void SetUp() override {
        build_crc_lookup_table(mc.crc());
        mc.plain().crc_value = 0xFFFFFFFFu;
        mc.plain().plain_count = 0;
    }
};

TEST_F(Blocks, ReadAddsToPlainCountAndCrc) {
    mc.files().put("src", std::string("123456789"));
    HFILE h = kelvo::platform::_lopen(mc.platform(), "src", 0x0020);
    std::uint8_t dest[4352];
    EXPECT_EQ(read_block_with_crc(mc.plain(), dest, h, 4352), 9);
    EXPECT_EQ(mc.plain().plain_count, 9u);
    EXPECT_EQ(~mc.plain().crc_value, 0xF273791Bu);
    // At the end of the source the result is 0 with no error set. A failed read returns 0 too, so
    // a caller must test the error state to tell them apart.
    EXPECT_EQ(read_block_with_crc(mc.plain(), dest, h, 4096), 0);
    EXPECT_EQ(mc.plain().plain_count, 9u);
    EXPECT_EQ(~mc.plain().crc_value, 0xF273791Bu);
    EXPECT_FALSE(failed(mc.error()));
}

TEST_F(Blocks, EmptySourceGivesCrcZero) {
    mc.files().put("src", std::string());
    HFILE h = kelvo::platform::_lopen(mc.platform(), "src", 0x0020);
    std::uint8_t dest[4352];
    EXPECT_EQ(read_block_with_crc(mc.plain(), dest, h, 4352), 0);
    EXPECT_EQ(mc.plain().plain_count, 0u);
    // With no bytes folded in, the CRC keeps its starting value, whose complement is 0.
    EXPECT_EQ(~mc.plain().crc_value, 0u);
}

TEST_F(Blocks, FailedReadIsAReadErrorAndChangesNoCounter) {
    mc.files().put("src", std::string(5000, 'x'));
    HFILE h = kelvo::platform::_lopen(mc.platform(), "src", 0x0020);
    std::uint8_t dest[4352];
    ASSERT_EQ(read_block_with_crc(mc.plain(), dest, h, 4352), 4352);
    std::uint32_t crc = mc.plain().crc_value;
    // The number counts reads of this file from the first one, including the one made above, so 2
    // picks the next read. It fails with 648 of the 5000 bytes still unread.
    mc.files().inject(Fault{FileCall::read, "src", 2});
    EXPECT_EQ(read_block_with_crc(mc.plain(), dest, h, 4096), 0);
    EXPECT_EQ(mc.error().error_code, RESULT_READ_ERROR);
    EXPECT_EQ(mc.plain().plain_count, 4352u);
    EXPECT_EQ(mc.plain().crc_value, crc);
}

// The header holds the plain size in 32 bits: a source that would pass 4 GiB is refused rather
// than stored with a size that has wrapped.
TEST_F(Blocks, SourceReaching4GiBIsRefused) {
    mc.files().put("src", std::string(4096, 'x'));
    HFILE h = kelvo::platform::_lopen(mc.platform(), "src", 0x0020);
    std::uint8_t dest[4096];
    // 0xFFFFF001 + 4096 is 0x100000001, which would wrap to 1 in 32 bits.
    mc.plain().plain_count = 0xFFFFF000u + 1;
    std::uint32_t crc = mc.plain().crc_value;
    EXPECT_EQ(read_block_with_crc(mc.plain(), dest, h, 4096), 0);
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_OTHER_ERROR);
    EXPECT_EQ(mc.plain().plain_count, 0xFFFFF001u);
    EXPECT_EQ(mc.plain().crc_value, crc);
}

TEST_F(Blocks, WriteFoldsTheBytesIntoTheCrc) {
    HFILE h = kelvo::platform::_lcreat(mc.platform(), "tgt", 0);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    write_block_with_crc(mc.plain(), abc, h, 3);
    EXPECT_FALSE(failed(mc.error()));
    EXPECT_EQ(~mc.plain().crc_value, 0xEB4FAAC2u);
    EXPECT_EQ(mc.contents("tgt"), "abc");
    EXPECT_EQ(mc.plain().plain_count, 0u) << "only the reader counts plain bytes";
}

struct WriteFailure {
    const char* name;
    FaultKind kind;
    // The number of bytes that still reach the file.
    std::uint32_t stored;
};

// Blocks is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class BlockWriteFailures : public Blocks, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(BlockWriteFailures, AreWriteErrorsAndLeaveTheCrc) {
    HFILE h = kelvo::platform::_lcreat(mc.platform(), "tgt", 0);
    std::vector<std::uint8_t> chunk(4096, 'q');
    mc.files().inject(Fault{FileCall::write, "tgt", 1, GetParam().kind, GetParam().stored});
    write_block_with_crc(mc.plain(), chunk.data(), h, 4096);
    EXPECT_TRUE(failed(mc.error()));
    EXPECT_EQ(mc.error().error_code, RESULT_WRITE_ERROR);
    // Unlike the buffered writer, this routine treats a short count as an error. The CRC stays at
    // its starting value even when 4095 of the 4096 bytes were stored.
    EXPECT_EQ(mc.plain().crc_value, 0xFFFFFFFFu);
    EXPECT_EQ(mc.contents("tgt").size(), GetParam().stored);
}

// "Nothing" is a write that stores no bytes yet does not return the error result, so a check for
// HFILE_ERROR alone would miss it.
INSTANTIATE_TEST_SUITE_P(Kinds, BlockWriteFailures,
                         ::testing::Values(WriteFailure{"Fails", FaultKind::fail, 0},
                                           WriteFailure{"Short", FaultKind::short_write, 4095},
                                           WriteFailure{"Nothing", FaultKind::short_write, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress goes out once per block, with the bytes of that block.
TEST_F(Blocks, ProgressIsReportedPerBlock) {
    std::vector<std::uint32_t> reports;
    // The callback captures nothing and reaches the vector through user_data, so the vector must
    // live as long as transfers are made.
    mc.platform().plain_progress.on_transfer = [](void* u, std::uint32_t n) {
        static_cast<std::vector<std::uint32_t>*>(u)->push_back(n);
    };
    mc.platform().plain_progress.user_data = &reports;
    mc.files().put("src", std::string(5000, 'x'));
    HFILE in = kelvo::platform::_lopen(mc.platform(), "src", 0x0020);
    HFILE out = kelvo::platform::_lcreat(mc.platform(), "tgt", 0);
    std::uint8_t dest[4352];
    read_block_with_crc(mc.plain(), dest, in, 4352);
    read_block_with_crc(mc.plain(), dest, in, 4096);
    read_block_with_crc(mc.plain(), dest, in, 4096);
    write_block_with_crc(mc.plain(), dest, out, 100);
    // The 5000 bytes are reported as 4352 and 648. The third read finds the end and reports
    // nothing, and the write reports its 100 through the same callback.
    EXPECT_EQ(reports, (std::vector<std::uint32_t>{4352, 648, 100}));
}

}  // namespace
