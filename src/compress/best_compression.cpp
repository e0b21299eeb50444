// The best level's driver: the exact encoder's pass, chunks of its blocks, workers, joining.
//
// The exact encoder's token observer does the driver's work on the operation's thread: each
// token is appended to the chunk being filled (its records, and its plain bytes rebuilt from it
// into the slot's input); the rule by which the exact encoder ends its blocks (a block is sent
// when a group of eight tokens is about to start with 16360 or more bytes of records held) tells
// where each of its blocks ends; at a block end at or past CHUNK_TARGET bytes the chunk is
// handed to a worker, and the chunk whose slot comes round next is waited for and written.  The
// exact encoder's own stream goes into a file that keeps nothing; a failure of the archive's
// writes is recorded in the error record the exact encoder tests after every token, so that its
// loop ends at once, as after a failed read.
#include "compress/best_compression.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "compress/block_encoder.h"
#include "compress/chunk_slots.h"
#include "compress/match_finder.h"
#include "format/result_codes.h"
#include "platform/discarding_file_backend.h"
#include "platform/platform.h"

namespace kelvo::engine {
namespace {

using platform::GlobalMemory;
using platform::HGLOBAL;

// The fewest tokens a block of the exact encoder is sent with (all matches: 655 groups of eight,
// 25 bytes of records each, reach the margin), so the fewest bytes it stands for.
constexpr std::size_t MIN_EXACT_BLOCK_TOKENS = 8 * ((BLOCK_MARGIN + 24) / 25);
static_assert(MIN_EXACT_BLOCK_TOKENS == 5240);
// A chunk holds less than CHUNK_TARGET bytes before its last block, and every block but the last
// of the source holds at least MIN_EXACT_BLOCK_TOKENS bytes.
constexpr unsigned MAX_CHUNK_BLOCKS = static_cast<unsigned>(BestCompression::CHUNK_TARGET / MIN_EXACT_BLOCK_TOKENS) + 2;
// The bytes of a chunk are kept up to this many: a chunk longer than that (its last block one of
// long repeats, whose exact encoding takes next to nothing) is sent as the exact encoder's
// blocks, which need no plain bytes.
constexpr std::size_t KEPT_CHUNK_BYTES = 524288;
static_assert(KEPT_CHUNK_BYTES <= OptimalParser::UNIT_POSITIONS);
constexpr std::size_t INPUT_BYTES = WINDOW_SIZE + KEPT_CHUNK_BYTES;
// Records: a byte per literal, three per match of three bytes or more, a flag byte per eight,
// for the blocks before the last; the last block's records fit the exact encoder's block buffer.
constexpr std::size_t RECORD_BYTES = BestCompression::CHUNK_TARGET * 9 / 8 + BLOCK_BUFFER_SIZE + 8;
// The output never passes the exact encoder's bits for the chunk, whose blocks hold at most 16
// bits for each byte a literal stands for and 43 for a match.
constexpr std::size_t OUTPUT_BYTES =
    packed_bytes_bound(BestCompression::CHUNK_TARGET + BLOCK_BUFFER_SIZE * 43 / 24, MAX_CHUNK_BLOCKS);
// The last bytes of the source, from which matches are rebuilt and each chunk's history is taken.
constexpr std::size_t RECENT_BYTES = 2 * WINDOW_SIZE;

// The workspaces of the chunks being encoded, one per worker; a chunk takes one when it starts.
class WorkspaceShelf {
public:
    void put(BestWorkspace* w) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_[count_++] = w;
    }
    BestWorkspace* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return free_[--count_];
    }

private:
    std::mutex mutex_;
    BestWorkspace* free_[BestCompression::MAX_WORKERS] = {};
    unsigned count_ = 0;
};

struct Slot : platform::PoolTask {
    WorkspaceShelf* shelf = nullptr;
    std::uint8_t* input = nullptr;  // WINDOW_SIZE bytes for the history, then the chunk
    std::uint8_t* records = nullptr;
    std::uint8_t* output = nullptr;
    ExactRecordWriter writer;
    std::uint32_t block_tokens[MAX_CHUNK_BLOCKS] = {};
    unsigned block_count = 0;
    std::uint32_t history = 0;
    std::uint32_t size = 0;
    bool bytes_kept = true;  // data() holds the chunk's bytes (it is not longer than KEPT_CHUNK_BYTES)
    PackedBits out;
    BestChunkResult result;
    bool holds_chunk = false;  // handed to the encoder, not yet written
    bool queued = false;       // handed to the pool, not yet waited for

