// The compression loop: the token stream it hands to the block encoder, the packed bytes it
// produces, and how it stops on a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/packing_context.h"
#include "support/stream_reader.h"
#include "support/test_data.h"
#include "support/token_stream.h"

namespace kelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Token> literals_of(const Bytes& bytes) {
    std::vector<Token> out;
    for (std::uint8_t b : bytes) out.push_back(literal(b));
    return out;
}

// Checks what every successful run must give: the tokens stand for the input, the stream
// holds exactly those tokens, and nothing is left held or open.
void expect_sound_run(const PackOutcome& out, const Bytes& input) {
    ASSERT_EQ(out.error_code, 0);
    auto replayed = replay_tokens(out.tokens);
    ASSERT_TRUE(replayed.has_value()) << "a match reaches before the start";
    EXPECT_TRUE(*replayed == input) << "tokens do not reproduce the input";
    ReadStream read = read_stream(out.stream, input.size());
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(read.tokens == out.tokens) << "the stream holds other tokens than were recorded";
    EXPECT_EQ(out.plain_count, input.size());
    EXPECT_EQ(out.packed_count, out.stream.size());
    EXPECT_EQ(out.blocks_held, 0u);
    EXPECT_EQ(out.open_handles, 0u);
}

// ---------------------------------------------------------------------------------------------
// Token sequences of small inputs.

struct TokenCase {
    const char* name;
    Bytes input;
    std::vector<Token> tokens;
};

std::vector<TokenCase> token_cases() {
    const Bytes abc = bytes_of("abc");
    std::vector<TokenCase> cases = {
        {"Empty", {}, {}},
        {"OneByte", {97}, {literal(97)}},
        {"TwoEqualBytes", {97, 97}, {literal(97), literal(97)}},
        {"ThreeEqualBytes", {97, 97, 97}, {literal(97), literal(97), literal(97)}},
        {"FourEqualBytes", {97, 97, 97, 97}, {literal(97), match(3, 0)}},
        {"PatternTwice", concat({abc, abc}), {literal(97), literal(98), literal(99), match(3, 2)}},
        {"PatternThrice", concat({abc, abc, abc}), {literal(97), literal(98), literal(99), match(6, 2)}},
        {"Run257", repeat(257, 120), {literal(120), match(256, 0)}},
        {"Run258", repeat(258, 120), {literal(120), match(256, 0), literal(120)}},
        {"Run300", repeat(300, 120), {literal(120), match(256, 0), match(43, 0)}},
    };
    // The match of 3 at the second 97 is given up for the match of 4 at the next position.
    const Bytes lazy = {98, 99, 100, 101, 88, 97, 98, 99, 89, 97, 98, 99, 100, 101};
    std::vector<Token> lazy_tokens = literals_of(Bytes(lazy.begin(), lazy.begin() + 10));
    lazy_tokens.push_back(match(4, 9));
    cases.push_back({"LazyChoice", lazy, lazy_tokens});
    return cases;
}

class TokenSequenceTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenSequenceTest, GivesTheExpectedTokens) {
    const TokenCase& c = GetParam();
    PackOutcome out = compress_bytes(c.input);
    EXPECT_EQ(out.tokens, c.tokens);
    expect_sound_run(out, c.input);
}

