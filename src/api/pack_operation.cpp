// The pack operation: one source file into an archive of one or more volume files.
//
// Volume 0 is created with a 40-byte placeholder; the exact encoder's compression loop (or, for
// a compression level, the chunked driver) then writes the whole packed stream through the
// file buffer, moving on to further volumes as each fills; at the end every file is closed,
// volume 0 is reopened and the real header is written over the placeholder, once the sizes and
// the CRC are known.  Files written before a failure stay on disk, volume 0 with its
// placeholder.
//
// Arguments that could only produce an archive its own unpack cannot read are refused before
// any file is touched: a volume size of 40 bytes or less (other than -1, the default), a
// password with a character that would scramble to a zero byte, and an archive path longer than
// the platform's limit.  A null source or archive path is a file that cannot be opened or
// created (-1, -2).
#include <cstring>

#include "api/operations.h"
#include "compress/best_compression.h"
#include "compress/chunked_compression.h"
#include "compress/compression_loop.h"
#include "compress/match_finder.h"
#include "container/archive_header.h"
#include "container/crc32.h"
#include "container/file_buffer.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"

namespace kelvo::engine {
namespace {

inline constexpr std::uint32_t SMALLEST_VOLUME_SIZE = HEADER_SIZE + 1;

void close_quietly(Context& ctx, HFILE handle) { platform::_lclose(*ctx.platform, handle); }

}  // namespace

std::int16_t pack_operation(Context& ctx, const char* source, const char* archive, std::int32_t volume_size,
                            const char* password, const PackEncoding& encoding) {
    platform::Platform& p = *ctx.platform;
    OperationState& op = ctx.op;
    PlainStream& plain = ctx.plain;
    VolumeFiles& volumes = ctx.archive.volumes;
    const std::uint32_t size_argument = static_cast<std::uint32_t>(volume_size);
    if (volume_size != -1 && size_argument < SMALLEST_VOLUME_SIZE) return RESULT_OTHER_ERROR;
    if (password != nullptr && !password_is_storable(password)) return RESULT_OTHER_ERROR;
    if (!is_known_level(encoding.level)) return RESULT_OTHER_ERROR;

    ctx.error.error_flag = 0;
    build_crc_lookup_table(ctx.crc);
    if (!split_archive_path(volumes, archive)) return RESULT_TARGET_CREATE;
    volumes.volume_size = volume_size == -1 ? DEFAULT_VOLUME_SIZE : size_argument;
    volumes.volume_index = 0;

    plain.source_handle = source == nullptr
                              ? HFILE_ERROR
                              : platform::_lopen(p, source, platform::OF_READ | platform::OF_SHARE_DENY_WRITE);
    if (plain.source_handle == HFILE_ERROR) return RESULT_SOURCE_OPEN;

    volumes.output_handle = buffer_create(ctx.archive.buffer, p, volume_file_name(volumes, 0), 0);
    if (volumes.output_handle == HFILE_ERROR) {
        close_quietly(ctx, plain.source_handle);
        return RESULT_TARGET_CREATE;
    }

    // The placeholder is overwritten by the header at the end; it is zeroed so that an archive
    // left behind by a failure never carries bytes of an earlier operation.
    std::memset(op.chunk_buffer, 0, HEADER_SIZE);
    if (platform::_lwrite(p, volumes.output_handle, op.chunk_buffer, HEADER_SIZE) !=
        static_cast<std::int32_t>(HEADER_SIZE)) {
        close_quietly(ctx, plain.source_handle);
        close_quietly(ctx, volumes.output_handle);
        return RESULT_WRITE_ERROR;
    }

    volumes.packed_count = 0;
    plain.plain_count = 0;
    volumes.volume_mark = static_cast<std::uint32_t>(-41);
    plain.crc_value = 0xFFFFFFFFu;

    if (encoding.level == EXACT_LEVEL) {
        compress_stream(ctx.compressor, plain, ctx.archive, p.memory);
        finder_free(ctx.compressor.finder, p.memory);
    } else if (encoding.level == BEST_LEVEL) {
        BestCompression best;
        best.threads = encoding.threads;
        best.pool = encoding.pool;
        compress_best(best, ctx.compressor, plain, ctx.archive, p.memory);
    } else {
        ChunkedCompression chunked;
        chunked.encoder = &level_encoder(encoding.level);
        chunked.threads = encoding.threads;
        chunked.pool = encoding.pool;
        compress_in_chunks(chunked, ctx.compressor.writer, plain, ctx.archive, p.memory);
    }
    if (failed(ctx.error)) {
        close_quietly(ctx, plain.source_handle);
        close_quietly(ctx, volumes.output_handle);
        return ctx.error.error_code;
    }

    buffer_flush(ctx.archive.buffer, p, ctx.error, volumes.output_handle);
    if (failed(ctx.error)) {
        close_quietly(ctx, plain.source_handle);
        close_quietly(ctx, volumes.output_handle);
        return ctx.error.error_code;
    }

    const std::uint32_t final_crc = ~plain.crc_value;

    if (platform::_lclose(p, plain.source_handle) != 0) {
        close_quietly(ctx, volumes.output_handle);
        return RESULT_CLOSE_ERROR;
    }
    if (platform::_lclose(p, volumes.output_handle) != 0) return RESULT_CLOSE_ERROR;

    volumes.output_handle = platform::_lopen(p, volume_file_name(volumes, 0),
                                             platform::OF_READWRITE | platform::OF_SHARE_EXCLUSIVE);
    if (volumes.output_handle == HFILE_ERROR) return RESULT_TARGET_CREATE;

    const std::uint16_t volume_count = static_cast<std::uint16_t>(volumes.volume_index + 1);
    const ArchiveHeader header = build_archive_header(plain.plain_count, volumes.packed_count, size_argument,
                                                      final_crc, volume_count, password);
    if (platform::_lwrite(p, volumes.output_handle, header.bytes, HEADER_SIZE) !=
        static_cast<std::int32_t>(HEADER_SIZE)) {
        close_quietly(ctx, volumes.output_handle);
        return RESULT_WRITE_ERROR;
    }
    if (platform::_lclose(p, volumes.output_handle) != 0) return RESULT_CLOSE_ERROR;

    return static_cast<std::int16_t>(volumes.volume_index + 1);
}

}  // namespace kelvo::engine
