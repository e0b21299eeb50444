// The state of one operation, composed of the records of the components it drives.
//
// Each component declares its record beside its routines (the file buffer in
// container/file_buffer.h, the match finder in compress/match_finder.h, the decoder's tables in
// decompress/decoder_tables.h, ...), with its fields at the widths the format depends on
// (16-bit counters wrap where the stream relies on it; every 32-bit count is modulo 2^32), and
// its routines take only the records they work on.  This is the one place that knows them all:
// the pack and unpack drivers hand each routine its part.  The C interface runs on one
// process-wide context, one operation at a time; the C++ interface gives each call a context of
// its own, so that a host can pack many files on many threads at once.
//
// The error record is the operation's: the two streams (the plain data's and the archive's)
// point at it, so that the routines working on them record their failures there; see
// format/result_codes.h for the convention.
#pragma once

#include <cstdint>

#include "compress/compression_loop.h"
#include "container/archive_header.h"
#include "container/crc32.h"
#include "container/plain_stream.h"
#include "container/volume_files.h"
#include "decompress/expansion_loop.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"
#include "platform/platform.h"

namespace kelvo::engine {

inline constexpr unsigned CHUNK_BUFFER_SIZE = EXPANSION_BUFFER_SIZE;
static_assert(CHUNK_BUFFER_SIZE >= HEADER_SIZE, "packing writes the header placeholder from the chunk buffer");

// What the drivers keep beside the components' records.
struct OperationState {
    // Unpacking: the password taken out of the header by the password check.
    char stored_password[STORED_PASSWORD_SIZE] = {};
    // Unpacking: the flat buffer the plain data is expanded into, chunk after chunk, with the
    // window's last 4096 bytes in front of each (see decompress/expansion_loop.h); packing: its
    // first 40 bytes are the header placeholder.  Left uninitialised: begin_expansion clears the
    // history, the pack driver the placeholder, and a pack never touches the rest of its pages.
    std::uint8_t chunk_buffer[CHUNK_BUFFER_SIZE];
    // Unpacking a large archive: where the file buffer reads the volumes, FILE_READ_SIZE bytes
    // per system call.  Left uninitialised too: only the bytes a refill delivers are ever read,
    // and an operation that does not use it never touches its pages.
    std::uint8_t volume_reads[FILE_READ_SIZE];
};

struct Context {
    platform::Platform* platform = nullptr;
    ErrorState error;
    OperationState op;
    CrcTable crc;
    PlainStream plain;      // the source while packing, the target while unpacking
    VolumeStream archive;   // the archive's volume files and the file buffer they pass through
    Compressor compressor;
    Decompressor decompressor;

    // The large arrays of op and decompressor stay uninitialised on purpose (see above).
    // cppcheck-suppress uninitMemberVar
    explicit Context(platform::Platform& p) : platform(&p) {
        plain.platform = &p;
        plain.error = &error;
        archive.platform = &p;
        archive.error = &error;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

}  // namespace kelvo::engine
