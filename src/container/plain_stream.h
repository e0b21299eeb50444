// The plain data's file: the source while packing, the target while unpacking.  It bypasses the
// file buffer: it is read and written in blocks (up to 4352 bytes read, up to a whole chunk of
// the expansion written) that fold every byte into the CRC of the plain data.
//
// The record holds what the block routines work on: the plain data's counts and CRC, the
// handles the operation opened, the platform those live on and the operation's error record.
// A short or failed write of the target is a write error; only HFILE_ERROR fails a read.
#pragma once

#include <cstdint>

#include "format/result_codes.h"
#include "platform/platform.h"

namespace kelvo::engine {

using platform::HFILE;
using platform::HFILE_ERROR;

struct PlainStream {
    platform::Platform* platform = nullptr;
    ErrorState* error = nullptr;
    HFILE source_handle = HFILE_ERROR;  // packing: the file being packed
    HFILE target_handle = HFILE_ERROR;  // unpacking: the file being written
    // Packing: plain bytes read so far; unpacking: plain bytes still to be produced.
    std::uint32_t plain_count = 0;
    // The running CRC of the plain data (crc32.h): 0xFFFFFFFF before the first byte, complemented
    // after the last.
    std::uint32_t crc_value = 0;
};

// Reads up to `count` bytes of the source; adds them to plain_count and the CRC.  Returns the
// number read, 0 at the end of the file and after a failure (-3 recorded).
std::uint16_t read_block_with_crc(PlainStream& plain, std::uint8_t* destination, HFILE handle, std::uint16_t count);
// The same for a larger block (the compression levels read a chunk of 1 MiB at once).
std::uint32_t read_large_block_with_crc(PlainStream& plain, std::uint8_t* destination, HFILE handle,
                                        std::uint32_t count);

// Writes `count` bytes to the target and folds them into the CRC; a short or failed write
// records -4 and leaves the CRC unchanged.
void write_block_with_crc(PlainStream& plain, const std::uint8_t* source, HFILE handle, std::uint32_t count);

}  // namespace kelvo::engine
