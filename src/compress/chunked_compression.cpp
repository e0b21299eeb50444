// The chunked compression driver: slots used round robin, chunks written strictly in order.
//
// Chunk k lives in slot k mod n.  Before a slot is filled again, the chunk it holds (the oldest
// one not yet written, since every earlier one was written before its own slot came round) is
// waited for and written, so the output keeps the chunks' order while the others encode.  A chunk's history is copied from the end of the previous chunk's input, which its
// slot still holds (or, with one slot, the same buffer, moved down before it is refilled).
//
// On a failure nothing more is read or written, but every chunk handed to a worker is still
// waited for before the memory goes, since the worker is reading and writing it.
#include "compress/chunked_compression.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compress/chunk_slots.h"
#include "format/result_codes.h"

namespace kelvo::engine {
namespace {

using platform::GlobalMemory;
using platform::HGLOBAL;

// A chunk is read with one call of the plain stream (which asks again only after a short read):
// few calls into the host's reader and its progress handler, and a cancel seen at the next chunk.
constexpr std::size_t INPUT_BYTES = WINDOW_SIZE + CHUNK_SIZE + CHUNK_INPUT_PADDING;

struct Slot : platform::PoolTask {
    const ChunkEncoder* encoder = nullptr;
    std::uint8_t* input = nullptr;  // WINDOW_SIZE bytes of history, then the chunk and its padding
    std::uint8_t* output = nullptr;
    std::size_t output_bytes = 0;
    void* workspace = nullptr;
    ChunkInput chunk;
    PackedBits out;
    bool holds_chunk = false;  // handed to the encoder, not yet written
    bool queued = false;       // handed to the pool, not yet waited for

    std::uint8_t* data() { return input + WINDOW_SIZE; }

    static void encode(platform::PoolTask& task) { static_cast<Slot&>(task).encode_here(); }
    void encode_here() {
        out.start(output, output_bytes);
        encoder->encode(chunk, workspace, out);
        out.finish();
    }
};

struct SlotMemory {
    MemoryBlock input;
    MemoryBlock output;
    MemoryBlock workspace;
};

class ChunkRun {
public:
    ChunkRun(const ChunkedCompression& settings, BitWriter& w, PlainStream& source, VolumeStream& archive)
        : settings_(settings), w_(w), source_(source), archive_(archive), error_(*archive.error) {}

    ~ChunkRun() {
        // Whatever happened, no worker may still hold a slot when its memory goes.  (Without
        // slots, when there was no memory for them, nothing was ever queued.)
        if (!slots_) return;
        for (unsigned i = 0; i < slot_count_; ++i)
            if (slots_[i].queued) pool_->wait(slots_[i]);
    }

    bool prepare(GlobalMemory& memory) {
        // The threads first: chunks in flight beyond the workers that encode them would only
        // hold memory.
        unsigned threads = std::max(1u, settings_.threads);
        if (threads > 1) {
            bool no_memory = false;
            threads = take_pool(settings_.pool, threads, own_pool_, pool_, no_memory);
            if (no_memory) return out_of_memory();
            if (threads <= 1) pool_ = nullptr;  // no worker, or one: this thread encodes
            threads = std::max(threads, 1u);
        }
        // More slots than threads: while the oldest chunk is still encoding, the workers that
        // finished theirs start on further chunks instead of waiting for it.  Chunks differ in
        // their time by up to seven times (runs, text, machine code), and with twice the threads
        // alone a slow chunk at the head still left workers idle: a model of the queue over the
        // chunk times measured on the benchmark's large file put -T 8 at 7.55x of one thread
        // with 16 slots at level 8, and at 7.85x with 20 or more (the most it gets).
        slot_count_ = threads == 1 ? 1 : 2 * threads + std::min(threads, 4u);
        slots_.reset(new (std::nothrow) Slot[slot_count_]);
        memory_.reset(new (std::nothrow) SlotMemory[slot_count_]);
        if (!slots_ || !memory_) return out_of_memory();
        // Memory for fewer slots does as well, only slower: a slot that cannot be had ends the
        // list there, down to the one slot that encodes on this thread.
        const ChunkEncoder& encoder = *settings_.encoder;
        for (unsigned i = 0; i < slot_count_; ++i) {
            if (!allocate_slot(memory, encoder, i)) {
                memory_[i].input.release();
                memory_[i].output.release();
                memory_[i].workspace.release();
                if (i == 0) return out_of_memory();
                slot_count_ = i;
                if (slot_count_ == 1) pool_ = nullptr;
                break;
            }
        }
        return true;
    }

