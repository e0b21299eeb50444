// Puts a packed stream into a volume file of the memory backend and sets up a context to read
// it as the unpack driver does, then expands it chunk by chunk as the driver does.
//
// The volume holds the packed stream alone (the driver reads the header directly, before the
// bit reader starts), and the reading state is the driver's: input_handle from buffer_open,
// packed_count the packed size, volume_size 0xFFFFFFFF, so that volume_mark (packed size -
// volume size + 40, modulo 2^32) lies past the stream and no volume switch happens.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/context.h"
#include "container/file_buffer.h"
#include "decompress/expansion_loop.h"
#include "platform/memory_file_backend.h"

namespace kelvo::testing {

inline constexpr const char* kVolumePath = "archive.kel";

struct ExpansionOutcome {
    std::int16_t code = 0;                // the recorded failure, 0 when none
    std::vector<std::uint8_t> plain;      // the chunks completed before any failure
    std::vector<unsigned> chunk_sizes;    // the n of every expand_chunk call
    std::vector<std::uint8_t> last_chunk; // on failure: the buffer's first n bytes of the failing call
};

class MemoryVolumeStream {
public:
    // packed_count: the packed size the header announces; by default the stream's length.
    explicit MemoryVolumeStream(const std::vector<std::uint8_t>& stream,
                                std::optional<std::uint32_t> packed_count = std::nullopt)
        : ctx_(std::make_unique<engine::Context>(platform_)) {
        platform_.files = &files_;
        files_.put(kVolumePath, stream);
        engine::OperationState& op = ctx_->op;
        op.input_handle = engine::buffer_open(*ctx_, kVolumePath, platform::OF_READ | platform::OF_SHARE_EXCLUSIVE);
        op.packed_count = packed_count.value_or(static_cast<std::uint32_t>(stream.size()));
        op.volume_size = 0xFFFFFFFFu;
        op.volume_mark = op.packed_count - op.volume_size + 40u;
    }

    engine::Context& ctx() { return *ctx_; }
    platform::MemoryFileBackend& files() { return files_; }

    // begin_expansion, then chunks of 4096 bytes (the last shorter) until plain_size bytes are
    // produced or a failure is recorded.
    ExpansionOutcome expand(std::size_t plain_size) {
        ExpansionOutcome out;
        engine::begin_expansion(*ctx_);
        if (engine::failed(*ctx_)) {
            out.code = ctx_->op.error_code;
            return out;
        }
        std::size_t left = plain_size;
        while (left > 0) {
            const unsigned n = left > 4096 ? 4096u : static_cast<unsigned>(left);
            out.chunk_sizes.push_back(n);
            engine::expand_chunk(*ctx_, n, ctx_->op.chunk_buffer);
            if (engine::failed(*ctx_)) {
                out.code = ctx_->op.error_code;
                out.last_chunk.assign(ctx_->op.chunk_buffer, ctx_->op.chunk_buffer + n);
                return out;
            }
            out.plain.insert(out.plain.end(), ctx_->op.chunk_buffer, ctx_->op.chunk_buffer + n);
            left -= n;
        }
        return out;
    }

private:
    platform::MemoryFileBackend files_;
    platform::Platform platform_;
    std::unique_ptr<engine::Context> ctx_;
};

}  // namespace kelvo::testing
