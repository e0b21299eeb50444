// The unpack operation as a whole: round trips, header and password checks that leave the
// target untouched, every failure row through the memory backend, prompts, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "container/archive_header.h"
#include "support/operation_fixture.h"

namespace {

using kelvo::platform::Fault;
using kelvo::platform::FaultKind;
using kelvo::platform::FileCall;
using kelvo::test::MemoryOperation;
using kelvo::test::sample_noise;
using kelvo::test::sample_text;
namespace engine = kelvo::engine;

constexpr const char* kSource = "data.txt";
constexpr const char* kArchive = "out.kel";
constexpr const char* kTarget = "restored.txt";
const std::vector<std::uint8_t> kPrecious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

std::uint32_t packed_size_of(const std::vector<std::uint8_t>& volume0) {
    engine::ArchiveHeader h;
    std::memcpy(h.bytes, volume0.data(), 40);
    return engine::read_archive_header_fields(h).packed_size;
}

// Rewrites one header field and makes the checksum match again.
void patch_header(MemoryOperation& m, unsigned offset, const std::vector<std::uint8_t>& bytes) {
    auto volume0 = m.files.contents(kArchive);
    std::copy(bytes.begin(), bytes.end(), volume0.begin() + offset);
    std::uint16_t sum = engine::header_checksum(volume0.data(), 38);
    volume0[38] = static_cast<std::uint8_t>(sum & 0xFF);
    volume0[39] = static_cast<std::uint8_t>(sum >> 8);
    m.files.put(kArchive, volume0);
}

std::vector<std::uint8_t> awkward_data(std::size_t size, bool noisy) {
    return noisy ? sample_noise(size, static_cast<std::uint32_t>(size)) : sample_text(size, static_cast<std::uint32_t>(size) + 1);
}

// Round trips of awkward sizes with every kind of volume size, the last one chosen so that the
// stream ends exactly on a volume's end.  A pack that would need more than 999 further volumes
// is refused, and the matrix checks that too.
struct RoundTripCase {
    std::size_t size;
    bool noisy;
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<RoundTripCase, int>> {};

TEST_P(RoundTrip, UnpackGivesTheSourceBackAndTheVolumeCountOfThePack) {
    const auto [data_case, volume_kind] = GetParam();
    const auto data = awkward_data(data_case.size, data_case.noisy);

    MemoryOperation probe;
    probe.files.put(kSource, data);
    ASSERT_EQ(probe.pack(kSource, kArchive), 1);
    const std::uint32_t packed = packed_size_of(probe.files.contents(kArchive));

    const std::int32_t sizes[] = {-1, 41, 100, 1000, 1457664, static_cast<std::int32_t>(packed + 40)};
    const std::int32_t v = sizes[volume_kind];
    const std::uint64_t needed = v == -1 ? 1 : (40ull + packed) / static_cast<std::uint32_t>(v) + 1;

    MemoryOperation m;
    m.files.put(kSource, data);
    const std::int16_t packed_volumes = m.pack(kSource, kArchive, v);
    if (needed > 1000) {
        EXPECT_EQ(packed_volumes, engine::RESULT_TARGET_CREATE);
        return;
    }
    ASSERT_EQ(packed_volumes, static_cast<std::int16_t>(needed));
    // The reader fetches packed bytes only as the decoder needs them (16 bits ahead).  Empty
    // plain data needs only the first two, so when its 7-byte stream ends on the end of volume
    // 0 the empty volume after it is never opened.
    const bool last_volume_unread = data.empty() && volume_kind == 5;
    EXPECT_EQ(m.unpack(kArchive, kTarget), last_volume_unread ? 1 : packed_volumes);
    EXPECT_TRUE(m.files.contents(kTarget) == data);
    EXPECT_EQ(m.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    ::testing::Combine(::testing::Values(RoundTripCase{0, false}, RoundTripCase{1, false}, RoundTripCase{2, false},
                                         RoundTripCase{3, false}, RoundTripCase{4095, false},
                                         RoundTripCase{4096, true}, RoundTripCase{4097, false},
                                         RoundTripCase{4352, true}, RoundTripCase{8191, false},
                                         RoundTripCase{8192, false}, RoundTripCase{8193, true},
                                         RoundTripCase{3 * 4096, false}, RoundTripCase{40000, true},
                                         RoundTripCase{3 << 20, false}),
                       ::testing::Range(0, 6)));

TEST(UnpackOperation, PlainSizeZeroCreatesAnEmptyTarget) {
    MemoryOperation m;
    m.files.put(kSource, std::vector<std::uint8_t>{});
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    m.files.put(kTarget, kPrecious);
    EXPECT_EQ(m.unpack(kArchive, kTarget), 1);
    EXPECT_TRUE(m.files.exists(kTarget));
    EXPECT_TRUE(m.files.contents(kTarget).empty());
}

// The target is written in chunks of 64 KiB, the last one shorter.
TEST(UnpackOperation, TheTargetIsWrittenInChunksOf64KiB) {
    const std::pair<std::size_t, std::vector<std::uint32_t>> cases[] = {
        {10000, {10000}},
        {65536, {65536}},
        {150000, {65536, 65536, 18928}},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        MemoryOperation m;
        m.files.put(kSource, sample_text(size));
        ASSERT_EQ(m.pack(kSource, kArchive), 1);
        m.files.clear_calls();
        ASSERT_EQ(m.unpack(kArchive, kTarget), 1);
        std::vector<std::uint32_t> writes;
        for (const auto& call : m.files.calls())
            if (call.call == FileCall::write && call.path == kTarget) writes.push_back(call.count);
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(m.files.contents(kTarget), sample_text(size));
    }
}

// A large archive (FILE_READ_THRESHOLD packed bytes or more) is read 256 KiB per call, a smaller
// one 8192 bytes per call: a volume of n bytes (after the header in volume 0) takes n / size full
// reads and one for the rest.
std::vector<std::int32_t> reads_of_a_volume(std::size_t n, std::uint32_t size) {
    std::vector<std::int32_t> reads(n / size, static_cast<std::int32_t>(size));
    if (n % size != 0) reads.push_back(static_cast<std::int32_t>(n % size));
    return reads;
}

// The results of the reads of `path` after its header (volume 0) or from its start, each of
// which must ask for `size` bytes.
std::vector<std::int32_t> volume_reads(const MemoryOperation& m, const std::string& path, bool header, std::uint32_t size) {
    std::vector<std::int32_t> reads;
    for (const auto& call : m.files.calls()) {
        if (call.call != FileCall::read || call.path != path) continue;
        if (header) {
            EXPECT_EQ(call.count, engine::HEADER_SIZE);
            header = false;
            continue;
        }
        EXPECT_EQ(call.count, size);
        reads.push_back(call.result);
    }
    return reads;
}

std::string volume_name(int v) { return v == 0 ? std::string(kArchive) : "out.00" + std::to_string(v); }

// Incompressible data packed at level 1 (quick to make): the archive is as large as the data.
struct PackedNoise {
    std::vector<std::uint8_t> data;
    std::vector<std::vector<std::uint8_t>> volumes;
};

const PackedNoise& packed_noise(std::size_t size, std::int32_t volume_size) {
    static std::map<std::pair<std::size_t, std::int32_t>, PackedNoise> made;
    PackedNoise& p = made[{size, volume_size}];
    if (p.data.empty()) {
        MemoryOperation m;
        p.data = sample_noise(size, 5);
        m.files.put(kSource, p.data);
        engine::PackEncoding fast;
        fast.level = 1;
        const std::int16_t n = engine::pack_operation(*m.ctx, kSource, kArchive, volume_size, nullptr, fast);
        EXPECT_GE(n, 1);
        for (int v = 0; v < n; ++v) p.volumes.push_back(m.files.contents(volume_name(v)));
    }
    return p;
}

void put_volumes(MemoryOperation& m, const PackedNoise& p) {
    for (std::size_t v = 0; v < p.volumes.size(); ++v) m.files.put(volume_name(static_cast<int>(v)), p.volumes[v]);
}

constexpr std::size_t kLargeNoise = 4400000;

TEST(UnpackOperation, LargeArchivesAreReadInBlocksOf256KiBAndSmallOnesOf8KiB) {
    const struct {
        std::size_t size;
        std::int32_t volume_size;
        std::uint32_t read_size;
    } cases[] = {{kLargeNoise, -1, engine::FILE_READ_SIZE},
                 {kLargeNoise, 2000000, engine::FILE_READ_SIZE},
                 {600000, -1, engine::FILE_BUFFER_SIZE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " in volumes of " + std::to_string(c.volume_size));
        const PackedNoise& p = packed_noise(c.size, c.volume_size);
        ASSERT_FALSE(p.volumes.empty());
        std::size_t packed = 0;
        for (const auto& v : p.volumes) packed += v.size();
        ASSERT_EQ(packed - engine::HEADER_SIZE >= engine::FILE_READ_THRESHOLD, c.read_size == engine::FILE_READ_SIZE);
        MemoryOperation m;
        put_volumes(m, p);
        ASSERT_EQ(m.unpack(kArchive, kTarget), static_cast<std::int16_t>(p.volumes.size()));
        EXPECT_EQ(m.files.contents(kTarget), p.data);
        for (std::size_t v = 0; v < p.volumes.size(); ++v) {
            SCOPED_TRACE(volume_name(static_cast<int>(v)));
            const std::size_t n = p.volumes[v].size() - (v == 0 ? engine::HEADER_SIZE : 0);
            EXPECT_EQ(volume_reads(m, volume_name(static_cast<int>(v)), v == 0, c.read_size), reads_of_a_volume(n, c.read_size));
        }
    }
}

// A refill of 256 KiB that fails, or ends short, in the middle of a large archive.
struct LargeReadFailure {
    const char* name;
    Fault fault;
    std::int16_t expected;
    std::vector<std::int32_t> reads;
};

class LargeReadFailures : public ::testing::TestWithParam<LargeReadFailure> {};

TEST_P(LargeReadFailures, EndTheUnpackWithThePartialTarget) {
    const LargeReadFailure& c = GetParam();
    const PackedNoise& p = packed_noise(kLargeNoise, -1);
    ASSERT_EQ(p.volumes.size(), 1u);
    MemoryOperation m;
    put_volumes(m, p);
    m.files.put(kTarget, kPrecious);
    m.files.inject(c.fault);
    EXPECT_EQ(m.unpack(kArchive, kTarget), c.expected);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_EQ(volume_reads(m, kArchive, true, engine::FILE_READ_SIZE), c.reads);
    EXPECT_EQ(m.files.contents(kArchive), p.volumes[0]);
    ASSERT_TRUE(m.files.exists(kTarget));
    const auto partial = m.files.contents(kTarget);
    EXPECT_LT(partial.size(), p.data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), p.data.begin()));
}

constexpr std::int32_t kReadSize = static_cast<std::int32_t>(engine::FILE_READ_SIZE);

INSTANTIATE_TEST_SUITE_P(
    Rows, LargeReadFailures,
    ::testing::Values(LargeReadFailure{"first_refill_fails", Fault{FileCall::read, kArchive, 2}, -3, {-1}},
                      LargeReadFailure{"third_refill_fails", Fault{FileCall::read, kArchive, 4}, -3,
                                       {kReadSize, kReadSize, -1}},
                      LargeReadFailure{"second_refill_ends_short", Fault{FileCall::read, kArchive, 3, FaultKind::ends_early, 100},
                                       -11, {kReadSize, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// Header failures, each with an existing target that must stay as it was.
struct HeaderCase {
    const char* name;
    std::int16_t expected;
};

class HeaderFailures : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFailures, LeaveAnExistingTargetUntouched) {
    const HeaderCase& c = GetParam();
    MemoryOperation m;
    m.files.put(kSource, sample_text(5000));
    ASSERT_EQ(m.pack(kSource, kArchive, -1, std::string(c.name) == "password" ? "Secret" : nullptr), 1);
    auto volume0 = m.files.contents(kArchive);
    const char* password = nullptr;
    std::string name = c.name;
    if (name == "missing") m.files.remove(kArchive);
    if (name == "short") m.files.put(kArchive, std::vector<std::uint8_t>(volume0.begin(), volume0.begin() + 39));
    if (name == "read_fails") m.files.inject(Fault{FileCall::read, kArchive, 1, FaultKind::fail, 0});
    if (name == "magic") {
        volume0[0] = 'X';
        volume0[38] ^= 1;  // a wrong magic wins over a wrong checksum
        m.files.put(kArchive, volume0);
    }
    if (name == "checksum") {
        volume0[4] ^= 0x10;
        m.files.put(kArchive, volume0);
    }
    if (name == "password") password = "secret";
    m.files.put(kTarget, kPrecious);
    EXPECT_EQ(m.unpack(kArchive, kTarget, password), c.expected);
    EXPECT_EQ(m.files.contents(kTarget), kPrecious);
    EXPECT_EQ(m.files.open_handles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Checks, HeaderFailures,
                         ::testing::Values(HeaderCase{"missing", -1}, HeaderCase{"short", -3},
                                           HeaderCase{"read_fails", -3}, HeaderCase{"magic", -8},
                                           HeaderCase{"checksum", -7}, HeaderCase{"password", -12}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* stored;
    const char* given;
    std::int16_t expected;  // 1: accepted
};

class Passwords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Passwords, AreComparedExactlyOverFifteenCharacters) {
    const PasswordCase& c = GetParam();
    MemoryOperation m;
    m.files.put(kSource, sample_text(2000));
    ASSERT_EQ(m.pack(kSource, kArchive, -1, c.stored), 1);
    EXPECT_EQ(m.unpack(kArchive, kTarget, c.given), c.expected);
    if (c.expected == 1) EXPECT_EQ(m.files.contents(kTarget), sample_text(2000));
    else EXPECT_FALSE(m.files.exists(kTarget));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Passwords,
    ::testing::Values(PasswordCase{"Secret", "Secret", 1}, PasswordCase{"Secret", "secret", -12},
                      PasswordCase{"Secret", "Secre", -12}, PasswordCase{"Secret", "Secrets", -12},
                      PasswordCase{"Secret", "", -12}, PasswordCase{"Secret", nullptr, -12},
                      PasswordCase{nullptr, "anything", 1}, PasswordCase{"", nullptr, 1},
                      PasswordCase{nullptr, "", 1},
                      PasswordCase{"fifteen-chars-x", "fifteen-chars-xy", 1},
                      PasswordCase{"fifteen-chars-xy", "fifteen-chars-x", 1},
                      PasswordCase{"fifteen-chars-xy", "fifteen-chars-xz", 1},
                      PasswordCase{"fourteen-chars", "fourteen-charsX", -12}));

TEST(UnpackOperation, ChangedVolumeCountWithAMatchingChecksumIsIgnored) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(5000));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    patch_header(m, 20, {7, 0});
    EXPECT_EQ(m.unpack(kArchive, kTarget), 1);
    EXPECT_EQ(m.files.contents(kTarget), sample_text(5000));
}

TEST(UnpackOperation, WrongCrcInTheHeaderGivesMinus5WithTheWholeTarget) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(5000));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    patch_header(m, 16, {1, 2, 3, 4});
    EXPECT_EQ(m.unpack(kArchive, kTarget), engine::RESULT_CRC_ERROR);
    EXPECT_EQ(m.files.contents(kTarget), sample_text(5000));
    EXPECT_EQ(m.files.open_handles(), 0u);
}

TEST(UnpackOperation, OverlongArchivePathGivesMinus1AndTouchesNothing) {
    MemoryOperation m;
    std::string path(4100, 'b');
    EXPECT_EQ(m.unpack(path.c_str(), kTarget), engine::RESULT_SOURCE_OPEN);
    EXPECT_TRUE(m.files.calls().empty());
}

// Failures while the target exists: the code, no handle left open, the partial target kept.
struct ExpandFailureCase {
    const char* name;
    Fault fault;
    std::int16_t expected;
};

class UnpackFailures : public ::testing::TestWithParam<ExpandFailureCase> {};

TEST_P(UnpackFailures, ReturnTheCodeAndKeepThePartialTarget) {
    const ExpandFailureCase& c = GetParam();
    MemoryOperation m;
    // Several chunks of the target, over many volumes.
    const auto data = sample_text(200000, 9);
    m.files.put(kSource, data);
    ASSERT_GT(m.pack(kSource, kArchive, 3000), 2);
    m.files.reset_call_counts();
    m.files.inject(c.fault);
    EXPECT_EQ(m.unpack(kArchive, kTarget), c.expected);
    EXPECT_EQ(m.files.open_handles(), 0u);
    ASSERT_TRUE(m.files.exists(kTarget));
    auto partial = m.files.contents(kTarget);
    EXPECT_LE(partial.size(), data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnpackFailures,
    ::testing::Values(
        ExpandFailureCase{"first_stream_read", Fault{FileCall::read, kArchive, 2, FaultKind::fail, 0}, -3},
        ExpandFailureCase{"later_volume_read", Fault{FileCall::read, "out.002", 1, FaultKind::fail, 0}, -3},
        ExpandFailureCase{"volume_ends_early", Fault{FileCall::read, "out.001", 1, FaultKind::ends_early, 100}, -11},
        ExpandFailureCase{"volume_close_on_switch", Fault{FileCall::close, "out.001", 1, FaultKind::fail, 0}, -10},
        ExpandFailureCase{"chunk_write", Fault{FileCall::write, kTarget, 3, FaultKind::fail, 0}, -4},
        ExpandFailureCase{"chunk_write_short", Fault{FileCall::write, kTarget, 2, FaultKind::short_write, 100}, -4},
        ExpandFailureCase{"target_close", Fault{FileCall::close, kTarget, 1, FaultKind::fail, 0}, -10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackOperation, TargetCreateFailureLeavesNoTarget) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(100));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    m.files.add_missing_directory("nowhere/");
    EXPECT_EQ(m.unpack(kArchive, "nowhere/x"), engine::RESULT_TARGET_CREATE);
    EXPECT_EQ(m.files.open_handles(), 0u);
    EXPECT_FALSE(m.files.exists("nowhere/x"));
}

TEST(UnpackOperation, NullPathsAreFilesThatCannotBeOpenedOrCreated) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(100));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    EXPECT_EQ(m.unpack(nullptr, kTarget), engine::RESULT_SOURCE_OPEN);
    EXPECT_EQ(m.unpack(kArchive, nullptr), engine::RESULT_TARGET_CREATE);
    EXPECT_EQ(m.files.paths(), (std::vector<std::string>{kSource, kArchive}));
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// A target that is one of the archive's own volumes is not created (volume 0 is open then, the
// further volumes are noted before the target is made), and the archive stays whole: the same
// archive then unpacks elsewhere.
TEST(UnpackOperation, ATargetThatIsOneOfTheArchivesVolumesIsACreateError) {
    MemoryOperation m;
    const auto data = sample_text(30000);
    m.files.put(kSource, data);
    const std::int16_t volumes = m.pack(kSource, kArchive, 1000);
    ASSERT_GT(volumes, 3);
    for (const char* target : {kArchive, "out.001", "out.003"}) {
        SCOPED_TRACE(target);
        const auto before = m.files.contents(target);
        EXPECT_EQ(m.unpack(kArchive, target), engine::RESULT_TARGET_CREATE);
        EXPECT_EQ(m.files.contents(target), before);
        EXPECT_EQ(m.files.open_handles(), 0u);
    }
    EXPECT_EQ(m.unpack(kArchive, kTarget), volumes);
    EXPECT_EQ(m.files.contents(kTarget), data);
}

// A stream is only as long as the header's packed size: the bits the decoder consumes past it
// are damage, not zero bits to decode into as many plain bytes as the header asks for.  The
// unpack ends at once, having written only whole chunks decoded from real bits.
std::vector<std::uint8_t> archive_of(std::uint32_t plain_size, const std::vector<std::uint8_t>& stream) {
    const auto header = engine::build_archive_header(plain_size, static_cast<std::uint32_t>(stream.size()), 0xFFFFFFFFu, 0, 1,
                                                     nullptr);
    std::vector<std::uint8_t> bytes(40 + stream.size());
    std::copy_n(header.bytes, 40, bytes.begin());
    std::copy(stream.begin(), stream.end(), bytes.begin() + 40);
    return bytes;
}

TEST(StreamEnd, TheFortyByteBombIsRefusedBeforeTheTargetIsMade) {
    MemoryOperation m;
    m.files.put(kArchive, archive_of(0xFFFFFFFFu, {}));
    m.files.put(kTarget, kPrecious);
    EXPECT_EQ(m.unpack(kArchive, kTarget), engine::RESULT_DAMAGED_FILE);
    EXPECT_EQ(m.files.contents(kTarget), kPrecious);
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// One block of 7 bytes: 65535 tokens of the single symbol 'A', whose code takes no bits.  A
// header that asks for more plain data than that gets the 'A's decoded from the block and no
// byte decoded from past the stream.
TEST(StreamEnd, ADenseBlockGivesItsBytesAndThenDamage) {
    // Symbol count 0xFFFF, length-code table single 0, symbol table single 0x41, distance table
    // single 0: 16 + 10 + 18 + 8 = 52 bits.
    const std::vector<std::uint8_t> block = {0xFF, 0xFF, 0x00, 0x00, 0x04, 0x10, 0x00};
    for (std::uint32_t plain : {65535u, 65536u, 1000000u, 16777216u}) {
        SCOPED_TRACE(plain);
        MemoryOperation m;
        m.files.put(kArchive, archive_of(plain, block));
        const std::int16_t code = m.unpack(kArchive, kTarget);
        const auto written = m.files.contents(kTarget);
        EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](std::uint8_t b) { return b == 'A'; }));
        if (plain == 65535u) {
            EXPECT_EQ(code, engine::RESULT_CRC_ERROR) << "all of it from real bits (the header's CRC is 0)";
            EXPECT_EQ(written.size(), 65535u);
        } else {
            EXPECT_EQ(code, engine::RESULT_DAMAGED_FILE);
            EXPECT_EQ(written.size(), 65535u / engine::EXPANSION_CHUNK_LIMIT * engine::EXPANSION_CHUNK_LIMIT)
                << "the whole chunks before the stream ran out";
        }
        EXPECT_EQ(m.files.open_handles(), 0u);
    }
}

