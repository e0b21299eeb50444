// The archive header: layout and byte order, the keyed checksum, the order of the checks, every
// password rule, and headers that are damaged or hostile.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/archive_header.h"

namespace {

using namespace kelvo::engine;

constexpr unsigned PASSWORD_OFFSET = 22;
constexpr unsigned CHECKSUM_OFFSET = 38;

std::uint32_t le32(const ArchiveHeader& h, unsigned at) {
    return static_cast<std::uint32_t>(h.bytes[at]) | static_cast<std::uint32_t>(h.bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(h.bytes[at + 2]) << 16 | static_cast<std::uint32_t>(h.bytes[at + 3]) << 24;
}
std::uint16_t le16(const ArchiveHeader& h, unsigned at) {
    return static_cast<std::uint16_t>(h.bytes[at] | h.bytes[at + 1] << 8);
}

// Puts a correct checksum into bytes 38 and 39 after a test has changed the header.
void reseal(ArchiveHeader& h) {
    std::uint16_t sum = header_checksum(h.bytes, HEADER_SUM_LENGTH);
    h.bytes[CHECKSUM_OFFSET] = static_cast<std::uint8_t>(sum);
    h.bytes[CHECKSUM_OFFSET + 1] = static_cast<std::uint8_t>(sum >> 8);
}

// The password key byte of each position, found through the scrambler itself: XOR undoes it.
std::uint8_t key_byte(unsigned position) {
    std::string probe(PASSWORD_MAX_LENGTH, 'a');
    char out[PASSWORD_FIELD_SIZE];
    scramble_password(probe.c_str(), out, sizeof out);
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(out[position]) ^ 'a');
}

class HeaderTest : public ::testing::Test {
protected:
    char stored_password[STORED_PASSWORD_SIZE] = {};
    std::int16_t check(const ArchiveHeader& h, const char* password) {
        return check_archive_header(h, password, stored_password);
    }
};

TEST_F(HeaderTest, FieldsAreLittleEndianAtTheirOffsets) {
    ArchiveHeader h = build_archive_header(0x04030201u, 0x08070605u, 0xFFFFFFFFu, 0xDDCCBBAAu, 0x1211, nullptr);
    const std::uint8_t expected_front[22] = {'T', 'b', 'e', 'l', 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x12};
    EXPECT_EQ(0, std::memcmp(h.bytes, expected_front, sizeof expected_front));
    for (unsigned i = PASSWORD_OFFSET; i < CHECKSUM_OFFSET; ++i) EXPECT_EQ(h.bytes[i], 0) << i;
    EXPECT_EQ(le16(h, CHECKSUM_OFFSET), header_checksum(h.bytes, HEADER_SUM_LENGTH));

    ArchiveHeaderFields f = read_archive_header_fields(h);
    EXPECT_EQ(f.plain_size, 0x04030201u);
    EXPECT_EQ(f.packed_size, 0x08070605u);
    EXPECT_EQ(f.volume_size, 0xFFFFFFFFu);
    EXPECT_EQ(f.crc, 0xDDCCBBAAu);
    EXPECT_EQ(f.volume_count, 0x1211);
    EXPECT_EQ(f.checksum, le16(h, CHECKSUM_OFFSET));
    EXPECT_FALSE(header_has_password(h));
    EXPECT_EQ(check(h, nullptr), 0);
}

struct RoundTrip {
    std::uint32_t plain, packed, volume, crc;
    std::uint16_t count;
};

class HeaderRoundTrip : public HeaderTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(HeaderRoundTrip, EveryFieldComesBackAndTheHeaderIsAccepted) {
    const RoundTrip& r = GetParam();
    ArchiveHeader h = build_archive_header(r.plain, r.packed, r.volume, r.crc, r.count, "pw");
    ArchiveHeaderFields f = read_archive_header_fields(h);
    EXPECT_EQ(f.plain_size, r.plain);
    EXPECT_EQ(f.packed_size, r.packed);
    EXPECT_EQ(f.volume_size, r.volume);
    EXPECT_EQ(f.crc, r.crc);
    EXPECT_EQ(f.volume_count, r.count);
    EXPECT_EQ(le32(h, 4), r.plain);
    EXPECT_EQ(le32(h, 16), r.crc);
    EXPECT_EQ(check(h, "pw"), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, HeaderRoundTrip,
                         ::testing::Values(RoundTrip{0, 0, 0, 0, 0},                        // an empty source
                                           RoundTrip{0, 3, 0xFFFFFFFFu, 0, 1},              // volume size -1
                                           RoundTrip{10000, 2500, 1000, 0xEB4FAAC2u, 3},
                                           RoundTrip{0xFFFFFFFFu, 0xFFFFFFFFu, 41, 0xFFFFFFFFu, 0xFFFF},
                                           RoundTrip{0x80000000u, 0x7FFFFFFFu, 2000000000u, 0x80000001u, 999}));

// The checksum rule: the sum of each byte XOR a key that steps by a constant, from a seed,
// modulo 65536.  Seen from outside: the sum of no bytes is the seed, a byte equal to its key adds
// nothing, and every other byte adds its XOR with that key.
TEST(HeaderChecksum, SumsEachByteXorItsKeyModulo65536) {
    const std::uint16_t seed = header_checksum(nullptr, 0);
    // Byte i XOR key i for the byte 0 gives key i itself.
    std::vector<std::uint8_t> zeros(300, 0);
    std::vector<std::uint8_t> keys(300);
    std::uint32_t expected = seed;
    for (unsigned i = 0; i < keys.size(); ++i) {
        std::uint16_t with_zero = header_checksum(zeros.data(), i + 1);
        std::uint16_t before = header_checksum(zeros.data(), i);
        keys[i] = static_cast<std::uint8_t>(with_zero - before);
        expected += keys[i];
    }
    EXPECT_EQ(header_checksum(zeros.data(), 300), static_cast<std::uint16_t>(expected)) << "sum kept to 16 bits";
    // The key steps by a constant amount, modulo 256.
    for (unsigned i = 2; i < keys.size(); ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(keys[i] - keys[i - 1]), static_cast<std::uint8_t>(keys[1] - keys[0])) << i;
    // A byte equal to its key adds nothing; its complement adds 255.
    EXPECT_EQ(header_checksum(keys.data(), 300), seed);
    std::vector<std::uint8_t> complements(300);
    for (unsigned i = 0; i < 300; ++i) complements[i] = static_cast<std::uint8_t>(~keys[i]);
    EXPECT_EQ(header_checksum(complements.data(), 300), static_cast<std::uint16_t>(seed + 300 * 255));
}

// Archives written by earlier builds must stay readable.  This header was worked out by hand
// from the layout and the five keyed constants (checksum seed 0x6B3D, key 0xA7 stepping by
// 0x3B; password key 0x1D stepping by 0xFE) and is frozen: a change of any constant fails here.
TEST_F(HeaderTest, FrozenHeaderOfTheFormat) {
    const std::uint8_t frozen[HEADER_SIZE] = {
        0x54, 0x62, 0x65, 0x6C, 0x10, 0x27, 0x00, 0x00, 0xC4, 0x09, 0x00, 0x00, 0xE8, 0x03,
        0x00, 0x00, 0xC2, 0xAA, 0x4F, 0xEB, 0x03, 0x00, 0x4E, 0x7E, 0x72, 0x65, 0x70, 0x67,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x73, 0x7E};
    ArchiveHeader h = build_archive_header(10000, 2500, 1000, 0xEB4FAAC2u, 3, "Sekret");
    for (unsigned i = 0; i < HEADER_SIZE; ++i) EXPECT_EQ(h.bytes[i], frozen[i]) << "byte " << i;
    ArchiveHeader f;
    std::memcpy(f.bytes, frozen, sizeof frozen);
    EXPECT_EQ(check(f, "Sekret"), 0);
    EXPECT_EQ(check(f, "sekret"), RESULT_WRONG_PASSWORD);
}

TEST_F(HeaderTest, MagicIsTestedBeforeTheChecksum) {
    ArchiveHeader good = build_archive_header(1, 2, 3, 4, 1, nullptr);
    for (unsigned i = 0; i < 4; ++i) {
        for (std::uint8_t flip : {0x01, 0x20, 0x80}) {
            ArchiveHeader h = good;
            h.bytes[i] ^= flip;
            EXPECT_EQ(check(h, nullptr), RESULT_UNKNOWN_FORMAT) << "byte " << i;
            reseal(h);
            EXPECT_EQ(check(h, nullptr), RESULT_UNKNOWN_FORMAT) << "byte " << i << " resealed";
        }
    }
}

TEST_F(HeaderTest, AnySingleChangedByteAfterTheMagicFailsTheChecksum) {
    ArchiveHeader good = build_archive_header(123456, 65432, 1000, 0xCAFEBABEu, 7, "Haslo");
    for (unsigned i = 4; i < HEADER_SIZE; ++i) {
        for (unsigned flip = 1; flip < 256; flip += 17) {
            ArchiveHeader h = good;
            h.bytes[i] ^= static_cast<std::uint8_t>(flip);
            EXPECT_EQ(check(h, "Haslo"), RESULT_HEADER_CHECKSUM) << "byte " << i << " ^ " << flip;
        }
    }
}

TEST_F(HeaderTest, ChecksumIsTestedBeforeThePassword) {
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, "right");
    h.bytes[CHECKSUM_OFFSET] ^= 0x40;
    EXPECT_EQ(check(h, "wrong"), RESULT_HEADER_CHECKSUM);
    EXPECT_EQ(check(h, nullptr), RESULT_HEADER_CHECKSUM);
}

TEST_F(HeaderTest, VolumeCountIsNotLookedAt) {
    ArchiveHeader h = build_archive_header(10, 20, 1000, 30, 3, "abc");
    h.bytes[20] = 0x77;
    h.bytes[21] = 0x66;
    reseal(h);
    EXPECT_EQ(check(h, "abc"), 0);
    EXPECT_EQ(read_archive_header_fields(h).volume_count, 0x6677);
}

TEST_F(HeaderTest, FifteenCharacterPasswordFillsTheFieldUpToOffset37) {
    const char* pw = "ABCDEFGHIJKLMNO";
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, pw);
    for (unsigned i = 0; i < 15; ++i)
        EXPECT_EQ(h.bytes[PASSWORD_OFFSET + i], static_cast<std::uint8_t>(pw[i] ^ key_byte(i))) << i;
    EXPECT_EQ(h.bytes[37], 0);
    EXPECT_EQ(check(h, pw), 0);
    EXPECT_STREQ(stored_password, pw);
}