INSTANTIATE_TEST_SUITE_P(SmallInputs, TokenSequenceTest, ::testing::ValuesIn(token_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Packed bytes.

TEST(PackedStreamTest, EmptyInputGivesSevenZeroBytes) {
    PackOutcome out = compress_bytes({});
    EXPECT_EQ(out.stream, Bytes(7, 0));
    expect_sound_run(out, {});
}

TEST(PackedStreamTest, TheSingleByte0x41GivesItsSevenBytes) {
    PackOutcome out = compress_bytes({0x41});
    EXPECT_EQ(out.stream, (Bytes{0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00}));
    expect_sound_run(out, {0x41});
}

// ---------------------------------------------------------------------------------------------
// Sizes around the window and its slides, random and repetitive.

struct SizeCase {
    std::size_t size;
    bool repetitive;
};

class AwkwardSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AwkwardSizeTest, TokensAndStreamReproduceTheInput) {
    const SizeCase& c = GetParam();
    const Bytes input = c.repetitive ? repetitive_bytes(c.size, 7 + static_cast<std::uint32_t>(c.size))
                                     : random_bytes(c.size, 11 + static_cast<std::uint32_t>(c.size));
    PackOutcome out = compress_bytes(input);
    expect_sound_run(out, input);
    // No coded match is shorter than 3 bytes or reaches past the end (checked by the replay),
    // and every distance stays inside the window.
    for (const Token& t : out.tokens) {
        if (t.symbol >= 256) {
            EXPECT_LE(t.symbol, 509);
            EXPECT_LE(t.distance, 4095);
        }
    }
}

std::vector<SizeCase> size_cases() {
    std::vector<SizeCase> cases;
    for (std::size_t n : {0, 1, 2, 3, 255, 256, 257, 4095, 4096, 4097, 4351, 4352, 4353, 8191, 8192, 8193, 12288,
                          100000})
        for (bool rep : {false, true}) cases.push_back({n, rep});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AwkwardSizeTest, ::testing::ValuesIn(size_cases()), [](const auto& info) {
    return std::to_string(info.param.size) + (info.param.repetitive ? "Repetitive" : "Random");
});

TEST(SlideTest, ASourceOf4352BytesIsReadInOnePieceAndTheSlideFindsTheEnd) {
    const Bytes input = repetitive_bytes(4352, 3);
    PackingContext pc;
    pc.put_source(input);
    pc.open_files();
    PackOutcome out = pc.run();
    expect_sound_run(out, input);
    std::vector<std::pair<std::uint32_t, std::int32_t>> reads;
    for (const auto& call : pc.files.calls())
        if (call.call == platform::FileCall::read && call.path == SOURCE_PATH) reads.push_back({call.count, call.result});
    EXPECT_EQ(reads, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{4352, 4352}, {4096, 0}}));
}

TEST(SlideTest, LongRunsAcrossSlidesStayAtDistanceZero) {
    const Bytes input = repeat(20000, 7);
    PackOutcome out = compress_bytes(input);
    expect_sound_run(out, input);
    ASSERT_GE(out.tokens.size(), 2u);
    EXPECT_EQ(out.tokens[0], literal(7));
    for (std::size_t i = 1; i < out.tokens.size(); ++i) {
        EXPECT_GE(out.tokens[i].symbol, 256) << i;
        EXPECT_EQ(out.tokens[i].distance, 0) << i;
    }
}

// A stretch of 20 bytes copied from 100 bytes back, planted at a given offset of random data:
// coded as one match of 20 with distance value 99 wherever it lies.
Bytes with_planted_copy(std::size_t at) {
    Bytes input = random_bytes(9000, 4242);
    for (std::size_t k = 0; k < 20; ++k) input[at + k] = input[at - 100 + k];
    input[at + 20] = static_cast<std::uint8_t>(input[at - 80] ^ 0x5A);
    return input;
}

Token token_at(const std::vector<Token>& tokens, std::size_t offset) {
    const std::vector<std::size_t> starts = token_offsets(tokens);
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (starts[i] == offset) return tokens[i];
    return Token{0xFFFF, 0xFFFF};
}

TEST(SlideTest, AMatchFoundBeforeASlideAndCodedAfterItKeepsItsDistance) {
    // Offset 4095 is decided at the last window position before the first slide; the match
    // found there is coded after the advance that slides the window.
    for (std::size_t at : {std::size_t{2000}, std::size_t{4095}, std::size_t{8191}}) {
        SCOPED_TRACE(at);
        const Bytes input = with_planted_copy(at);
        PackOutcome out = compress_bytes(input);
        expect_sound_run(out, input);
        EXPECT_EQ(token_at(out.tokens, at), match(20, 99));
    }
}

// ---------------------------------------------------------------------------------------------
// Determinism.