// A real archive whose header gives fewer packed bytes than its stream has: damage as soon as a
// consumed bit lies past that size, with what was written a prefix of the data, wherever the cut
// falls (near the end, where the careful loop decodes, or far before it, inside the stretch the
// fast loop takes).
TEST(StreamEnd, AStreamCutShortEndsAsDamageWithAPrefixOfTheData) {
    MemoryOperation m;
    std::vector<std::uint8_t> data = sample_text(300000, 21);
    const auto noise = sample_noise(50000, 4);
    data.insert(data.begin() + 100000, noise.begin(), noise.end());
    m.files.put(kSource, data);
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    const auto whole = m.files.contents(kArchive);
    const std::uint32_t packed = packed_size_of(whole);
    for (std::uint32_t cut : {1u, 2u, 3u, 17u, 1000u, packed / 2, packed - 8}) {
        SCOPED_TRACE(cut);
        m.files.put(kArchive, whole);
        const std::uint32_t shorter = packed - cut;
        patch_header(m, 8, {static_cast<std::uint8_t>(shorter), static_cast<std::uint8_t>(shorter >> 8),
                            static_cast<std::uint8_t>(shorter >> 16), static_cast<std::uint8_t>(shorter >> 24)});
        m.files.remove(kTarget);
        EXPECT_EQ(m.unpack(kArchive, kTarget), engine::RESULT_DAMAGED_FILE);
        const auto written = m.files.contents(kTarget);
        EXPECT_EQ(written.size() % 4096, 0u);
        ASSERT_LE(written.size(), data.size());
        EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
        EXPECT_EQ(m.files.open_handles(), 0u);
    }
}

