// The checksum of the plain data: its table (arithmetic shifts, not the common CRC-32), the
// check values, and the block update against the byte update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/crc32.h"

namespace {

using namespace kelvo::engine;

std::uint32_t checksum_of(const std::string& bytes) {
    CrcTable table;
    build_crc_lookup_table(table);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc_add_byte(table, crc, b);
    return ~crc;
}

TEST(Crc32, ArithmeticShiftCopiesBit31) {
    struct Case {
        std::uint32_t v;
        unsigned k;
        std::uint32_t expected;
    };
    const Case cases[] = {{0x80000000u, 1, 0xC0000000u}, {0x80000000u, 31, 0xFFFFFFFFu}, {0x80000001u, 8, 0xFF800000u},
                          {0x7FFFFFFFu, 8, 0x007FFFFFu}, {0x12345678u, 0, 0x12345678u},  {0xF0000000u, 4, 0xFF000000u},
                          {0x00000001u, 1, 0x00000000u}};
    for (const auto& c : cases) EXPECT_EQ(sar32(c.v, c.k), c.expected) << std::hex << c.v << " sar " << c.k;
}

TEST(Crc32, TableHasTheCheckEntries) {
    CrcTable table;
    std::memset(table.crc_lookup_table, 0xA5, sizeof table.crc_lookup_table);
    build_crc_lookup_table(table);  // rebuilt over whatever was there
    const std::uint32_t* t = table.crc_lookup_table;
    EXPECT_EQ(t[0], 0x00000000u);
    EXPECT_EQ(t[1], 0x09073096u);
    EXPECT_EQ(t[2], 0x120E612Cu);
    EXPECT_EQ(t[4], 0xFF6DC419u);
    EXPECT_EQ(t[128], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x0702EF8Du);
}

// Against the common table (logical shifts): only entries 0 and 128 agree.
TEST(Crc32, TableDiffersFromTheCommonOneIn254Entries) {
    CrcTable table;
    build_crc_lookup_table(table);
    std::vector<unsigned> agreeing;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        if (r == table.crc_lookup_table[i]) agreeing.push_back(i);
    }
    EXPECT_EQ(agreeing, (std::vector<unsigned>{0, 128}));
}

TEST(Crc32, CheckValues) {
    EXPECT_EQ(checksum_of(""), 0x00000000u);
    EXPECT_EQ(checksum_of("abc"), 0xEB4FAAC2u);
    EXPECT_EQ(checksum_of("123456789"), 0xF273791Bu);
}

TEST(Crc32, BlockUpdateEqualsByteUpdate) {
    CrcTable table;
    build_crc_lookup_table(table);
    std::vector<std::uint8_t> data(10007);
    std::uint32_t x = 1;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, data.size()}) {
        std::uint32_t by_byte = 0xFFFFFFFFu;
        for (auto b : data) crc_add_byte(table, by_byte, b);
        std::uint32_t by_block = 0xFFFFFFFFu;
        crc_add_bytes(by_block, data.data(), split);
        crc_add_bytes(by_block, data.data() + split, data.size() - split);
        EXPECT_EQ(by_block, by_byte) << split;
    }
}

// The block update works eight bytes at a time: every length around that step, every place of a
// block in a buffer, and running values with and without bit 31 must give what the byte rule gives.
TEST(Crc32, BlockUpdateEqualsByteUpdateForEveryLengthAndStart) {
    CrcTable table;
    build_crc_lookup_table(table);
    std::vector<std::uint8_t> data(96);
    std::uint32_t x = 7;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (std::uint32_t start : {0xFFFFFFFFu, 0x00000000u, 0x7FFFFFFFu, 0x80000000u, 0x12345678u, 0xDEADBEEFu}) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            for (std::size_t length = 0; offset + length <= data.size(); ++length) {
                std::uint32_t by_byte = start;
                for (std::size_t k = 0; k < length; ++k) crc_add_byte(table, by_byte, data[offset + k]);
                std::uint32_t by_block = start;
                crc_add_bytes(by_block, data.data() + offset, length);
                ASSERT_EQ(by_block, by_byte) << std::hex << start << std::dec << " " << offset << " " << length;
            }
        }
    }
}

// The two routines for long blocks against the byte rule: the tables alone (interleaved
// stretches folded from zero and carried over the bytes that follow them), and carry-less
// multiplication in the polynomial form of the rule, in 128-bit and in 512-bit registers (where
// the processor has them).  Every length around their steps (16-byte blocks, four lanes of them,
// whole 256-byte steps of the wide registers, whole sets of stretches), with
// running values with and without bit 31, must give what the byte rule gives.
struct LongBlockRoutine {
    const char* name;
    std::uint32_t (*fold)(std::uint32_t, const std::uint8_t*, std::size_t);
    bool (*available)();
    std::size_t shortest;
};

void PrintTo(const LongBlockRoutine& r, std::ostream* os) { *os << r.name; }

class LongBlocks : public ::testing::TestWithParam<LongBlockRoutine> {};

TEST_P(LongBlocks, EqualTheByteRule) {
    const LongBlockRoutine& routine = GetParam();
    if (!routine.available()) GTEST_SKIP() << "not on this processor";
    std::vector<std::uint8_t> data(3 * 4096 + 24);
    std::uint32_t x = 11;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    std::vector<std::size_t> lengths;
    for (std::size_t n = routine.shortest; n < routine.shortest + 600; ++n) lengths.push_back(n);
    for (std::size_t n : {4095u, 4096u, 4097u, 4103u, 4352u, 8191u, 8192u, 8200u, 3u * 4096u + 24u}) lengths.push_back(n);
    for (std::uint32_t start : {0xFFFFFFFFu, 0x00000000u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
        for (std::size_t length : lengths) {
            for (std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
                if (offset + length > data.size()) continue;
                std::uint32_t by_byte = start;
                for (std::size_t k = 0; k < length; ++k)
                    by_byte = crc_table_entry((by_byte ^ data[offset + k]) & 0xFFu) ^ sar32(by_byte, 8);
                ASSERT_EQ(routine.fold(start, data.data() + offset, length), by_byte)
                    << std::hex << start << std::dec << " " << length << " at " << offset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routines, LongBlocks,
    ::testing::Values(LongBlockRoutine{"Tables", crc_fold_sliced, [] { return true; }, 0},
                      LongBlockRoutine{"Carryless", crc_fold_carryless_128, crc_carryless_available, CRC_CARRYLESS_MIN},
                      LongBlockRoutine{"WideCarryless", crc_fold_carryless, crc_carryless_wide_available,
                                       CRC_CARRYLESS_WIDE_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