TEST_F(HeaderTest, BytesAfterTheStoredZeroAreAllZero) {
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, "abc");
    EXPECT_EQ(h.bytes[PASSWORD_OFFSET + 3], 0);
    for (unsigned i = PASSWORD_OFFSET + 4; i < CHECKSUM_OFFSET; ++i) EXPECT_EQ(h.bytes[i], 0) << i;
}

TEST_F(HeaderTest, LongerPasswordIsCutToFifteenCharactersWithinTheField) {
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(h.bytes[37], 0);
    EXPECT_EQ(check(h, "ABCDEFGHIJKLMNO"), 0);
    EXPECT_EQ(check(h, "ABCDEFGHIJKLMNOZZZ"), 0);
    EXPECT_EQ(check(h, "ABCDEFGHIJKLMN"), RESULT_WRONG_PASSWORD);
}

// Passwords at packing and at unpacking, and the result of the check.
struct PasswordCase {
    const char* name;
    const char* stored;   // as passed to build_archive_header
    const char* given;    // as passed to check_archive_header
    std::int16_t result;
};

class PasswordRules : public HeaderTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordRules, GiveTheExpectedResult) {
    const PasswordCase& c = GetParam();
    ArchiveHeader h = build_archive_header(100, 50, 0xFFFFFFFFu, 0x12345678u, 1, c.stored);
    EXPECT_EQ(check(h, c.given), c.result);
    EXPECT_EQ(header_has_password(h), c.stored != nullptr && c.stored[0] != 0);
}