// The shortest streams (a block of a few one-bit tokens takes 47 bits) and the densest ones the
// encoder writes (long runs: blocks of matches whose codes take a bit or none) are within the
// bound on the plain size, and unpack.
TEST(StreamEnd, TheEncodersShortestArchivesStillUnpack) {
    for (std::size_t size = 1; size <= 12; ++size)
        for (std::uint8_t mix : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0x55}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, mix " + std::to_string(mix));
            std::vector<std::uint8_t> data(size);
            for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<std::uint8_t>(k % 3 == 0 ? mix : 0);
            MemoryOperation m;
            m.files.put(kSource, data);
            ASSERT_EQ(m.pack(kSource, kArchive), 1);
            EXPECT_EQ(m.unpack(kArchive, kTarget), 1);
            EXPECT_EQ(m.files.contents(kTarget), data);
        }
}

// The densest archives the encoder writes (long runs: blocks of matches whose codes take a bit
// or none) are far from the bound on the plain size, and unpack.
TEST(StreamEnd, TheEncodersDensestArchivesStillUnpack) {
    for (std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{0x5A}}) {
        MemoryOperation m;
        const std::vector<std::uint8_t> data(12 * 1024 * 1024, byte);
        m.files.put(kSource, data);
        ASSERT_EQ(m.pack(kSource, kArchive), 1);
        EXPECT_LT(m.files.contents(kArchive).size(), 20000u);
        EXPECT_EQ(m.unpack(kArchive, kTarget), 1);
        EXPECT_TRUE(m.files.contents(kTarget) == data);
    }
}

