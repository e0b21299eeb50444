// Puts a packed stream into volume files of the memory backend and sets up a context to read
// it as the unpack driver does, then expands it chunk by chunk as the driver does (in chunks
// of a size the test chooses: 4096 bytes unless it says otherwise).
//
// By default one volume holds the packed stream alone (the driver reads the header directly,
// before the bit reader starts), and the reading state is the driver's: input_handle from
// buffer_open, packed_count the packed size, volume_size 0xFFFFFFFF, so that volume_mark
// (packed size - volume size + 40, modulo 2^32) lies past the stream and no volume switch
// happens.  Given VolumesOf, it lays the stream out as the pack operation does for that volume
// size instead (volume 0 a 40-byte header and volume_size - 40 packed bytes, every later volume
// volume_size bytes, an empty last volume when the stream ends on a volume's end) and reads the
// header directly, so that the bit reader switches volumes as in an unpack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/context.h"
#include "container/file_buffer.h"
#include "container/volume_files.h"
#include "decompress/expansion_loop.h"
#include "platform/memory_file_backend.h"

namespace kelvo::testing {

inline constexpr const char* kVolumePath = "archive.kel";

struct ExpansionOutcome {
    std::int16_t code = 0;                // the recorded failure, 0 when none
    std::vector<std::uint8_t> plain;      // the chunks completed before any failure
    std::vector<unsigned> chunk_sizes;    // the n of every expand_chunk call
    std::vector<std::uint8_t> last_chunk; // on failure: the chunk's first n bytes of the failing call
};

// The layout of the pack operation for a volume size.
struct VolumesOf {
    std::uint32_t volume_size;
};

class MemoryVolumeStream {
public:
    // packed_count: the packed size the header announces; by default the stream's length.
    explicit MemoryVolumeStream(const std::vector<std::uint8_t>& stream,
                                std::optional<std::uint32_t> packed_count = std::nullopt)
        : ctx_(std::make_unique<engine::Context>(platform_)) {
        platform_.files = &files_;
        files_.put(kVolumePath, stream);
        engine::VolumeFiles& v = volumes();
        v.input_handle =
            engine::buffer_open(buffer(), platform_, kVolumePath, platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
        v.packed_count = packed_count.value_or(static_cast<std::uint32_t>(stream.size()));
        v.volume_size = 0xFFFFFFFFu;
        v.volume_mark = v.packed_count - v.volume_size + 40u;
    }

    // The stream in volumes of volume_size bytes (at least 41), named after kVolumePath.
    MemoryVolumeStream(const std::vector<std::uint8_t>& stream, VolumesOf volumes)
        : ctx_(std::make_unique<engine::Context>(platform_)) {
        platform_.files = &files_;
        const std::uint32_t volume_size = volumes.volume_size;
        engine::VolumeFiles& v = ctx_->archive.volumes;
        engine::split_archive_path(v, kVolumePath);
        std::vector<std::uint8_t> volume(40, 0);
        std::size_t taken = 0;
        std::int16_t index = 0;
        for (;;) {
            const std::size_t room = volume_size - volume.size();
            const std::size_t take = std::min(room, stream.size() - taken);
            volume.insert(volume.end(), stream.begin() + static_cast<std::ptrdiff_t>(taken),
                          stream.begin() + static_cast<std::ptrdiff_t>(taken + take));
            taken += take;
            files_.put(engine::volume_file_name(v, index), volume);
            volume_count_ = index + 1;
            if (take < room) break;  // this volume is not full: the last one
            volume.clear();
            ++index;
        }
        v.volume_index = 0;
        v.input_handle = engine::buffer_open(buffer(), platform_, engine::volume_file_name(v, 0),
                                             platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
        std::uint8_t header[40];
        platform::_lread(platform_, v.input_handle, header, sizeof header);
        v.packed_count = static_cast<std::uint32_t>(stream.size());
        v.volume_size = volume_size;
        v.volume_mark = v.packed_count - v.volume_size + 40u;
    }

    MemoryVolumeStream(const MemoryVolumeStream&) = delete;
    MemoryVolumeStream& operator=(const MemoryVolumeStream&) = delete;

    // The number of volume files written.
    int volume_count() const { return volume_count_; }

    engine::Context& ctx() { return *ctx_; }
    platform::MemoryFileBackend& files() { return files_; }
    // The records of the context the decoder works on.
    engine::ErrorState& error() { return ctx_->error; }
    engine::VolumeStream& archive() { return ctx_->archive; }
    engine::VolumeFiles& volumes() { return ctx_->archive.volumes; }
    engine::FileBuffer& buffer() { return ctx_->archive.buffer; }
    engine::Decompressor& decompressor() { return ctx_->decompressor; }
    engine::DecoderTables& tables() { return ctx_->decompressor.tables; }
    engine::BitReader& reader() { return ctx_->decompressor.reader; }
    std::uint8_t* chunk_buffer() { return ctx_->op.chunk_buffer; }

    // begin_expansion, then chunks of chunk_size bytes (the last shorter) until plain_size bytes
    // are produced or a failure is recorded.
    ExpansionOutcome expand(std::size_t plain_size, unsigned chunk_size = 4096) {
        ExpansionOutcome out;
        engine::begin_expansion(decompressor(), archive(), chunk_buffer());
        if (engine::failed(error())) {
            out.code = error().error_code;
            return out;
        }
        std::size_t left = plain_size;
        while (left > 0) {
            const unsigned n = left > chunk_size ? chunk_size : static_cast<unsigned>(left);
            out.chunk_sizes.push_back(n);
            engine::expand_chunk(decompressor(), archive(), n, chunk_buffer());
            const std::uint8_t* chunk = engine::chunk_of(chunk_buffer());
            if (engine::failed(error())) {
                out.code = error().error_code;
                out.last_chunk.assign(chunk, chunk + n);
                return out;
            }
            out.plain.insert(out.plain.end(), chunk, chunk + n);
            left -= n;
        }
        return out;
    }

private:
    platform::MemoryFileBackend files_;
    platform::Platform platform_;
    std::unique_ptr<engine::Context> ctx_;
    int volume_count_ = 1;
};

}  // namespace kelvo::testing
