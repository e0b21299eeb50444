// Fuzz target: the decoding tables, built from arbitrary code lengths and read from arbitrary
// packed streams.
//
// Built from a set of lengths, a table must be refused with -6, untouched, exactly when the
// lengths do not fill the code space (worked out here on its own); otherwise every symbol's
// canonical code, with any bits after it, must decode to that symbol, and every entry of the
// table must lead to a symbol whose code begins the entry's index.  Read from a stream, the
// tables may hold anything the bits say: symbols and distances must stay within their ranges,
// and the only failure a stream of known length can give is -6.
#include <cstring>
#include <memory>

#include "container/file_buffer.h"
#include "decompress/decoder_tables.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
namespace layout = kelvo::fuzz::tables_input;

constexpr unsigned kNodeLimit = 1019;  // entries of each child array
constexpr std::uint16_t kUntouched = 0xA5A5;

// Follows a 16-bit window through the table and its tree, as the decoder does.
std::uint16_t decode(const engine::DecoderTables& tables, const std::uint16_t* table, unsigned n, unsigned b,
                     std::uint16_t window) {
    std::uint16_t j = table[window >> (16 - b)];
    int bit = 15 - static_cast<int>(b);
    while (j >= n) {
        FUZZ_CHECK(j < kNodeLimit);
        FUZZ_CHECK(bit >= 0);  // no code is longer than 16 bits
        j = ((window >> bit) & 1) ? tables.one_child[j] : tables.zero_child[j];
        --bit;
    }
    return j;
}

void check_built_table(const Bytes& body, unsigned n, unsigned b) {
    std::uint8_t lengths[510] = {};
    for (unsigned i = 0; i < n && i < body.size(); ++i) lengths[i] = static_cast<std::uint8_t>(body[i] % 17);

    std::uint64_t space = 0;
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) space += std::uint64_t{1} << (16 - lengths[i]);
    const bool complete = space == 65536;

    auto tables = std::make_unique<engine::DecoderTables>();
    engine::ErrorState error;
    const unsigned entries = 1u << b;
    auto table = std::make_unique<std::uint16_t[]>(entries);
    for (unsigned i = 0; i < entries; ++i) table[i] = kUntouched;
    engine::build_lookup_table(*tables, error, n, lengths, b, table.get());

    if (!complete) {
        FUZZ_CHECK(error.error_flag == 1 && error.error_code == engine::RESULT_DAMAGED_FILE);
        for (unsigned i = 0; i < entries; ++i) FUZZ_CHECK(table[i] == kUntouched);
        return;
    }
    FUZZ_CHECK(error.error_flag == 0);

    // Canonical codes: by length, then by symbol, each the next value, aligned to the top.
    std::uint32_t next[18] = {};
    std::uint32_t count[17] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    for (unsigned L = 1; L <= 16; ++L) next[L + 1] = next[L] + count[L] * (1u << (16 - L));
    std::uint32_t code[510] = {};
    for (unsigned s = 0; s < n; ++s) {
        const unsigned L = lengths[s];
        if (L == 0) continue;
        code[s] = next[L];
        next[L] += 1u << (16 - L);
        const std::uint32_t tail = (1u << (16 - L)) - 1;
        FUZZ_CHECK(decode(*tables, table.get(), n, b, static_cast<std::uint16_t>(code[s])) == s);
        FUZZ_CHECK(decode(*tables, table.get(), n, b, static_cast<std::uint16_t>(code[s] | tail)) == s);
    }
    for (unsigned i = 0; i < entries; ++i) {
        const std::uint16_t window = static_cast<std::uint16_t>(i << (16 - b));
        const std::uint16_t s = decode(*tables, table.get(), n, b, window);
        FUZZ_CHECK(s < n && lengths[s] != 0);
        const unsigned L = lengths[s];
        FUZZ_CHECK(static_cast<std::uint32_t>(window >> (16 - L)) == (code[s] >> (16 - L)));
    }
}

void check_stream(const Bytes& body) {
    kelvo::test::MemoryOperation m;
    m.files.put("stream.kel", body);
    engine::Context& ctx = *m.ctx;
    engine::VolumeStream& archive = ctx.archive;
    engine::VolumeFiles& volumes = archive.volumes;
    engine::DecoderTables& tables = ctx.decompressor.tables;
    engine::BitReader& reader = ctx.decompressor.reader;
    ctx.error = {};
    volumes.input_handle = engine::buffer_open(archive.buffer, m.platform, "stream.kel", kelvo::platform::OF_READ);
    FUZZ_CHECK(volumes.input_handle != engine::HFILE_ERROR);
    volumes.packed_count = static_cast<std::uint32_t>(body.size());
    volumes.volume_size = 0xFFFFFFFFu;
    volumes.volume_mark = 0xFFFFFFFFu;  // never met: a single volume
    engine::reset_symbol_decoder(tables, reader, archive);
    for (int i = 0; i < 8192 && !engine::failed(ctx.error); ++i) {
        const std::uint16_t symbol = engine::decode_symbol(tables, reader, archive);
        if (engine::failed(ctx.error)) break;
        FUZZ_CHECK(symbol < 510);
        if (symbol >= 256) FUZZ_CHECK(engine::decode_distance(tables, reader, archive) < 4096);
    }
    if (engine::failed(ctx.error)) FUZZ_CHECK(ctx.error.error_code == engine::RESULT_DAMAGED_FILE);
    kelvo::platform::_lclose(m.platform, volumes.input_handle);
    FUZZ_CHECK(m.files.open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const std::uint8_t mode = static_cast<std::uint8_t>(in.byte() % layout::MODE_COUNT);
    const Bytes body = in.rest();
    switch (mode) {
        case layout::SYMBOL_TABLE: check_built_table(body, 510, 12); break;
        case layout::LENGTH_CODE_TABLE: check_built_table(body, 19, 8); break;
        case layout::DISTANCE_TABLE: check_built_table(body, 13, 8); break;
        default: check_stream(body); break;
    }
    return 0;
}