TEST(UnpackOperation, FailedCloseOfTheLastVolumeGivesMinus10AfterACompleteTarget) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(8000));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    m.files.reset_call_counts();
    m.files.inject(Fault{FileCall::close, kArchive, 1, FaultKind::fail, 0});
    EXPECT_EQ(m.unpack(kArchive, kTarget), engine::RESULT_CLOSE_ERROR);
    EXPECT_EQ(m.files.contents(kTarget), sample_text(8000));
    EXPECT_EQ(m.files.open_handles(), 0u);
}

TEST(UnpackOperation, ShorterVolumeThanTheHeaderSaysGivesMinus11) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(20000));
    ASSERT_EQ(m.pack(kSource, kArchive), 1);
    auto volume0 = m.files.contents(kArchive);
    volume0.resize(volume0.size() - 5);
    m.files.put(kArchive, volume0);
    EXPECT_EQ(m.unpack(kArchive, kTarget), engine::RESULT_FILE_TOO_SHORT);
    EXPECT_EQ(m.files.open_handles(), 0u);
}

// Prompts for a missing volume.
TEST(UnpackPrompts, CancelGivesMinus13AndThePartialTarget) {
    MemoryOperation m;
    const auto data = sample_text(40000);
    m.files.put(kSource, data);
    ASSERT_GT(m.pack(kSource, kArchive, 2000), 3);
    m.files.remove("out.002");
    m.files.clear_calls();
    m.prompt_answers = {2};
    EXPECT_EQ(m.unpack(kArchive, kTarget, nullptr, "Restore"), engine::RESULT_USER_ABORTED);
    ASSERT_EQ(m.prompt_texts.size(), 1u);
    EXPECT_EQ(m.prompt_captions[0], "Restore");
    EXPECT_EQ(m.prompt_styles[0], 0x0035u);
    EXPECT_EQ(m.beeps, 1u);
    EXPECT_EQ(m.files.open_handles(), 0u);
    auto partial = m.files.contents(kTarget);
    EXPECT_LT(partial.size(), data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
    // The reader reads nothing after the cancel: no call touches a later volume.
    for (const auto& call : m.files.calls()) EXPECT_NE(call.path, "out.003");
}

TEST(UnpackPrompts, RetryAfterTheVolumeAppearsCompletesTheUnpack) {
    MemoryOperation m;
    const auto data = sample_text(40000);
    m.files.put(kSource, data);
    const std::int16_t volumes = m.pack(kSource, kArchive, 1000);
    ASSERT_GT(volumes, 3);
    const auto saved = m.files.contents("out.001");
    m.files.remove("out.001");
    // The first answer is Retry with the file still missing; the volume is then put back and
    // the second Retry finds it.
    struct RetryState {
        MemoryOperation* m;
        std::vector<std::uint8_t> saved;
        int asked = 0;
    } state{&m, saved};
    m.platform.prompts.handler = [](void* p, void*, const char*, const char*, unsigned) {
        auto* s = static_cast<RetryState*>(p);
        if (++s->asked == 2) s->m->files.put("out.001", s->saved);
        return 4;  // IDRETRY
    };
    m.platform.prompts.user_data = &state;
    m.platform.prompts.beep = [](void*, unsigned) {};
    EXPECT_EQ(m.unpack(kArchive, kTarget), volumes);
    EXPECT_EQ(state.asked, 2);
    EXPECT_EQ(m.files.contents(kTarget), data);
}

// The same across a volume of a large archive, read 256 KiB at a time: the prompt's answer
// decides, and the area is read from the start again for the volume that appears.
TEST(UnpackPrompts, ALargeArchivesMissingVolumeIsAskedForAndRetriedOrCancelled) {
    const PackedNoise& p = packed_noise(kLargeNoise, 2000000);
    ASSERT_EQ(p.volumes.size(), 3u);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "retry");
        MemoryOperation m;
        put_volumes(m, p);
        m.files.remove("out.001");
        struct State {
            MemoryOperation* m;
            const PackedNoise* p;
            bool cancel;
            int asked = 0;
        } state{&m, &p, cancel};
        m.platform.prompts.handler = [](void* self, void*, const char*, const char*, unsigned) {
            auto* s = static_cast<State*>(self);
            ++s->asked;
            if (s->cancel) return 2;  // IDCANCEL
            s->m->files.put("out.001", s->p->volumes[1]);
            return 4;  // IDRETRY
        };
        m.platform.prompts.user_data = &state;
        m.platform.prompts.beep = [](void*, unsigned) {};
        EXPECT_EQ(m.unpack(kArchive, kTarget), cancel ? engine::RESULT_USER_ABORTED : 3);
        EXPECT_EQ(state.asked, 1);
        EXPECT_EQ(m.files.open_handles(), 0u);
        const auto target = m.files.contents(kTarget);
        if (cancel) {
            // Volume 0 holds fewer packed bytes than the plain data; what was expanded of it is there.
            EXPECT_LT(target.size(), p.data.size());
            EXPECT_TRUE(std::equal(target.begin(), target.end(), p.data.begin()));
            EXPECT_FALSE(m.files.exists("out.001"));
        } else {
            EXPECT_EQ(target, p.data);
            EXPECT_EQ(volume_reads(m, "out.001", false, engine::FILE_READ_SIZE),
                      reads_of_a_volume(p.volumes[1].size(), engine::FILE_READ_SIZE));
        }
    }
}