    void run() {
        bit_writer_start(w_);
        std::uint64_t next_chunk = 0;
        Slot* previous = nullptr;
        bool source_ended = false;
        while (!source_ended) {
            Slot& slot = slots_[next_chunk % slot_count_];
            if (slot.holds_chunk && !write_chunk_out(slot, pool_, w_, archive_, error_)) return;
            if (!fill(slot, previous)) return;
            if (slot.chunk.size == 0) break;
            source_ended = slot.chunk.size < CHUNK_SIZE;
            start_chunk(slot, pool_);
            previous = &slot;
            ++next_chunk;
        }
        // The chunks still out, oldest first.
        const std::uint64_t first = next_chunk > slot_count_ ? next_chunk - slot_count_ : 0;
        for (std::uint64_t k = first; k < next_chunk; ++k) {
            Slot& slot = slots_[k % slot_count_];
            if (slot.holds_chunk && !write_chunk_out(slot, pool_, w_, archive_, error_)) return;
        }
        if (next_chunk == 0) write_empty_stream(w_, archive_);
        if (failed(error_)) return;
        write_bits(w_, archive_, 7, 0);
    }

private:
    bool allocate_slot(GlobalMemory& memory, const ChunkEncoder& encoder, unsigned i) {
        Slot& s = slots_[i];
        s.encoder = &encoder;
        s.run = &Slot::encode;
        s.output_bytes = encoder.packed_bound(CHUNK_SIZE);
        s.input = static_cast<std::uint8_t*>(memory_[i].input.allocate(memory, INPUT_BYTES));
        if (s.input == nullptr) return false;
        s.output = static_cast<std::uint8_t*>(memory_[i].output.allocate(memory, s.output_bytes));
        if (s.output == nullptr) return false;
        s.workspace = memory_[i].workspace.allocate(memory, encoder.workspace_bytes());
        return s.workspace != nullptr;
    }

    bool out_of_memory() {
        record_failure(error_, RESULT_OUT_OF_MEMORY);
        return false;
    }

    // Reads the next chunk into `slot`, with the end of the previous chunk as its history.
    bool fill(Slot& slot, Slot* previous) {
        std::size_t history = 0;
        if (previous != nullptr) {
            // Every chunk before the last is whole, so the previous one has a full window.
            history = WINDOW_SIZE;
            std::memmove(slot.input, previous->data() + CHUNK_SIZE - WINDOW_SIZE, WINDOW_SIZE);
        }
        std::uint8_t* data = slot.data();
        std::size_t size = 0;
        while (size < CHUNK_SIZE) {
            const std::uint32_t got = read_large_block_with_crc(source_, data + size, source_.source_handle,
                                                                static_cast<std::uint32_t>(CHUNK_SIZE - size));
            if (failed(error_)) return false;
            if (got == 0) break;
            size += got;
        }
        std::memset(data + size, 0, CHUNK_INPUT_PADDING);
        slot.chunk.data = data;
        slot.chunk.size = size;
        slot.chunk.history = history;
        return true;
    }

    const ChunkedCompression& settings_;
    BitWriter& w_;
    PlainStream& source_;
    VolumeStream& archive_;
    ErrorState& error_;
    unsigned slot_count_ = 0;
    // The call's own pool goes last, after the slots; the destructor has waited for every
    // queued slot before anything goes.
    std::unique_ptr<platform::WorkerPool> own_pool_;
    platform::WorkerPool* pool_ = nullptr;
    std::unique_ptr<SlotMemory[]> memory_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace

void compress_in_chunks(const ChunkedCompression& settings, BitWriter& w, PlainStream& source, VolumeStream& archive,
                        platform::GlobalMemory& memory) {
    ChunkRun run(settings, w, source, archive);
    if (!run.prepare(memory)) return;
    run.run();
}

}  // namespace kelvo::engine
