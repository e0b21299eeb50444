// Fuzz target: the expansion loop against a plain decoder, on arbitrary packed streams split
// into volumes of an arbitrary size.
//
// The expansion takes a fast path through the file buffer wherever it can and the plain
// routines near a refill, a volume switch or the end of the stream; whatever the bits, it must
// do exactly what decoding symbol by symbol does.  The reference here decodes with the plain
// decode_symbol and decode_distance alone, copying matches byte by byte from the whole plain
// data it keeps (zeros before the first byte), and both must give the same bytes in every chunk
// completed, the same result code, and leave the same counts behind (packed bytes still unread,
// volumes opened).  The chunks are of one size the input chooses: 4096 bytes, the largest, or
// sizes of their own, so that matches reach back across chunks of every length.
#include <cstring>
#include <memory>

#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "decompress/decoder_tables.h"
#include "decompress/expansion_loop.h"
#include "format/stream_constants.h"
#include "fuzz_support.h"
#include "input_formats.h"
#include "support/operation_fixture.h"

namespace {

namespace engine = kelvo::engine;
using kelvo::fuzz::Bytes;
namespace layout = kelvo::fuzz::expansion_input;

struct Outcome {
    std::vector<Bytes> chunks;  // the chunks completed before a failure (or all of them)
    std::int16_t code = 0;      // the recorded failure, 0 for none
    std::uint32_t packed_left = 0;
    std::int16_t volume_index = 0;
};

std::string volume_path(int n) {
    if (n == 0) return "x.kel";
    char name[16];
    std::snprintf(name, sizeof name, "x.%03d", n);
    return name;
}

// The reference: expand_chunk's steps with the plain symbol and distance decoding, on the whole
// plain data.
struct PlainExpansion {
    Bytes plain;
    unsigned copy_remaining = 0;
    std::size_t copy_distance = 0;

    std::uint8_t back(std::size_t distance) const { return plain.size() >= distance ? plain[plain.size() - distance] : 0; }

    void chunk(engine::Context& ctx, unsigned n) {
        engine::DecoderTables& tables = ctx.decompressor.tables;
        engine::BitReader& reader = ctx.decompressor.reader;
        engine::VolumeStream& archive = ctx.archive;
        const std::size_t end = plain.size() + n;
        for (;;) {
            while (copy_remaining > 0) {
                plain.push_back(back(copy_distance));
                --copy_remaining;
                if (plain.size() == end) return;
            }
            const std::uint16_t s = engine::decode_symbol(tables, reader, archive);
            if (engine::failed(ctx.error)) return;
            if (s <= 255) {
                plain.push_back(static_cast<std::uint8_t>(s));
                if (plain.size() == end) return;
                continue;
            }
            copy_remaining = s - 253u;
            copy_distance = engine::decode_distance(tables, reader, archive) + 1u;
            if (engine::failed(ctx.error)) return;
        }
    }
};

Outcome run(const Bytes& stream, std::uint32_t plain_size, std::uint32_t volume_size, unsigned chunk_size, bool fast) {
    kelvo::test::MemoryOperation m;
    // Volume 0 begins with 40 header bytes, read directly, as the unpack does.
    const std::size_t first = volume_size == 0xFFFFFFFFu ? stream.size() : volume_size - 40;
    Bytes v0(40, 0);
    v0.insert(v0.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(std::min(first, stream.size())));
    m.files.put(volume_path(0), v0);
    int n = 1;
    for (std::size_t at = first; at < stream.size(); at += volume_size, ++n) {
        const std::size_t end = std::min<std::size_t>(stream.size(), at + volume_size);
        m.files.put(volume_path(n), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    m.files.put(volume_path(n), Bytes{});  // the empty volume after a stream ending on a volume's end

    engine::Context& ctx = *m.ctx;
    engine::VolumeFiles& op = ctx.archive.volumes;
    std::uint8_t* const chunk_buffer = ctx.op.chunk_buffer;
    ctx.error = {};
    FUZZ_CHECK(engine::split_archive_path(op, "x.kel"));
    op.volume_index = 0;
    op.input_handle = engine::buffer_open(ctx.archive.buffer, m.platform, engine::volume_file_name(op, 0), 0x0010);
    std::uint8_t header[40];
    FUZZ_CHECK(kelvo::platform::_lread(m.platform, op.input_handle, header, 40) == 40);
    op.packed_count = static_cast<std::uint32_t>(stream.size());
    op.volume_size = volume_size;
    op.volume_mark = op.packed_count - volume_size + 40;

    Outcome out;
    PlainExpansion plain;
    engine::begin_expansion(ctx.decompressor, ctx.archive, chunk_buffer);
    for (std::uint32_t left = plain_size; left != 0 && !engine::failed(ctx.error);) {
        const unsigned n = left > chunk_size ? chunk_size : left;
        if (fast) {
            engine::expand_chunk(ctx.decompressor, ctx.archive, n, chunk_buffer);
            const std::uint8_t* chunk = engine::chunk_of(chunk_buffer);
            if (!engine::failed(ctx.error)) out.chunks.emplace_back(chunk, chunk + n);
        } else {
            plain.chunk(ctx, n);
            if (!engine::failed(ctx.error)) out.chunks.emplace_back(plain.plain.end() - n, plain.plain.end());
        }
        left -= n;
    }
    out.code = engine::failed(ctx.error) ? ctx.error.error_code : 0;
    out.packed_left = op.packed_count;
    out.volume_index = op.volume_index;
    kelvo::platform::_lclose(m.platform, op.input_handle);
    FUZZ_CHECK(m.files.open_handles() == 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::fuzz::InputReader in(data, size);
    const std::uint16_t selector = in.u16();
    const std::uint32_t size_field = in.u16() | static_cast<std::uint32_t>(in.byte()) << 16;
    const std::uint32_t asked = size_field % layout::PLAIN_LIMIT;
    const unsigned chunk_size = layout::chunk_size(size_field);
    const Bytes stream = in.rest();
    const std::uint32_t plain_size = std::min<std::uint32_t>(asked, static_cast<std::uint32_t>(stream.size()) * layout::EXPANSION_LIMIT + 4096);
    std::uint32_t volume_size = selector == layout::SINGLE_VOLUME ? 0xFFFFFFFFu : 41u + selector;
    // Room for the volumes' three-digit numbers.
    if (volume_size != 0xFFFFFFFFu && stream.size() / volume_size > 990) volume_size = static_cast<std::uint32_t>(stream.size() / 990 + 41);

    const Outcome fast = run(stream, plain_size, volume_size, chunk_size, true);
    const Outcome plain = run(stream, plain_size, volume_size, chunk_size, false);
    FUZZ_CHECK(fast.code == plain.code);
    FUZZ_CHECK(fast.chunks == plain.chunks);
    FUZZ_CHECK(fast.packed_left == plain.packed_left);
    FUZZ_CHECK(fast.volume_index == plain.volume_index);
    FUZZ_CHECK(fast.code == 0 || fast.code == engine::RESULT_DAMAGED_FILE || fast.code == engine::RESULT_FILE_TOO_SHORT);
    return 0;
}