    std::uint8_t* data() { return input + WINDOW_SIZE; }

    static void encode(platform::PoolTask& task) { static_cast<Slot&>(task).encode_here(); }
    void encode_here() {
        BestWorkspace* w = shelf->take();
        PackedBlockOutput sink(out, output, OUTPUT_BYTES);
        const ExactChunkTokens exact{records, block_tokens, block_count};
        result = bytes_kept ? encode_best_chunk(*w, data(), size, history, exact, sink)
                            : encode_exact_chunk(*w, exact, sink);
        out.finish();
        shelf->put(w);
    }
};

struct SlotMemory {
    MemoryBlock input;
    MemoryBlock records;
    MemoryBlock output;
};

class BestRun {
public:
    BestRun(const BestCompression& settings, Compressor& exact, PlainStream& source, VolumeStream& archive)
        : settings_(settings), exact_(exact), source_(source), archive_(archive), error_(*archive.error) {}

    ~BestRun() {
        // Whatever happened, no worker may still hold a slot when its memory goes.
        for (unsigned i = 0; i < slot_count_; ++i)
            if (slots_[i].queued) pool_->wait(slots_[i]);
        for (BestWorkspace* w : workspaces_)
            if (w != nullptr) w->~BestWorkspace();
    }

    bool prepare(GlobalMemory& memory) {
        // The threads first: workers beyond those the pool has would only hold memory.  With
        // none (none could be started), this thread encodes.
        unsigned workers = std::min(std::max(1u, settings_.threads), BestCompression::MAX_WORKERS);
        bool threaded = settings_.threads > 1;
        if (threaded) {
            bool no_memory = false;
            workers = take_pool(settings_.pool, workers, own_pool_, pool_, no_memory);
            if (no_memory) return out_of_memory();
            if (workers == 0) {
                threaded = false;
                workers = 1;
            }
        }
        slot_count_ = threaded ? workers + 1 : 1;
        workspace_count_ = workers;
        slots_.reset(new (std::nothrow) Slot[slot_count_]);
        slot_memory_.reset(new (std::nothrow) SlotMemory[slot_count_]);
        if (!slots_ || !slot_memory_) return out_of_memory();

        // Memory for fewer workers does as well, only slower: the slots and workspaces that can
        // be had decide how many, down to one slot and one workspace on this thread.
        unsigned slots = 0, workspaces = 0;
        while (slots < slot_count_ && allocate_slot(memory, slots)) ++slots;
        while (workspaces < workspace_count_ && allocate_workspace(memory, workspaces)) ++workspaces;
        if (slots == 0 || workspaces == 0) return out_of_memory();
        const unsigned usable = threaded ? std::min(workspaces, slots - 1) : 1;
        if (usable == 0) pool_ = nullptr;
        slot_count_ = usable == 0 ? 1 : (threaded ? usable + 1 : 1);
        workspace_count_ = std::max(usable, 1u);
        for (unsigned i = slot_count_; i < slots; ++i) release_slot(i);
        for (unsigned i = workspace_count_; i < workspaces; ++i) release_workspace(i);
        for (unsigned i = 0; i < workspace_count_; ++i) shelf_.put(workspaces_[i]);
        return true;
    }

