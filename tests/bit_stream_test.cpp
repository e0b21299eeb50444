// The bit writer and reader: most significant bit first across byte boundaries, the closing
// field, the reader's 16-bit window, zero bits after the end and after a failure.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "container/bit_reader.h"
#include "container/bit_writer.h"
#include "support/memory_context.h"

namespace {

using namespace kelvo::engine;
using kelvo::platform::Fault;
using kelvo::platform::FileCall;
using kelvo::test::MemoryContext;

using Field = std::pair<unsigned, std::uint16_t>;  // (bit count, value)

// A writer on a fresh volume that never switches.
class Writer {
public:
    // The handle and the counters are set before bit_writer_start, so the first field already
    // finds a volume to go to and a packed count of 0.
    Writer() {
        mc.volumes().output_handle = buffer_create(mc.buffer(), mc.platform(), "w", 0);
        mc.volumes().packed_count = 0;
        mc.volumes().volume_mark = 0xFFFFFFD7u;
        mc.volumes().volume_size = 0xFFFFFFFFu;
        bit_writer_start(mc.writer());
    }
    void write(unsigned n, std::uint16_t v) { write_bits(mc.writer(), mc.archive(), n, v); }
    // Flushes and closes the file before reading it back, so this is the last call on a Writer.
    // Bits that have not filled a byte are absent from the result.
    std::vector<std::uint8_t> bytes() {
        buffer_flush(mc.buffer(), mc.platform(), mc.error(), mc.volumes().output_handle);
        kelvo::platform::_lclose(mc.platform(), mc.volumes().output_handle);
        return mc.files().contents("w");
    }
    MemoryContext mc;
};

struct WriteCase {
    const char* name;
    std::vector<Field> fields;
    std::vector<std::uint8_t> expected;
    // 8 less the number of pending bits, so 8 means that nothing is pending; the value 0 does not
    // occur in the cases.
    int free_bits_after;
};

class WriteBits : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBits, PacksMostSignificantBitFirst) {
    const WriteCase& c = GetParam();
    Writer w;
    for (const auto& [n, v] : c.fields) w.write(n, v);
    EXPECT_EQ(w.mc.writer().free_bits, c.free_bits_after);
    // Read before bytes() flushes the buffer: the count grows as bytes are completed, not when
    // they reach the file.
    EXPECT_EQ(w.mc.volumes().packed_count, c.expected.size());
    EXPECT_EQ(w.bytes(), c.expected);
}

