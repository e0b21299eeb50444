// The unpack operation: an archive of one or more volume files back into one file.
//
// Volume 0 is opened and its header read and checked (magic, checksum, password) before the
// target exists, so that a wrong password or a damaged header leaves an existing file of the
// target's name untouched.  The plain data is then expanded in chunks of 4096 bytes (the last
// shorter) into the chunk buffer, which is also the expansion's window, and each chunk is
// written to the target while the CRC follows it; the bit reader moves from volume to volume on
// its own, asking for the next disk when it must.  The CRC is compared last.  A null archive or
// target path is a file that cannot be opened or created (-1, -2).
#include "api/operations.h"
#include "container/archive_header.h"
#include "container/crc32.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "decompress/expansion_loop.h"
#include "platform/windows1250.h"

namespace kelvo::engine {
namespace {

constexpr auto kDefaultCaption = platform::cp1250(u8"Dekompresja");

void close_quietly(Context& ctx, HFILE handle) { platform::_lclose(*ctx.platform, handle); }

// The further volumes the header names, noted with the file backend before the target is
// created, so that a target that is one of them fails to be created rather than emptying it
// (volume 0 is open then, which guards it already).  Forgotten when the operation ends.
class LaterVolumes {
public:
    LaterVolumes(Context& ctx, const ArchiveHeaderFields& fields) : files_(*ctx.platform->files) {
        const std::uint64_t count = volume_count_for_reading(fields.packed_size, fields.volume_size);
        for (std::uint64_t n = 1; n < count; ++n) files_.note_later_input(volume_file_name(ctx, static_cast<std::int16_t>(n)));
        volume_file_name(ctx, 0);  // volume_name names the open volume again
    }
    ~LaterVolumes() { files_.forget_later_inputs(); }
    LaterVolumes(const LaterVolumes&) = delete;
    LaterVolumes& operator=(const LaterVolumes&) = delete;

private:
    platform::FileBackend& files_;
};

}  // namespace

std::int16_t unpack_operation(Context& ctx, const char* archive, const char* target, const char* password,
                              const char* caption, void* owner) {
    OperationState& op = ctx.op;
    op.error_flag = 0;
    build_crc_lookup_table(ctx);
    op.prompt_window = owner;
    op.prompt_caption = (caption != nullptr && caption[0] != 0) ? caption : kDefaultCaption.c_str();
    if (!split_archive_path(ctx, archive)) return RESULT_SOURCE_OPEN;
    op.volume_index = 0;

    op.input_handle = buffer_open(ctx, volume_file_name(ctx, 0), platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
    if (op.input_handle == HFILE_ERROR) return RESULT_SOURCE_OPEN;

    ArchiveHeader header;
    if (platform::_lread(*ctx.platform, op.input_handle, header.bytes, HEADER_SIZE) !=
        static_cast<std::int32_t>(HEADER_SIZE)) {
        close_quietly(ctx, op.input_handle);
        return RESULT_READ_ERROR;
    }
    if (std::int16_t code = check_archive_header(ctx, header, password); code != 0) {
        close_quietly(ctx, op.input_handle);
        return code;
    }
    const ArchiveHeaderFields fields = read_archive_header_fields(header);
    op.plain_count = fields.plain_size;
    op.packed_count = fields.packed_size;
    op.volume_size = volume_size_for_reading(fields.volume_size);
    op.volume_mark = op.packed_count - op.volume_size + HEADER_SIZE;

    LaterVolumes later_volumes(ctx, fields);
    // A missing target path names no file that can be created.
    op.output_handle = target == nullptr ? HFILE_ERROR : platform::_lcreat(*ctx.platform, target, 0);
    if (op.output_handle == HFILE_ERROR) {
        close_quietly(ctx, op.input_handle);
        return RESULT_TARGET_CREATE;
    }

    op.crc_value = 0xFFFFFFFFu;
    begin_expansion(ctx);
    if (failed(ctx)) {
        close_quietly(ctx, op.input_handle);
        close_quietly(ctx, op.output_handle);
        return op.error_code;
    }

    while (op.plain_count != 0) {
        const unsigned n = op.plain_count > CHUNK_BUFFER_SIZE ? CHUNK_BUFFER_SIZE : op.plain_count;
        expand_chunk(ctx, n, op.chunk_buffer);
        if (!failed(ctx)) write_block_with_crc(ctx, op.chunk_buffer, op.output_handle, static_cast<std::uint16_t>(n));
        if (failed(ctx)) {
            close_quietly(ctx, op.input_handle);
            close_quietly(ctx, op.output_handle);
            return op.error_code;
        }
        op.plain_count -= n;
    }

    if (platform::_lclose(*ctx.platform, op.output_handle) != 0) {
        close_quietly(ctx, op.input_handle);
        return RESULT_CLOSE_ERROR;
    }
    if (platform::_lclose(*ctx.platform, op.input_handle) != 0) return RESULT_CLOSE_ERROR;

    if (~op.crc_value != fields.crc) return RESULT_CRC_ERROR;
    return static_cast<std::int16_t>(op.volume_index + 1);
}

}  // namespace kelvo::engine