    void run(GlobalMemory& memory) {
        bit_writer_start(w_);
        filling_ = &slots_[0];
        begin_chunk(*filling_);

        // The exact encoder's stream goes into a file that keeps nothing.
        platform::Platform discarding;
        discarding.files = &discard_;
        VolumeStream sink;
        sink.platform = &discarding;
        sink.error = &error_;
        sink.volumes.output_handle = platform::DiscardingFileBackend::HANDLE;
        sink.volumes.volume_mark = 0;
        sink.volumes.volume_size = 0xFFFFFFFFu;
        sink_ = &sink;

        const TokenObserver kept = exact_.token_observer;
        exact_.token_observer.on_token = &BestRun::on_token;
        exact_.token_observer.user_data = this;
        compress_stream(exact_, source_, sink, memory);
        exact_.token_observer = kept;
        sink_ = nullptr;
        finder_free(exact_.finder, memory);
        if (failed(error_)) return;

        // The last block of the exact encoder ends with the source.
        if (block_token_count_ != 0) end_exact_block(true);
        for (std::uint64_t k = chunks_started_ > slot_count_ ? chunks_started_ - slot_count_ : 0; k < chunks_started_; ++k) {
            Slot& slot = slots_[k % slot_count_];
            if (slot.holds_chunk && !write_chunk_out(slot, pool_, w_, archive_, error_)) return;
        }
        if (chunks_started_ == 0) write_empty_stream(w_, archive_);
        if (failed(error_)) return;
        write_bits(w_, archive_, 7, 0);
    }

private:
    // The memory of slot i, all of it or none.
    bool allocate_slot(GlobalMemory& memory, unsigned i) {
        Slot& s = slots_[i];
        s.shelf = &shelf_;
        s.run = &Slot::encode;
        s.input = static_cast<std::uint8_t*>(slot_memory_[i].input.allocate(memory, INPUT_BYTES));
        s.records = s.input == nullptr ? nullptr
                                       : static_cast<std::uint8_t*>(slot_memory_[i].records.allocate(memory, RECORD_BYTES));
        s.output = s.records == nullptr ? nullptr
                                        : static_cast<std::uint8_t*>(slot_memory_[i].output.allocate(memory, OUTPUT_BYTES));
        if (s.output != nullptr) return true;
        release_slot(i);
        return false;
    }
    void release_slot(unsigned i) {
        slot_memory_[i].input.release();
        slot_memory_[i].records.release();
        slot_memory_[i].output.release();
    }
    bool allocate_workspace(GlobalMemory& memory, unsigned i) {
        void* room = workspace_memory_[i].allocate(memory, sizeof(BestWorkspace));
        if (room == nullptr) return false;
        workspaces_[i] = new (room) BestWorkspace(settings_.settings);
        return true;
    }
    void release_workspace(unsigned i) {
        workspaces_[i]->~BestWorkspace();
        workspaces_[i] = nullptr;
        workspace_memory_[i].release();
    }

    static void on_token(void* user_data, std::uint16_t symbol, std::uint16_t distance) {
        static_cast<BestRun*>(user_data)->take_token(symbol, distance);
    }

