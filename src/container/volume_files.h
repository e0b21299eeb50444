// Volume files: their names, and the switches from one volume to the next.
//
// Volume 0 is the archive path itself; volume n (1 to 999) is the archive path without its
// extension, followed by a dot and three digits.  The bit writer calls `next_output_volume`
// when the current volume is full; the bit reader calls `next_input_volume` when the current
// volume is used up, which asks the user for the next disk while the file cannot be opened.
#pragma once

#include <cstdint>

#include "container/archive_header.h"
#include "container/file_buffer.h"
#include "format/result_codes.h"
#include "platform/platform.h"

namespace kelvo::engine {

inline constexpr unsigned PATH_BUFFER_SIZE = platform::PATH_LIMIT + 1;
// A volume name is the base path and a four-character extension.
inline constexpr unsigned VOLUME_NAME_BUFFER_SIZE = PATH_BUFFER_SIZE + 8;

// The volume files of the archive in progress, and the packed-byte accounting that decides when
// one ends (the bit writer and the bit reader count and test it for every byte).
struct VolumeFiles {
    // Packing: packed bytes written so far; unpacking: packed bytes still to be read.
    std::uint32_t packed_count = 0;
    std::uint32_t volume_size = 0;
    // Packing: the value packed_count had before the last byte of the previous volume was
    // counted (-41 for volume 0); unpacking: the value at which the current volume is used up.
    std::uint32_t volume_mark = 0;
    std::int16_t volume_index = 0;  // the volume file now open, 0 for the archive path itself
    // The archive path without its extension, the extension with its dot, and the name of the
    // volume built last; held whole up to the platform's path limit.
    char base_path[PATH_BUFFER_SIZE] = {};
    char saved_extension[PATH_BUFFER_SIZE] = {};
    char volume_name[VOLUME_NAME_BUFFER_SIZE] = {};
    HFILE output_handle = HFILE_ERROR;  // packing: the volume being written
    HFILE input_handle = HFILE_ERROR;   // unpacking: the volume being read
    // Owner and caption of the prompts for the next volume (unpacking).
    void* prompt_window = nullptr;
    const char* prompt_caption = nullptr;
};

// The packed stream's way through the archive: the volume files, the one file buffer every
// packed byte passes, the platform they live on and the operation's error record.  The bit
// writer and the bit reader work on it.
struct VolumeStream {
    FileBuffer buffer;
    // Between the buffer's position and the counts, so that the per-byte work stays within one
    // cache line.
    platform::Platform* platform = nullptr;
    ErrorState* error = nullptr;
    VolumeFiles volumes;
};

inline constexpr std::int16_t LAST_VOLUME_NUMBER = 999;

// The volume size the pack operation uses when its caller passes -1; the header records the -1.
inline constexpr std::uint32_t DEFAULT_VOLUME_SIZE = 2000000000u;  // 0x77359400
inline constexpr std::uint32_t STORED_DEFAULT_VOLUME_SIZE = 0xFFFFFFFFu;

// The volume size the unpack operation counts with for a header's stored volume size.  An
// archive packed with -1 was split into volumes of DEFAULT_VOLUME_SIZE while its header records
// -1; counting with the size it was written with lets a stream of two gigabytes or more reach
// its second volume.  For every shorter stream both give the same reading: no switch at all.
constexpr std::uint32_t volume_size_for_reading(std::uint32_t stored) {
    return stored == STORED_DEFAULT_VOLUME_SIZE ? DEFAULT_VOLUME_SIZE : stored;
}

// The number of volume files the unpack operation reads for a header's packed size and stored
// volume size: every full volume is followed by the next, even when that one stays empty; a
// volume size of 40 bytes or less never meets its mark; never more than volumes 0 to 999.
// Counted in 64 bits: a packed size near 4 GiB plus the header does not fit 32.
constexpr std::uint64_t volume_count_for_reading(std::uint32_t packed_size, std::uint32_t stored_volume_size) {
    const std::uint64_t size = volume_size_for_reading(stored_volume_size);
    if (size <= HEADER_SIZE) return 1;
    const std::uint64_t count = (static_cast<std::uint64_t>(packed_size) + HEADER_SIZE) / size + 1;
    return count < LAST_VOLUME_NUMBER + 1u ? count : LAST_VOLUME_NUMBER + 1u;
}

// Sets base_path and saved_extension from the archive path.  Returns false, touching nothing
// else, when the path is longer than the platform's path limit.
bool split_archive_path(VolumeFiles& volumes, const char* archive_path);

// Builds the name of volume n in volume_name and returns it.
const char* volume_file_name(VolumeFiles& volumes, std::int16_t n);

// Flushes and closes the current output volume and creates the next; records -4, -10 or -2.
// A volume beyond 999, or one whose name is the archive path itself, is never created (-2):
// it would empty a volume written before.  The closed handle is never left in output_handle.
void next_output_volume(VolumeStream& archive);

// Closes the current input volume and opens the next, prompting while it cannot be opened;
// records -10, or -13 when the user cancels.  A volume that no archive can have (beyond 999,
// or named like the archive path) is never opened: -11, the archive ends before its packed
// size.  Afterwards input_handle is the new volume, or HFILE_ERROR after any failure.
void next_input_volume(VolumeStream& archive);

}  // namespace kelvo::engine