TEST(DeterminismTest, TheSameInputGivesTheSameBytesOnFreshAndReusedContexts) {
    const Bytes input = repetitive_bytes(70000, 99);
    const PackOutcome first = compress_bytes(input);
    const PackOutcome second = compress_bytes(input);
    ASSERT_EQ(first.error_code, 0);
    EXPECT_EQ(first.stream, second.stream);

    // One context, packing two other inputs before this one: nothing of an earlier run leaks
    // into a later one.
    PackingContext pc;
    for (const Bytes& data : {random_bytes(30000, 5), repetitive_bytes(12345, 6)}) {
        pc.put_source(data);
        pc.open_files();
        ASSERT_EQ(pc.run().error_code, 0);
    }
    pc.put_source(input);
    pc.open_files();
    EXPECT_EQ(pc.run().stream, first.stream);
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST(FailureTest, EachOfTheSevenBlocksMissingRecordsOutOfMemoryAndHoldsNothing) {
    for (unsigned k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        PackingContext pc;
        pc.put_source(repetitive_bytes(5000, 1));
        pc.open_files();
        pc.platform.memory.fail_allocation(k);
        PackOutcome out = pc.run();
        EXPECT_EQ(out.error_code, engine::RESULT_OUT_OF_MEMORY);
        EXPECT_FALSE(engine::finder_blocks_held(pc.finder()));
        EXPECT_EQ(out.blocks_held, 0u);
        EXPECT_TRUE(out.tokens.empty());
        EXPECT_EQ(out.plain_count, 0u) << "the source was read although memory was short";
        EXPECT_TRUE(pc.files.exists(ARCHIVE_PATH));
        EXPECT_TRUE(out.stream.empty());
        EXPECT_EQ(out.open_handles, 0u);
    }
}

TEST(FailureTest, AFailedFirstReadStopsBeforeAnySymbol) {
    PackingContext pc;
    pc.put_source(repetitive_bytes(5000, 1));
    pc.open_files();
    pc.files.inject({platform::FileCall::read, SOURCE_PATH, 1});
    PackOutcome out = pc.run();
    EXPECT_EQ(out.error_code, engine::RESULT_READ_ERROR);
    EXPECT_TRUE(out.tokens.empty());
    EXPECT_EQ(out.plain_count, 0u);
    EXPECT_TRUE(pc.files.exists(ARCHIVE_PATH));
    EXPECT_TRUE(out.stream.empty()) << "the end of the stream was written after the failure";
    EXPECT_EQ(out.blocks_held, 0u);
    EXPECT_EQ(out.open_handles, 0u);
}

struct SlideFailureCase {
    unsigned failing_read;  // 2 is the read of the first slide
    bool repetitive;
};

class SlideReadFailureTest : public ::testing::TestWithParam<SlideFailureCase> {};

TEST_P(SlideReadFailureTest, EndsWithReadErrorBeforeAnyFurtherSymbol) {
    const SlideFailureCase& c = GetParam();
    const Bytes input = c.repetitive ? repetitive_bytes(30000, 21) : random_bytes(30000, 21);
    PackingContext pc;
    pc.put_source(input);
    pc.open_files();
    pc.files.inject({platform::FileCall::read, SOURCE_PATH, c.failing_read});
    PackOutcome out = pc.run();
    EXPECT_EQ(out.error_code, engine::RESULT_READ_ERROR);

    // The slide is due when the scan reaches plain offset 4096 k; the position being decided
    // then is at most 255 bytes back (a match being passed over), or the one just before.
    const std::size_t slide_at = 4096u * (c.failing_read - 1);
    auto replayed = replay_tokens(out.tokens);
    ASSERT_TRUE(replayed.has_value());
    EXPECT_GE(replayed->size() + 1, slide_at);
    EXPECT_LE(replayed->size(), slide_at + 254);
    EXPECT_TRUE(std::equal(replayed->begin(), replayed->end(), input.begin())) << "tokens differ from the input";
    // The tokens are those of the successful run, cut where the read failed.
    const PackOutcome whole = compress_bytes(input);
    ASSERT_LE(out.tokens.size(), whole.tokens.size());
    EXPECT_TRUE(std::equal(out.tokens.begin(), out.tokens.end(), whole.tokens.begin()));
    EXPECT_EQ(out.plain_count, 4352u + 4096u * (c.failing_read - 2));
    EXPECT_TRUE(pc.files.exists(ARCHIVE_PATH));
    EXPECT_TRUE(out.stream.empty()) << "the stream was completed after the failure";
    EXPECT_EQ(out.blocks_held, 0u);
    EXPECT_EQ(out.open_handles, 0u);
}

INSTANTIATE_TEST_SUITE_P(Slides, SlideReadFailureTest,
                         ::testing::Values(SlideFailureCase{2, false}, SlideFailureCase{2, true},
                                           SlideFailureCase{3, false}, SlideFailureCase{5, true}),
                         [](const auto& info) {
                             return "Read" + std::to_string(info.param.failing_read) +
                                    (info.param.repetitive ? "Repetitive" : "Random");
                         });

// Failures on the output side.  Random data packs to a little more than one byte per token, so
// the first volume switch (volumes of 1000 bytes) and the first buffer write happen while the
// first block goes out and the second buffer write while the second block does, each from
// inside the record of the token that opens the next block: the loop must stop right after it.
struct OutputFailureCase {
    const char* name;
    std::uint32_t volume_size;
    platform::Fault fault;
    std::int16_t code;
    unsigned failing_block;     // the block being written when the failure came (from 0)
    std::size_t volume0_bytes;  // what volume 0 holds: a prefix of the stream
    bool second_volume;         // whether the next volume was created
};

const OutputFailureCase kOutputFailureCases[] = {
    {"FirstBufferWrite", DEFAULT_VOLUME_SIZE, {platform::FileCall::write, ARCHIVE_PATH, 1},
     engine::RESULT_WRITE_ERROR, 0, 0, false},
    {"SecondBufferWrite", DEFAULT_VOLUME_SIZE, {platform::FileCall::write, ARCHIVE_PATH, 2},
     engine::RESULT_WRITE_ERROR, 1, 8192, false},
    // The switch's flush fails; the volume is still closed and the next one created.
    {"FlushAtTheVolumeSwitch", 1000, {platform::FileCall::write, ARCHIVE_PATH, 1},
     engine::RESULT_WRITE_ERROR, 0, 0, true},
    {"CloseAtTheVolumeSwitch", 1000, {platform::FileCall::close, ARCHIVE_PATH, 1},
     engine::RESULT_CLOSE_ERROR, 0, 960, false},
    {"CreateOfTheNextVolume", 1000, {platform::FileCall::create, SECOND_VOLUME_PATH, 1},
     engine::RESULT_TARGET_CREATE, 0, 960, false},
};

class OutputFailureTest : public ::testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailureTest, StopsRightAfterTheTokenThatSentTheBlock) {
    const OutputFailureCase& c = GetParam();
    const Bytes input = random_bytes(40000, 8);
    const PackOutcome whole = compress_bytes(input);
    ReadStream read = read_stream(whole.stream, input.size());
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_GT(read.blocks.size(), c.failing_block + 1);
    std::size_t tokens_sent = 0;
    for (unsigned b = 0; b <= c.failing_block; ++b) tokens_sent += read.blocks[b].count;