const PasswordCase kPasswordCases[] = {
    {"NoPasswordNullGiven", nullptr, nullptr, 0},
    {"NoPasswordEmptyGiven", nullptr, "", 0},
    {"NoPasswordAnyGiven", nullptr, "whatever", 0},
    {"EmptyPasswordNullGiven", "", nullptr, 0},
    {"EmptyPasswordAnyGiven", "", "x", 0},
    {"Exact", "Secret", "Secret", 0},
    {"NullGiven", "Secret", nullptr, RESULT_WRONG_PASSWORD},
    {"EmptyGiven", "Secret", "", RESULT_WRONG_PASSWORD},
    {"OtherCase", "Secret", "secret", RESULT_WRONG_PASSWORD},
    {"AllUpperCase", "Secret", "SECRET", RESULT_WRONG_PASSWORD},
    {"ProperPrefix", "Secret", "Secre", RESULT_WRONG_PASSWORD},
    {"OneCharacterAdded", "Secret", "Secrets", RESULT_WRONG_PASSWORD},
    {"Different", "Secret", "Public", RESULT_WRONG_PASSWORD},
    {"SingleCharacter", "x", "x", 0},
    {"SingleCharacterOther", "x", "y", RESULT_WRONG_PASSWORD},
    {"Fifteen", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO", 0},
    {"SixteenGivenForFifteen", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOP", 0},
    {"TwentyGivenForFifteen", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOPQRST", 0},
    {"SixteenGivenForFourteen", "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMNOP", RESULT_WRONG_PASSWORD},
    {"FourteenGivenForFifteen", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMN", RESULT_WRONG_PASSWORD},
    {"SixteenGivenDiffersInFifteenth", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNXP", RESULT_WRONG_PASSWORD},
    {"PolishLetters", "\xB3\xB9\x9F\xBF", "\xB3\xB9\x9F\xBF", 0},                     // łąźż
    {"PolishLettersOtherCase", "\xB3\xB9\x9F\xBF", "\xA3\xA5\x8F\xAF", RESULT_WRONG_PASSWORD},  // ŁĄŹŻ
    {"HighBytes", "\xFF\xFE\xA0\x80", "\xFF\xFE\xA0\x80", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PasswordRules, ::testing::ValuesIn(kPasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderTest, CheckLeavesTheUnscrambledPasswordInStoredPassword) {
    std::memset(stored_password, 'Z', sizeof stored_password);
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, "Tajne");
    EXPECT_EQ(check(h, "wrong"), RESULT_WRONG_PASSWORD);
    EXPECT_STREQ(stored_password, "Tajne");
}

TEST(PasswordKeys, EveryKeyByteIsANonZeroControlCharacter) {
    for (unsigned i = 0; i < PASSWORD_MAX_LENGTH; ++i) {
        EXPECT_LT(key_byte(i), 0x20) << i;
        EXPECT_NE(key_byte(i), 0) << i;
    }
}

// For every position and every byte value: the byte scrambles to zero exactly when it equals the
// key byte of its position, and password_is_storable says so.
TEST(PasswordKeys, OnlyTheKeyByteOfAPositionScramblesToZero) {
    for (unsigned position = 0; position < PASSWORD_MAX_LENGTH; ++position) {
        unsigned zeros = 0;
        for (unsigned value = 1; value < 256; ++value) {
            std::string pw(position, 'k');
            pw.push_back(static_cast<char>(value));
            char out[PASSWORD_FIELD_SIZE];
            scramble_password(pw.c_str(), out, sizeof out);
            bool scrambles_to_zero = out[position] == 0;
            EXPECT_EQ(password_is_storable(pw.c_str()), !scrambles_to_zero) << position << " " << value;
            if (scrambles_to_zero) {
                ++zeros;
                EXPECT_LT(value, 0x20u) << "a printable character would scramble to zero";
            }
        }
        EXPECT_EQ(zeros, 1u) << position;
    }
}

TEST(PasswordKeys, StorableCases) {
    EXPECT_TRUE(password_is_storable(nullptr));
    EXPECT_TRUE(password_is_storable(""));
    EXPECT_TRUE(password_is_storable("ABCDEFGHIJKLMNO"));
    std::string bad(1, static_cast<char>(key_byte(0)));
    EXPECT_FALSE(password_is_storable(bad.c_str()));
    std::string bad_last = std::string(14, 'a') + static_cast<char>(key_byte(14));
    EXPECT_FALSE(password_is_storable(bad_last.c_str()));
    // Characters after the fifteenth are never stored, so they cannot spoil the field.
    std::string beyond = std::string(15, 'a') + static_cast<char>(key_byte(0)) + static_cast<char>(key_byte(1));
    EXPECT_TRUE(password_is_storable(beyond.c_str()));
}

struct ScrambleCase {
    const char* source;
    unsigned destination_size;
    unsigned written_length;  // characters before the terminator
};

class ScrambleBounds : public ::testing::TestWithParam<ScrambleCase> {};

TEST_P(ScrambleBounds, NeverWritesPastTheDestinationAndUndoesItself) {
    const ScrambleCase& c = GetParam();
    std::vector<char> out(c.destination_size + 8, '#');
    scramble_password(c.source, out.data(), c.destination_size);
    for (std::size_t i = c.destination_size; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << i;
    if (c.destination_size == 0) return;
    EXPECT_EQ(out[c.written_length], 0);
    std::vector<char> back(c.destination_size, '#');
    scramble_password(out.data(), back.data(), c.destination_size);
    EXPECT_EQ(std::string(back.data()), std::string(c.source, c.written_length));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScrambleBounds,
                         ::testing::Values(ScrambleCase{"abcdef", 0, 0}, ScrambleCase{"abcdef", 1, 0},
                                           ScrambleCase{"abcdef", 4, 3}, ScrambleCase{"abcdef", 7, 6},
                                           ScrambleCase{"abcdef", 16, 6}, ScrambleCase{"", 16, 0},
                                           ScrambleCase{"ABCDEFGHIJKLMNOPQRSTU", 16, 15}));

// A password character equal to its key byte scrambles to zero: the reader stops there.
TEST_F(HeaderTest, CharacterThatScramblesToZeroEndsTheStoredPassword) {
    std::string pw = std::string("ab") + static_cast<char>(key_byte(2)) + "cd";
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, pw.c_str());
    EXPECT_TRUE(header_has_password(h));
    EXPECT_EQ(check(h, "ab"), 0);
    EXPECT_EQ(check(h, pw.c_str()), RESULT_WRONG_PASSWORD);
}

TEST_F(HeaderTest, FirstCharacterScramblingToZeroLeavesAnArchiveNoPasswordOpens) {
    std::string pw = std::string(1, static_cast<char>(key_byte(0))) + "xyz";
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, pw.c_str());
    EXPECT_TRUE(header_has_password(h));
    for (const char* given : {static_cast<const char*>(nullptr), "", "xyz", pw.c_str()})
        EXPECT_EQ(check(h, given), RESULT_WRONG_PASSWORD) << (given ? given : "(null)");
}

TEST_F(HeaderTest, LoneCharacterScramblingToZeroCountsAsNoPassword) {
    std::string pw(1, static_cast<char>(key_byte(0)));
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, pw.c_str());
    EXPECT_FALSE(header_has_password(h));
    EXPECT_EQ(check(h, nullptr), 0);
    EXPECT_EQ(check(h, "anything"), 0);
}

// A field of 16 nonzero bytes cannot come from the writer.  It yields its first 15 characters;
// the 16th byte is never looked at.
TEST_F(HeaderTest, FieldWithoutAZeroByteYieldsItsFirstFifteenCharacters) {
    const char* fifteen = "ABCDEFGHIJKLMNO";
    ArchiveHeader h = build_archive_header(1, 2, 3, 4, 1, fifteen);
    for (std::uint8_t last : {0x01, 0x5A, 0xFF}) {
        h.bytes[37] = last;
        reseal(h);
        EXPECT_EQ(check(h, fifteen), 0) << int(last);
        EXPECT_EQ(check(h, "ABCDEFGHIJKLMNOP"), 0) << int(last);
        EXPECT_EQ(check(h, "ABCDEFGHIJKLMN"), RESULT_WRONG_PASSWORD) << int(last);
        EXPECT_EQ(std::strlen(stored_password), 15u);
    }
}

// Unscrambling straight from a field of exactly 16 bytes with no zero byte among them: the
// sanitizer build fails here on any read past the field.
TEST(ScrambleField, WithoutAZeroByteIsNotReadPastItsEnd) {
    auto field = std::make_unique<char[]>(PASSWORD_FIELD_SIZE);
    std::memset(field.get(), 0x41, PASSWORD_FIELD_SIZE);
    char out[STORED_PASSWORD_SIZE];
    scramble_password(field.get(), out, PASSWORD_FIELD_SIZE);
    EXPECT_EQ(std::strlen(out), 15u);
}

// Hostile headers with a correct magic and checksum, held in exactly 40 bytes of the heap so
// that the sanitizer build sees any read outside them.
TEST_F(HeaderTest, HostileHeadersGiveAResultAndStayWithinTheirBytes) {
    std::uint32_t seed = 0x2545F491u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int round = 0; round < 2000; ++round) {
        auto h = std::make_unique<ArchiveHeader>();
        for (auto& b : h->bytes) b = static_cast<std::uint8_t>(next());
        std::memcpy(h->bytes, "Tbel", 4);
        if (round % 3 == 0) std::memset(h->bytes + PASSWORD_OFFSET, 0xFF, PASSWORD_FIELD_SIZE);
        reseal(*h);
        std::int16_t r = check(*h, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        EXPECT_TRUE(r == 0 || r == RESULT_WRONG_PASSWORD) << r;
        EXPECT_LT(std::strlen(stored_password), PASSWORD_FIELD_SIZE);
    }
}

TEST_F(HeaderTest, AllZeroAndAllOnesHeadersAreUnknownFormat) {
    auto zero = std::make_unique<ArchiveHeader>();
    EXPECT_EQ(check(*zero, nullptr), RESULT_UNKNOWN_FORMAT);
    auto ones = std::make_unique<ArchiveHeader>();
    std::memset(ones->bytes, 0xFF, HEADER_SIZE);
    EXPECT_EQ(check(*ones, nullptr), RESULT_UNKNOWN_FORMAT);
}

}  // namespace