TEST(UnpackPrompts, NullCaptionShowsDekompresja) {
    MemoryOperation m;
    m.files.put(kSource, sample_text(9000));
    ASSERT_GT(m.pack(kSource, kArchive, 1000), 1);
    m.files.remove("out.001");
    EXPECT_EQ(m.unpack(kArchive, kTarget, nullptr, ""), engine::RESULT_USER_ABORTED);
    ASSERT_EQ(m.prompt_captions.size(), 1u);
    EXPECT_EQ(m.prompt_captions[0], "Dekompresja");
}

// Damaged packed streams end in a result code, never a crash and never a false success.
TEST(UnpackOperation, FlippedBytesGiveACodeOrTheRightData) {
    const auto data = sample_text(30000, 21);
    MemoryOperation base;
    base.files.put(kSource, data);
    ASSERT_EQ(base.pack(kSource, kArchive), 1);
    const auto archive = base.files.contents(kArchive);
    std::uint32_t x = 12345;
    int damaged = 0;
    for (int trial = 0; trial < 400; ++trial) {
        x = x * 1664525u + 1013904223u;
        std::size_t at = 40 + (x >> 8) % (archive.size() - 40);
        std::uint8_t mask = static_cast<std::uint8_t>(1u << ((x >> 3) % 8));
        MemoryOperation m;
        auto copy = archive;
        copy[at] ^= mask;
        m.files.put(kArchive, copy);
        std::int16_t r = m.unpack(kArchive, kTarget);
        EXPECT_EQ(m.files.open_handles(), 0u);
        if (r == 1) {
            // A flip in the padding bits of the last byte changes nothing.
            EXPECT_EQ(m.files.contents(kTarget), data) << "flip at " << at;
        } else {
            EXPECT_TRUE(r == engine::RESULT_DAMAGED_FILE || r == engine::RESULT_CRC_ERROR) << r << " at " << at;
            ++damaged;
        }
    }
    EXPECT_GT(damaged, 300);
}

}  // namespace
