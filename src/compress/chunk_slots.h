// The hand-over of a chunk between the operation's thread and the pool, shared by the chunked
// encoders: a slot started (queued, or encoded at once where there is no pool), waited for and
// its bits joined onto the archive in order, and the stream of empty plain data.
//
// A slot is a platform::PoolTask with `holds_chunk`, `queued`, `out` (PackedBits) and
// `encode_here()`.
#pragma once

#include "compress/chunk_joiner.h"
#include "container/bit_writer.h"
#include "container/volume_files.h"
#include "format/result_codes.h"
#include "format/stream_constants.h"
#include "platform/worker_pool.h"

namespace kelvo::engine {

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
