// A context set up for the compressor as the pack driver sets it up, on memory files.
//
// The source is opened on a memory file, the archive path is split into the names of its
// volumes, volume 0 is created through the file buffer,
// and the counters start where the driver starts them (packed and plain counts 0, volume mark
// -41, the default volume size, CRC 0xFFFFFFFF), so that the bytes of the output file are the
// packed stream alone (no header is written here).  The token observer records every token the
// compression loop hands to the block encoder.  After the loop the match finder's memory is
// released and the files are closed, flushing the output only when nothing failed, as the
// driver does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "compress/compression_loop.h"
#include "compress/match_finder.h"
#include "container/crc32.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "platform/memory_file_backend.h"
#include "token_stream.h"

namespace kelvo::test {

inline constexpr const char* SOURCE_PATH = "plain.dat";
inline constexpr const char* ARCHIVE_PATH = "packed.kv";
inline constexpr const char* SECOND_VOLUME_PATH = "packed.001";
inline constexpr std::uint32_t DRIVER_VOLUME_MARK = 0xFFFFFFD7u;  // -41
using engine::DEFAULT_VOLUME_SIZE;

// What one run of the compression loop left behind.
struct PackOutcome {
    std::int16_t error_code = 0;  // 0 when no failure was recorded
    std::vector<std::uint8_t> stream;
    std::vector<Token> tokens;
    std::uint32_t plain_count = 0;
    std::uint32_t packed_count = 0;
    unsigned blocks_held = 0;   // after finder_free
    unsigned open_handles = 0;  // after the closes
};

class PackingContext {
public:
    PackingContext() {
        platform.files = &files;
        ctx = std::make_unique<engine::Context>(platform);
        engine::build_crc_lookup_table(ctx->crc);
        recorder.attach(ctx->compressor);
    }
    PackingContext(const PackingContext&) = delete;
    PackingContext& operator=(const PackingContext&) = delete;

    void put_source(const std::vector<std::uint8_t>& data) { files.put(SOURCE_PATH, data); }

    // Opens the source and creates the output, and sets the driver's starting values.
    void open_files(std::uint32_t volume_size = DEFAULT_VOLUME_SIZE) {
        ctx->error = {};
        ctx->plain.source_handle =
            platform::_lopen(platform, SOURCE_PATH, platform::OF_READ | platform::OF_SHARE_DENY_WRITE);
        open_output(volume_size);
    }

    // Creates the output only (for tests that drive the block encoder directly).
    void open_output(std::uint32_t volume_size = DEFAULT_VOLUME_SIZE) {
        engine::VolumeFiles& v = volumes();
        engine::split_archive_path(v, ARCHIVE_PATH);
        v.volume_index = 0;
        v.output_handle = engine::buffer_create(ctx->archive.buffer, platform, engine::volume_file_name(v, 0), 0);
        v.packed_count = 0;
        ctx->plain.plain_count = 0;
        v.volume_mark = DRIVER_VOLUME_MARK;
        v.volume_size = volume_size;
        ctx->plain.crc_value = 0xFFFFFFFFu;
    }

    // Flushes the output unless a failure was recorded, and closes every file.
    void close_files() {
        engine::VolumeFiles& v = volumes();
        engine::PlainStream& plain = ctx->plain;
        if (!failed() && v.output_handle != platform::HFILE_ERROR)
            engine::buffer_flush(ctx->archive.buffer, platform, ctx->error, v.output_handle);
        if (plain.source_handle != platform::HFILE_ERROR) platform::_lclose(platform, plain.source_handle);
        if (v.output_handle != platform::HFILE_ERROR) platform::_lclose(platform, v.output_handle);
        plain.source_handle = platform::HFILE_ERROR;
        v.output_handle = platform::HFILE_ERROR;
    }

    // compress_stream on the files opened, then what the driver does after it.
    PackOutcome run() {
        recorder.tokens.clear();
        engine::compress_stream(ctx->compressor, ctx->plain, ctx->archive, platform.memory);
        engine::finder_free(ctx->compressor.finder, platform.memory);
        PackOutcome out;
        out.error_code = failed() ? ctx->error.error_code : 0;
        close_files();
        if (out.error_code == 0 && failed()) out.error_code = ctx->error.error_code;
        out.stream = files.contents(ARCHIVE_PATH);
        out.tokens = recorder.tokens;
        out.plain_count = ctx->plain.plain_count;
        out.packed_count = volumes().packed_count;
        out.blocks_held = platform.memory.blocks_held();
        out.open_handles = files.open_handles();
        return out;
    }

    // The parts of the context the compressor works on.
    engine::ErrorState& error() { return ctx->error; }
    engine::PlainStream& plain() { return ctx->plain; }
    engine::VolumeStream& archive() { return ctx->archive; }
    engine::VolumeFiles& volumes() { return ctx->archive.volumes; }
    engine::Compressor& compressor() { return ctx->compressor; }
    engine::HuffmanBuilder& huffman() { return ctx->compressor.huffman; }
    engine::BitWriter& writer() { return ctx->compressor.writer; }
    engine::BlockEncoder& encoder() { return ctx->compressor.encoder; }
    engine::MatchFinder& finder() { return ctx->compressor.finder; }
    bool failed() const { return engine::failed(ctx->error); }

    platform::MemoryFileBackend files;
    platform::Platform platform;
    std::unique_ptr<engine::Context> ctx;
    TokenRecorder recorder;
};

// Packs `data` on a fresh context.
inline PackOutcome compress_bytes(const std::vector<std::uint8_t>& data) {
    PackingContext pc;
    pc.put_source(data);
    pc.open_files();
    return pc.run();
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace kelvo::test
