// Round trips through the packed stream: the compression loop's stream expanded again, byte for
// byte, for data of awkward sizes; and the same streams with a byte flipped, which must end in a
// clear result, the same as the reference decoder's, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/memory_volume_stream.h"
#include "support/packing_context.h"
#include "support/reference_decoder.h"
#include "support/test_data.h"

namespace {

using kelvo::testing::ExpansionOutcome;
using kelvo::testing::MemoryVolumeStream;
using kelvo::testing::ReferenceResult;

enum class Kind { random, repetitive, one_byte };

struct RoundTripCase {
    Kind kind;
    std::size_t size;
};

std::string name_of(const RoundTripCase& c) {
    const char* kind = c.kind == Kind::random ? "Random" : c.kind == Kind::repetitive ? "Repetitive" : "OneByteRepeated";
    return std::string(kind) + "_" + std::to_string(c.size);
}

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << name_of(c); }

std::vector<std::uint8_t> data_for(const RoundTripCase& c) {
    const auto seed = static_cast<std::uint32_t>(c.size * 31 + static_cast<unsigned>(c.kind));
    if (c.kind == Kind::random) return kelvo::test::random_bytes(c.size, seed);
    if (c.kind == Kind::repetitive) return kelvo::test::repetitive_bytes(c.size, seed);
    return std::vector<std::uint8_t>(c.size, 0x61);
}

std::vector<RoundTripCase> round_trip_cases() {
    const std::size_t sizes[] = {0, 1, 2, 3, 4095, 4096, 4097, 4352, 8191, 8192, 8193, 12288, 16384, 65536, 2000003};
    std::vector<RoundTripCase> cases;
    for (Kind kind : {Kind::random, Kind::repetitive, Kind::one_byte})
        for (std::size_t size : sizes) cases.push_back({kind, size});
    return cases;
}

class StreamRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StreamRoundTrip, ExpandsToTheSameBytes) {
    const std::vector<std::uint8_t> plain = data_for(GetParam());
    const kelvo::test::PackOutcome packed = kelvo::test::compress_bytes(plain);
    ASSERT_EQ(packed.error_code, 0);
    ASSERT_EQ(packed.stream.size(), packed.packed_count);

    MemoryVolumeStream volume(packed.stream);
    const ExpansionOutcome out = volume.expand(plain.size());

    ASSERT_EQ(out.code, 0);
    ASSERT_EQ(out.plain.size(), plain.size());
    for (std::size_t p = 0; p < plain.size(); ++p) ASSERT_EQ(out.plain[p], plain[p]) << "plain byte " << p;
    // The decoder needs the stream up to its last byte, and nothing more is there; for empty
    // data only the first two bytes are ever read.
    EXPECT_EQ(volume.volumes().packed_count, plain.empty() ? packed.packed_count - 2 : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A byte of the stream flipped, at many places: the expansion either refuses a table (-6) or
// produces the full plain size, which the driver's CRC then judges; in every case it does
// exactly what the reference decoder does.
TEST(FlippedByte, EndsInDamageOrAFullDecodeLikeTheReference) {
    struct Source {
        Kind kind;
        std::size_t size;
        unsigned flips;
    };
    const Source sources[] = {{Kind::repetitive, 30000, 250}, {Kind::random, 9000, 120}, {Kind::one_byte, 50000, 60}};
    for (const Source& source : sources) {
        const std::vector<std::uint8_t> plain = data_for({source.kind, source.size});
        const kelvo::test::PackOutcome packed = kelvo::test::compress_bytes(plain);
        ASSERT_EQ(packed.error_code, 0);
        std::mt19937 rng(static_cast<std::uint32_t>(source.size));
        unsigned damaged = 0;
        for (unsigned k = 0; k < source.flips; ++k) {
            std::vector<std::uint8_t> stream = packed.stream;
            // Half of the flips fall near the start, where the first block's tables are.
            const std::size_t span = k % 2 == 0 ? std::min<std::size_t>(stream.size(), 80) : stream.size();
            const std::size_t at = rng() % span;
            stream[at] = static_cast<std::uint8_t>(stream[at] ^ (1 + rng() % 255));
            SCOPED_TRACE(name_of({source.kind, source.size}) + ", byte " + std::to_string(at));

            MemoryVolumeStream volume(stream);
            const ExpansionOutcome out = volume.expand(plain.size());
            const ReferenceResult reference = kelvo::testing::reference_decode(stream, plain.size());

            if (out.code == kelvo::engine::RESULT_DAMAGED_FILE) {
                ++damaged;
                ASSERT_TRUE(reference.damaged);
                ASSERT_TRUE(std::equal(out.plain.begin(), out.plain.end(), reference.plain.begin()));
                continue;
            }
            ASSERT_EQ(out.code, 0);
            ASSERT_FALSE(reference.damaged);
            ASSERT_EQ(out.plain, reference.plain);
        }
        // Flips in the tables must be found, not all decoded as something.
        EXPECT_GT(damaged, 0u) << name_of({source.kind, source.size});
    }
}

}  // namespace