// The closing field is seven zero bits. With 1 to 7 bits pending it completes their byte, and with
// none it completes nothing. After three bits it makes 10 bits in all: 0xA0 goes out, two zero
// bits stay pending and 6 are free.
INSTANTIATE_TEST_SUITE_P(
    Fields, WriteBits,
    ::testing::Values(
        WriteCase{"SixteenWithNothingPending", {{16, 0xA1B2}}, {0xA1, 0xB2}, 8},
        WriteCase{"TwoSixteens", {{16, 0x1234}, {16, 0x5678}}, {0x12, 0x34, 0x56, 0x78}, 8},
        WriteCase{"FieldEndingOnTheBoundary", {{3, 0b101}, {5, 0b10011}}, {0b10110011}, 8},
        WriteCase{"SixteenEndingOnTheBoundary", {{5, 0b11111}, {11, 0}}, {0xF8, 0x00}, 8},
        WriteCase{"ZeroBitsChangeNothing", {{0, 0}, {3, 0b111}, {0, 0}}, {}, 5},
        WriteCase{"ClosingFieldOnABoundaryWritesNothing", {{8, 0x5A}, {7, 0}}, {0x5A}, 1},
        WriteCase{"ClosingFieldAfterThreeBits", {{3, 0b101}, {7, 0}}, {0b10100000}, 6},
        WriteCase{"ClosingFieldAfterSevenBits", {{7, 0x7F}, {7, 0}}, {0xFE}, 2},
        WriteCase{"ClosingFieldAfterOneBit", {{1, 1}, {7, 0}}, {0x80}, 8},
        WriteCase{"ThreeThenSixteen", {{3, 0b101}, {16, 0xFFFF}, {7, 0}}, {0xBF, 0xFF, 0xE0}, 6},
        WriteCase{"EightSingleBits", {{1, 1}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 0}}, {0xB2}, 8},
        WriteCase{"Nibbles", {{4, 0xA}, {4, 0x5}}, {0xA5}, 8},
        WriteCase{"Twelves", {{12, 0xABC}, {12, 0xDEF}}, {0xAB, 0xCD, 0xEF}, 8},
        WriteCase{"NineThenClose", {{9, 0x1FF}, {7, 0}}, {0xFF, 0x80}, 8},
        WriteCase{"FiveSixteenThree", {{5, 0b10011}, {16, 0xA5A5}, {3, 0b111}}, {0x9D, 0x2D, 0x2F}, 8},
        WriteCase{"SixteenAcrossThreeBytes", {{4, 0xF}, {16, 0x0000}, {4, 0xF}}, {0xF0, 0x00, 0x0F}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests the border between a field that leaves room in the byte and one that spills into the next.
// With 3 bits pending, 5 are free; five one-bits after three zeros give 0x1F and leave 8 free
// again.
TEST(WriteBits, FieldEqualToFreeBitsCompletesThePendingByte) {
    for (unsigned pending = 1; pending < 8; ++pending) {
        Writer w;
        w.write(pending, 0);
        int free_bits = w.mc.writer().free_bits;
        ASSERT_EQ(free_bits, static_cast<int>(8 - pending));
        w.write(static_cast<unsigned>(free_bits), static_cast<std::uint16_t>((1u << free_bits) - 1));
        EXPECT_EQ(w.mc.writer().free_bits, 8);
        EXPECT_EQ(w.bytes(), std::vector<std::uint8_t>{static_cast<std::uint8_t>((1u << (8 - pending)) - 1)});
    }
}

// The writer does not stop at a failure: the call finishes and the bytes are counted, while
// none is stored past the full buffer.
TEST(WriteBits, FailedWriteLetsTheCallFinish) {
    Writer w;
    // Fills the buffer to one byte below its size, so the first byte of the next field takes the
    // last slot.
    for (unsigned i = 0; i < FILE_BUFFER_SIZE - 1; ++i) w.write(8, 0x11);
    w.mc.files().inject(Fault{FileCall::write, "w", 1});
    w.write(16, 0xBEEF);
    w.write(16, 0xCAFE);
    EXPECT_TRUE(failed(w.mc.error()));
    EXPECT_EQ(w.mc.error().error_code, RESULT_WRITE_ERROR);
    // The bytes BE, EF, CA and FE are all counted on top of the FILE_BUFFER_SIZE - 1 before them,
    // which gives + 3. Only BE is stored, and the position stays at the buffer's size.
    EXPECT_EQ(w.mc.volumes().packed_count, FILE_BUFFER_SIZE + 3);
    EXPECT_EQ(w.mc.buffer().position, static_cast<std::int16_t>(FILE_BUFFER_SIZE));
    EXPECT_EQ(w.mc.buffer().data[FILE_BUFFER_SIZE - 1], 0xBE);
}

// The header holds the packed size in 32 bits: a stream that would pass 4 GiB is refused.
TEST(WriteBits, StreamReaching4GiBIsRefused) {
    Writer w;
    // Presetting the count stands for almost 4 GiB of output. The next byte brings it to the
    // largest 32-bit value; the one after would wrap it to 0, so it is refused and the count
    // stays.
    w.mc.volumes().packed_count = 0xFFFFFFFEu;
    w.write(8, 1);
    EXPECT_FALSE(failed(w.mc.error()));
    EXPECT_EQ(w.mc.volumes().packed_count, 0xFFFFFFFFu);
    w.write(8, 2);
    EXPECT_TRUE(failed(w.mc.error()));
    EXPECT_EQ(w.mc.error().error_code, RESULT_OTHER_ERROR);
    EXPECT_EQ(w.mc.volumes().packed_count, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// The reader

class Reader {
public:
    // The packed count is given apart from the file's contents, so a test can make the file longer
    // or shorter than the count claims. Nothing is read until start(), which lets a test prepare
    // the context first.
    explicit Reader(const std::vector<std::uint8_t>& stream, std::uint32_t packed_count) {
        mc.files().put("r", stream);
        mc.volumes().input_handle = buffer_open(mc.buffer(), mc.platform(), "r", 0x0010);
        mc.volumes().packed_count = packed_count;
        mc.volumes().volume_size = 0xFFFFFFFFu;
        mc.volumes().volume_mark = packed_count + 41;
    }
    void start() { bit_reader_start(mc.reader(), mc.archive()); }
    std::uint16_t read(unsigned n) { return read_bits(mc.reader(), mc.archive(), n); }
    void skip(unsigned n) { skip_bits(mc.reader(), mc.archive(), n); }
    MemoryContext mc;
};

TEST(ReadBits, StartPrimesTheWindowWithTheFirstTwoBytes) {
    Reader r({0xC3, 0x5A, 0x99}, 3);
    r.start();
    EXPECT_EQ(r.mc.reader().bit_window, 0xC35A);
    EXPECT_EQ(r.mc.reader().current_byte, 0x5A);
    // Both bytes are already in the window, so no bit of the current byte is left to move in. The
    // packed count is what is still to be fetched: 3 - 2 = 1.
    EXPECT_EQ(r.mc.reader().bits_left, 0);
    EXPECT_EQ(r.mc.volumes().packed_count, 1u);
    EXPECT_EQ(r.read(16), 0xC35A);
    EXPECT_EQ(r.read(8), 0x99);
}

TEST(ReadBits, FieldsComeBackInOrder) {
    // The first three bytes are those that the writer's FiveSixteenThree case produces, so the
    // same fields of 5, 16 and 3 bits must come back.
    const std::vector<std::uint8_t> stream = {0x9D, 0x2D, 0x2F, 0xAB, 0xCD, 0xEF};
    Reader r(stream, 6);
    r.start();
    EXPECT_EQ(r.read(5), 0b10011);
    EXPECT_EQ(r.read(16), 0xA5A5);
    EXPECT_EQ(r.read(3), 0b111);
    EXPECT_EQ(r.mc.reader().bit_window, 0xABCD) << "the window looks ahead without consuming";
    r.skip(4);
    EXPECT_EQ(r.mc.reader().bit_window, 0xBCDE);
    r.skip(0);
    EXPECT_EQ(r.mc.reader().bit_window, 0xBCDE);
    // After the skipped nibble A the window starts at B, so 12 bits give BCD. The next nibble, E =
    // 1110, is then split into 1 and 110.
    EXPECT_EQ(r.read(12), 0xBCD);
    EXPECT_EQ(r.read(1), 1);
    EXPECT_EQ(r.read(3), 0b110);
    EXPECT_FALSE(failed(r.mc.error()));
}

// The look-ahead past the last packed byte is zero bits, and the file is never read there; a
// bit consumed past it is damage.
TEST(ReadBits, AfterTheLastPackedByteZeroBitsComeAndTheFileIsNotRead) {
    // The file holds more than the packed count: the rest must never be read.
    Reader r({0xFF, 0xFF, 0xFF, 0xEE, 0xEE}, 3);
    r.start();
    EXPECT_EQ(r.read(16), 0xFFFF);
    EXPECT_EQ(r.read(4), 0xF);
    // Taken when 20 bits are consumed but all three packed bytes are already fetched, so no later
    // step may raise the number of reads.
    unsigned reads = r.mc.count_calls(FileCall::read);
    EXPECT_EQ(r.mc.reader().bit_window, 0xF000) << "four stream bits, then the look-ahead's zero bits";
    EXPECT_EQ(r.read(4), 0xF);
    EXPECT_FALSE(failed(r.mc.error())) << "every bit of the stream may be consumed";
    EXPECT_EQ(r.mc.reader().bit_window, 0);
    EXPECT_EQ(r.read(1), 0);
    EXPECT_TRUE(failed(r.mc.error())) << "one bit more is past the stream";
    EXPECT_EQ(r.mc.error().error_code, RESULT_DAMAGED_FILE);
    // Reads after the failure still return zeros and leave the packed count at 0 rather than
    // wrapping below it.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(r.read(16), 0);
    EXPECT_EQ(r.mc.count_calls(FileCall::read), reads);
    EXPECT_EQ(r.mc.volumes().packed_count, 0u);
}

// Wherever the stream's last bit lies in its byte, and whatever the fields that reach it, the
// reader fails exactly when the first bit past the stream is consumed.
TEST(ReadBits, DamageIsTheFirstConsumedBitPastTheStream) {
    for (unsigned packed = 0; packed <= 4; ++packed)
        for (unsigned width : {1u, 3u, 7u, 8u, 13u, 16u}) {
            SCOPED_TRACE("packed " + std::to_string(packed) + ", fields of " + std::to_string(width));
            Reader r(std::vector<std::uint8_t>(packed, 0xA5), packed);
            r.start();
            unsigned consumed = 0;
            // Reads as many whole fields as fit. For 4 bytes and a width of 13 that is two fields,
            // 26 of 32 bits; with no bytes the loop does not run.
            while (consumed + width <= packed * 8) {
                r.read(width);
                consumed += width;
                ASSERT_FALSE(failed(r.mc.error())) << consumed << " bits consumed";
            }
            // This field may begin inside the stream and end outside it, as the third field of 13
            // bits does with 6 bits left. That is damage just as much as a field lying wholly
            // outside.
            r.read(width);
            EXPECT_EQ(r.mc.error().error_code, RESULT_DAMAGED_FILE);
            EXPECT_TRUE(failed(r.mc.error()));
        }
}

TEST(ReadBits, EmptyStreamGivesZerosWithoutReading) {
    // The file has two bytes although the packed count is 0, so a reader that went by the file
    // would show up in the window and in the number of reads.
    Reader r({0x12, 0x34}, 0);
    r.start();
    EXPECT_EQ(r.mc.reader().bit_window, 0);
    EXPECT_FALSE(failed(r.mc.error())) << "the look-ahead alone consumes nothing";
    EXPECT_EQ(r.read(16), 0);
    EXPECT_EQ(r.mc.count_calls(FileCall::read), 0u);
    EXPECT_EQ(r.mc.error().error_code, RESULT_DAMAGED_FILE);
}

TEST(ReadBits, AfterARecordedFailureNothingIsRead) {
    Reader r({0x12, 0x34, 0x56, 0x78}, 4);
    r.start();
    // The failure is recorded from outside while 0x1234 is in the window and two bytes are unread.
    // The refill must then supply zeros, leaving both the count of 2 and the recorded code as they
    // are.
    record_failure(r.mc.error(), RESULT_DAMAGED_FILE);
    unsigned reads = r.mc.count_calls(FileCall::read);
    EXPECT_EQ(r.read(16), 0x1234) << "what is in the window is still delivered";
    EXPECT_EQ(r.read(16), 0);
    EXPECT_EQ(r.mc.count_calls(FileCall::read), reads);
    EXPECT_EQ(r.mc.volumes().packed_count, 2u);
    EXPECT_EQ(r.mc.error().error_code, RESULT_DAMAGED_FILE);
}

// A file shorter than the packed count: the read failure delivers 0 into the window.
TEST(ReadBits, ShortFileRecordsTooShortAndDeliversZero) {
    Reader r({0xAA}, 3);
    r.start();
    // The first byte arrives and the second read fails, so the error is already recorded while the
    // window is being primed.
    EXPECT_EQ(r.mc.reader().bit_window, 0xAA00);
    EXPECT_EQ(r.mc.error().error_code, RESULT_FILE_TOO_SHORT);
}

// Random fields through the writer and back through the reader, with the window checked against
// the next 16 bits of the stream at every step.
TEST(BitStreams, RandomFieldsRoundTrip) {
    std::uint32_t seed = 12345;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // use.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    std::vector<Field> fields;
    Writer w;
    for (int i = 0; i < 20000; ++i) {
        // Widths run from 0 to 16, so empty fields and full 16-bit fields both occur at varying
        // bit offsets.
        unsigned n = next() % 17;
        std::uint16_t v = n == 0 ? 0 : static_cast<std::uint16_t>(next() & ((1u << n) - 1));
        fields.emplace_back(n, v);
        w.write(n, v);
    }
    // Without the closing field the last bits could stay pending and be missing from the stream.
    w.write(7, 0);
    std::uint32_t packed = w.mc.volumes().packed_count;
    std::vector<std::uint8_t> stream = w.bytes();
    ASSERT_EQ(stream.size(), packed);
    ASSERT_FALSE(failed(w.mc.error()));

    // Bit k counted from the top bit of the first byte: k = 10 is bit 5 of byte 1. Past the end it
    // yields 0, as the reader's look-ahead does, so the two can be compared up to the last field.
    auto bit_at = [&](std::size_t k) -> unsigned { return k / 8 < stream.size() ? (stream[k / 8] >> (7 - k % 8)) & 1 : 0; };
    Reader r(stream, packed);
    r.start();
    std::size_t position = 0;
    for (const auto& [n, v] : fields) {
        std::uint16_t window = 0;
        for (unsigned k = 0; k < 16; ++k) window = static_cast<std::uint16_t>(window << 1 | bit_at(position + k));
        ASSERT_EQ(r.mc.reader().bit_window, window) << "at bit " << position;
        if (n == 0) {
            r.skip(0);
        } else {
            ASSERT_EQ(r.read(n), v) << "at bit " << position;
        }
        position += n;
    }
    // The look-ahead has fetched the whole stream by now. The padding bits left over are no
    // failure, because they were never consumed past the end.
    EXPECT_EQ(r.mc.volumes().packed_count, 0u);
    EXPECT_FALSE(failed(r.mc.error()));
}

}  // namespace