    void take_token(std::uint16_t symbol, std::uint16_t distance) {
        if (failed(error_)) return;
        // The exact encoder's rule for its blocks: a block goes when a group of eight tokens is
        // about to start and its records have reached the margin.
        if (token_index_ % 8 == 0) {
            if (record_bytes_ >= BLOCK_MARGIN) {
                end_exact_block(false);
                if (failed(error_)) return;
                record_bytes_ = 0;
            }
            ++record_bytes_;
        }
        record_bytes_ += symbol < FIRST_MATCH_SYMBOL ? 1 : 3;
        ++token_index_;

        // The stream into nothing never reaches the 4 GiB that a stream may not reach.
        if (sink_->volumes.packed_count > 0x80000000u) sink_->volumes.packed_count = 0;

        Slot& slot = *filling_;
        const Token t = symbol < FIRST_MATCH_SYMBOL ? literal_token(static_cast<std::uint8_t>(symbol))
                                                    : match_token(symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN), distance);
        const unsigned bytes = token_bytes(t);
        const std::size_t at = static_cast<std::size_t>(plain_bytes_ % RECENT_BYTES);
        if (symbol < FIRST_MATCH_SYMBOL) {
            recent_[at] = static_cast<std::uint8_t>(symbol);
        } else {
            // Byte by byte, oldest first, so that a match longer than its distance repeats.
            const std::size_t back = std::size_t{distance} + 1;
            for (std::size_t i = 0; i < bytes; ++i) recent_[(at + i) % RECENT_BYTES] = recent_[(at + i + RECENT_BYTES - back) % RECENT_BYTES];
        }
        plain_bytes_ += bytes;
        if (slot.bytes_kept && slot.size + bytes > KEPT_CHUNK_BYTES) slot.bytes_kept = false;
        if (slot.bytes_kept) copy_recent(slot.data() + slot.size, at, bytes);
        slot.size += bytes;
        slot.writer.add(t);
        ++block_token_count_;
    }

    // The exact encoder's block that holds the tokens since the last one has ended; at the end
    // of the source, or with the chunk long enough, the chunk goes.
    void end_exact_block(bool last) {
        Slot& slot = *filling_;
        if (slot.block_count == MAX_CHUNK_BLOCKS) {
            record_failure(error_, RESULT_OTHER_ERROR);  // never: see MAX_CHUNK_BLOCKS
            return;
        }
        slot.block_tokens[slot.block_count++] = block_token_count_;
        block_token_count_ = 0;
        if (last || slot.size >= BestCompression::CHUNK_TARGET) end_chunk();
    }

    // Hands the chunk being filled to the encoder and starts the next one.  The chunk the next
    // slot holds is written first, so that no more chunks encode at once than there are
    // workspaces; with one slot, the chunk is encoded and written before its slot is filled again.
    void end_chunk() {
        Slot& slot = *filling_;
        Slot& next = slots_[(chunks_started_ + 1) % slot_count_];
        if (&next != &slot && next.holds_chunk && !write_chunk_out(next, pool_, w_, archive_, error_)) return;
        start_chunk(slot, pool_);
        ++chunks_started_;
        if (&next == &slot && !write_chunk_out(slot, pool_, w_, archive_, error_)) return;
        begin_chunk(next);
        filling_ = &next;
    }

    // Copies `bytes` bytes of the recent ones, from `at` on, to `to`.
    void copy_recent(std::uint8_t* to, std::size_t at, std::size_t bytes) const {
        const std::size_t first = std::min(bytes, RECENT_BYTES - at);
        std::memcpy(to, recent_ + at, first);
        std::memcpy(to + first, recent_, bytes - first);
    }

    // Empties `slot` for the next chunk, with the last bytes of the source as its history.
    void begin_chunk(Slot& slot) {
        const std::uint32_t history = static_cast<std::uint32_t>(std::min<std::uint64_t>(plain_bytes_, WINDOW_SIZE));
        copy_recent(slot.data() - history, static_cast<std::size_t>((plain_bytes_ - history) % RECENT_BYTES), history);
        slot.history = history;
        slot.size = 0;
        slot.bytes_kept = true;
        slot.block_count = 0;
        slot.writer.start(slot.records);
    }

    bool out_of_memory() {
        record_failure(error_, RESULT_OUT_OF_MEMORY);
        return false;
    }

    const BestCompression& settings_;
    Compressor& exact_;
    PlainStream& source_;
    VolumeStream& archive_;
    ErrorState& error_;
    BitWriter w_;
    platform::DiscardingFileBackend discard_;
    VolumeStream* sink_ = nullptr;
    // The exact encoder's pass: tokens since the start, the records its block holds, and the
    // tokens of its block so far.
    std::uint64_t token_index_ = 0;
    std::uint32_t record_bytes_ = 0;
    std::uint64_t plain_bytes_ = 0;  // bytes the tokens stand for so far
    std::uint8_t recent_[RECENT_BYTES] = {};
    std::uint32_t block_token_count_ = 0;
    Slot* filling_ = nullptr;
    std::uint64_t chunks_started_ = 0;
    unsigned slot_count_ = 0;
    unsigned workspace_count_ = 0;
    WorkspaceShelf shelf_;
    MemoryBlock workspace_memory_[BestCompression::MAX_WORKERS];
    BestWorkspace* workspaces_[BestCompression::MAX_WORKERS] = {};
    // The call's own pool goes last, after the slots; the destructor has waited for every
    // queued slot before anything goes.
    std::unique_ptr<platform::WorkerPool> own_pool_;
    platform::WorkerPool* pool_ = nullptr;
    std::unique_ptr<SlotMemory[]> slot_memory_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace

void compress_best(const BestCompression& settings, Compressor& exact, PlainStream& source, VolumeStream& archive,
                   GlobalMemory& memory) {
    std::unique_ptr<BestRun> run(new (std::nothrow) BestRun(settings, exact, source, archive));
    if (!run) {
        record_failure(*archive.error, RESULT_OUT_OF_MEMORY);
        return;
    }
    if (!run->prepare(memory)) return;
    run->run(memory);
}

}  // namespace kelvo::engine
