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
        engine::build_crc_lookup_table(*ctx);
        recorder.attach(*ctx);
    }
    PackingContext(const PackingContext&) = delete;
    PackingContext& operator=(const PackingContext&) = delete;

    void put_source(const std::vector<std::uint8_t>& data) { files.put(SOURCE_PATH, data); }

    // Opens the source and creates the output, and sets the driver's starting values.
    void open_files(std::uint32_t volume_size = DEFAULT_VOLUME_SIZE) {
        engine::OperationState& op = ctx->op;
        op.error_flag = 0;
        op.error_code = 0;
        op.source_handle = platform::_lopen(platform, SOURCE_PATH, platform::OF_READ | platform::OF_SHARE_DENY_WRITE);
        open_output(volume_size);
    }

    // Creates the output only (for tests that drive the block encoder directly).
    void open_output(std::uint32_t volume_size = DEFAULT_VOLUME_SIZE) {
        engine::OperationState& op = ctx->op;
        engine::split_archive_path(*ctx, ARCHIVE_PATH);
        op.volume_index = 0;
        op.output_handle = engine::buffer_create(*ctx, engine::volume_file_name(*ctx, 0), 0);
        op.packed_count = 0;
        op.plain_count = 0;
        op.volume_mark = DRIVER_VOLUME_MARK;
        op.volume_size = volume_size;
        op.crc_value = 0xFFFFFFFFu;
    }

    // Flushes the output unless a failure was recorded, and closes every file.
    void close_files() {
        engine::OperationState& op = ctx->op;
        if (!engine::failed(*ctx) && op.output_handle != platform::HFILE_ERROR)
            engine::buffer_flush(*ctx, op.output_handle);
        if (op.source_handle != platform::HFILE_ERROR) platform::_lclose(platform, op.source_handle);
        if (op.output_handle != platform::HFILE_ERROR) platform::_lclose(platform, op.output_handle);
        op.source_handle = platform::HFILE_ERROR;
        op.output_handle = platform::HFILE_ERROR;
    }

    // compress_stream on the files opened, then what the driver does after it.
    PackOutcome run() {
        recorder.tokens.clear();
        engine::compress_stream(*ctx);
        engine::finder_free(*ctx);
        PackOutcome out;
        out.error_code = engine::failed(*ctx) ? ctx->op.error_code : 0;
        close_files();
        if (out.error_code == 0 && engine::failed(*ctx)) out.error_code = ctx->op.error_code;
        out.stream = files.contents(ARCHIVE_PATH);
        out.tokens = recorder.tokens;
        out.plain_count = ctx->op.plain_count;
        out.packed_count = ctx->op.packed_count;
        out.blocks_held = platform.memory.blocks_held();
        out.open_handles = files.open_handles();
        return out;
    }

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