    PackingContext pc;
    pc.put_source(input);
    pc.open_files(c.volume_size);
    pc.files.inject(c.fault);
    PackOutcome out = pc.run();
    EXPECT_EQ(out.error_code, c.code);
    ASSERT_EQ(out.tokens.size(), tokens_sent + 1);
    EXPECT_TRUE(std::equal(out.tokens.begin(), out.tokens.end(), whole.tokens.begin()));
    EXPECT_TRUE(pc.files.exists(ARCHIVE_PATH));
    EXPECT_EQ(out.stream, Bytes(whole.stream.begin(), whole.stream.begin() + c.volume0_bytes));
    EXPECT_EQ(pc.files.exists(SECOND_VOLUME_PATH), c.second_volume);
    if (c.second_volume) {
        EXPECT_TRUE(pc.files.contents(SECOND_VOLUME_PATH).empty()) << "bytes went out after the failure";
    }
    EXPECT_EQ(out.blocks_held, 0u);
    EXPECT_EQ(out.open_handles, 0u);
}

INSTANTIATE_TEST_SUITE_P(Output, OutputFailureTest, ::testing::ValuesIn(kOutputFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FailureTest, AFailedWriteStopsTheBlockAtTheTokenThatFilledTheBuffer) {
    PackingContext pc;
    pc.put_source(random_bytes(40000, 8));
    pc.open_files();
    pc.files.inject({platform::FileCall::write, ARCHIVE_PATH, 1});
    PackOutcome out = pc.run();
    EXPECT_EQ(out.error_code, engine::RESULT_WRITE_ERROR);
    // No byte after the field that filled the buffer was counted as written.
    EXPECT_GE(out.packed_count, 8192u);
    EXPECT_LE(out.packed_count, 8192u + 2u);
}

}  // namespace
}  // namespace kelvo::test
