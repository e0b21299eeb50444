// The unpack operation: an archive of one or more volume files back into one file.
//
// Volume 0 is opened and its header read and checked (magic, checksum, password) before the
// target exists, so that a wrong password or a damaged header leaves an existing file of the
// target's name untouched.  The plain data is then expanded in chunks of up to 64 KiB (the
// last shorter) into the chunk buffer, which keeps the expansion's window in front of each, and
// each chunk is written to the target in one block while the CRC follows it; the bit reader
// moves from volume to volume on its own, asking for the next disk when it must.  The CRC is
// compared last.  A header whose plain size the packed size could not hold, and a stream that
// runs out before the plain data is complete, are damaged (-6).  A null archive or
// target path is a file that cannot be opened or created (-1, -2).
#include "api/operations.h"
#include "container/archive_header.h"
#include "container/crc32.h"
#include "container/file_buffer.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"
#include "decompress/expansion_loop.h"
#include "format/stream_constants.h"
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
        VolumeFiles& volumes = ctx.archive.volumes;
        for (std::uint64_t n = 1; n < count; ++n)
            files_.note_later_input(volume_file_name(volumes, static_cast<std::int16_t>(n)));
        volume_file_name(volumes, 0);  // volume_name names the open volume again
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
    platform::Platform& p = *ctx.platform;
    OperationState& op = ctx.op;
    PlainStream& plain = ctx.plain;
    VolumeFiles& volumes = ctx.archive.volumes;
    ctx.error.error_flag = 0;
    build_crc_lookup_table(ctx.crc);
    volumes.prompt_window = owner;
    volumes.prompt_caption = (caption != nullptr && caption[0] != 0) ? caption : kDefaultCaption.c_str();
    if (!split_archive_path(volumes, archive)) return RESULT_SOURCE_OPEN;
    volumes.volume_index = 0;

    buffer_read_into(ctx.archive.buffer, ctx.archive.buffer.data, FILE_BUFFER_SIZE);
    volumes.input_handle = buffer_open(ctx.archive.buffer, p, volume_file_name(volumes, 0),
                                       platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
    if (volumes.input_handle == HFILE_ERROR) return RESULT_SOURCE_OPEN;

    ArchiveHeader header;
    if (platform::_lread(p, volumes.input_handle, header.bytes, HEADER_SIZE) !=
        static_cast<std::int32_t>(HEADER_SIZE)) {
        close_quietly(ctx, volumes.input_handle);
        return RESULT_READ_ERROR;
    }
    if (std::int16_t code = check_archive_header(header, password, op.stored_password); code != 0) {
        close_quietly(ctx, volumes.input_handle);
        return code;
    }
    const ArchiveHeaderFields fields = read_archive_header_fields(header);
    // More plain data than the packed stream could give, however it were coded: damaged, and no
    // target is made for it.
    if (!plain_size_fits(fields.packed_size, fields.plain_size)) {
        close_quietly(ctx, volumes.input_handle);
        return RESULT_DAMAGED_FILE;
    }
    plain.plain_count = fields.plain_size;
    volumes.packed_count = fields.packed_size;
    volumes.volume_size = volume_size_for_reading(fields.volume_size);
    volumes.volume_mark = volumes.packed_count - volumes.volume_size + HEADER_SIZE;
    // A large archive is read 256 KiB per system call, into the operation's own area; a small
    // one through the file buffer's own 8192 bytes (see container/file_buffer.h), as volume 0's
    // header was.
    if (fields.packed_size >= FILE_READ_THRESHOLD) buffer_read_into(ctx.archive.buffer, op.volume_reads, FILE_READ_SIZE);

    LaterVolumes later_volumes(ctx, fields);
    // A missing target path names no file that can be created.
    plain.target_handle = target == nullptr ? HFILE_ERROR : platform::_lcreat(p, target, 0);
    if (plain.target_handle == HFILE_ERROR) {
        close_quietly(ctx, volumes.input_handle);
        return RESULT_TARGET_CREATE;
    }

    plain.crc_value = 0xFFFFFFFFu;
    begin_expansion(ctx.decompressor, ctx.archive, op.chunk_buffer);
    if (failed(ctx.error)) {
        close_quietly(ctx, volumes.input_handle);
        close_quietly(ctx, plain.target_handle);
        return ctx.error.error_code;
    }

    while (plain.plain_count != 0) {
        const unsigned n = plain.plain_count > EXPANSION_CHUNK_LIMIT ? EXPANSION_CHUNK_LIMIT : plain.plain_count;
        expand_chunk(ctx.decompressor, ctx.archive, n, op.chunk_buffer);
        if (!failed(ctx.error)) write_block_with_crc(plain, chunk_of(op.chunk_buffer), plain.target_handle, n);
        if (failed(ctx.error)) {
            close_quietly(ctx, volumes.input_handle);
            close_quietly(ctx, plain.target_handle);
            return ctx.error.error_code;
        }
        plain.plain_count -= n;
    }

    if (platform::_lclose(p, plain.target_handle) != 0) {
        close_quietly(ctx, volumes.input_handle);
        return RESULT_CLOSE_ERROR;
    }
    if (platform::_lclose(p, volumes.input_handle) != 0) return RESULT_CLOSE_ERROR;

    if (~plain.crc_value != fields.crc) return RESULT_CRC_ERROR;
    return static_cast<std::int16_t>(volumes.volume_index + 1);
}

}  // namespace kelvo::engine
