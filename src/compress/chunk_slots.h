// What the chunked encoders share about their slots: a block of the operation's memory held for
// a slot's life, the hand-over of a chunk between the operation's thread and the pool (a slot
// started, queued or encoded at once where there is no pool, waited for and its bits joined
// onto the archive in order), and the stream of empty plain data.
//
// A slot is a platform::PoolTask with `holds_chunk`, `queued`, `out` (PackedBits) and
// `encode_here()`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "compress/chunk_joiner.h"
#include "container/bit_writer.h"
#include "container/volume_files.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"
#include "platform/global_memory.h"
#include "platform/worker_pool.h"

namespace kelvo::engine {

// A block of the operation's memory, locked for the holder's life.
class MemoryBlock {
public:
    MemoryBlock() = default;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() { release(); }

    void* allocate(platform::GlobalMemory& memory, std::size_t bytes) {
        memory_ = &memory;
        handle_ = memory.GlobalAlloc(platform::GMEM_MOVEABLE, bytes);
        if (handle_ == 0) return nullptr;
        return memory.GlobalLock(handle_);
    }
    void release() {
        if (handle_ == 0) return;
        memory_->GlobalUnlock(handle_);
        memory_->GlobalFree(handle_);
        handle_ = 0;
    }

private:
    platform::GlobalMemory* memory_ = nullptr;
    platform::HGLOBAL handle_ = 0;
};

// The pool a run's chunks go to: the caller's, or one of the run's own with `wanted` workers
// (kept in `own`).  Returns the workers it has, at most `wanted` (0 when none could be started,
// or when there was no memory for the pool, which `no_memory` then says); `pool` is null when
// it has none.
inline unsigned take_pool(platform::WorkerPool* given, unsigned wanted, std::unique_ptr<platform::WorkerPool>& own,
                          platform::WorkerPool*& pool, bool& no_memory) {
    no_memory = false;
    pool = given;
    if (pool == nullptr) {
        own.reset(new (std::nothrow) platform::WorkerPool(wanted));
        if (!own) {
            no_memory = true;
            return 0;
        }
        pool = own.get();
    }
    const unsigned workers = std::min(wanted, pool->workers());
    if (workers == 0) pool = nullptr;
    return workers;
}

// Hands the chunk of `slot` to `pool`, or encodes it here when there is none.
template <class Slot>
void start_chunk(Slot& slot, platform::WorkerPool* pool) {
    slot.holds_chunk = true;
    if (pool == nullptr) {
        slot.encode_here();
        return;
    }
    slot.queued = true;
    pool->submit(slot, platform::TaskKind::work);
}

// Waits for the chunk of `slot` and joins its bits onto the archive; false once the operation
// has failed.
template <class Slot>
bool write_chunk_out(Slot& slot, platform::WorkerPool* pool, BitWriter& w, VolumeStream& archive, ErrorState& error) {
    if (slot.queued) {
        pool->wait(slot);
        slot.queued = false;
    }
    slot.holds_chunk = false;
    if (slot.out.overflowed) {
        record_failure(error, RESULT_OTHER_ERROR);  // a bound too small: never expected
        return false;
    }
    write_packed_bits(w, archive, slot.out.data, slot.out.bit_count());
    return !failed(error);
}

// Empty plain data: one empty block with its three tables in the single-symbol form, as the
// exact encoder writes it.
inline void write_empty_stream(BitWriter& w, VolumeStream& archive) {
    const unsigned fields[] = {16, LENGTH_CODE_FIELD_BITS, LENGTH_CODE_FIELD_BITS, SYMBOL_FIELD_BITS,
                               SYMBOL_FIELD_BITS, DISTANCE_FIELD_BITS, DISTANCE_FIELD_BITS};
    for (unsigned n : fields) write_bits(w, archive, n, 0);
}

}  // namespace kelvo::engine
