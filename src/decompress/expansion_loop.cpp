// The expansion loop: literals and matches back into plain bytes, one chunk per call.
//
// chunk_buffer is both the output and the window.  Plain byte p lands at index p mod 4096,
// because the driver asks for 4096 bytes on every call but the last; a match therefore copies
// from (i - distance - 1) mod 4096, which reaches into the previous chunk's bytes that are still
// in the buffer at and above the current index.  Bytes are copied one at a time, oldest first,
// so that an overlapping match repeats its pattern.  A call returns as soon as it has produced
// its n bytes, also in the middle of a match; the rest of the match waits in ExpansionState.
//
// begin_expansion clears the buffer: a valid stream never reaches before the first plain byte,
// but a damaged one can, and it then reads zeros, the same on every run, rather than whatever
// the previous operation left.
#include "decompress/expansion_loop.h"

#include <cstring>

#include "decompress/decoder_tables.h"
#include "decompress/fast_expansion.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0);
static_assert(sizeof(OperationState{}.chunk_buffer) == WINDOW_SIZE);

// Produces bytes until n are in the buffer or a failure is recorded; the pending copy lives in
// locals and is stored back by the caller.
void expand_into(Context& ctx, unsigned n, std::uint8_t* buffer, unsigned& remaining, unsigned& source) {
    unsigned i = 0;
    for (;;) {
        while (remaining > 0) {
            buffer[i] = buffer[source];
            source = (source + 1) & WINDOW_MASK;
            --remaining;
            if (++i == n) return;
        }
        i = expand_fast(ctx, n, buffer, i, remaining, source);
        if (i == n) return;
        if (ctx.decoder.block_remaining == 0) ctx.decoder.entries_ready = false;  // a header comes
        const std::uint16_t symbol = decode_symbol(ctx);
        if (failed(ctx)) return;
        if (symbol < FIRST_MATCH_SYMBOL) {
            buffer[i] = static_cast<std::uint8_t>(symbol);
            if (++i == n) return;
            continue;
        }
        remaining = symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN);
        const std::uint16_t distance = decode_distance(ctx);
        source = (i - distance - 1u) & WINDOW_MASK;
        if (failed(ctx)) return;
    }
}

}  // namespace

void begin_expansion(Context& ctx) {
    std::memset(ctx.op.chunk_buffer, 0, sizeof ctx.op.chunk_buffer);
    reset_symbol_decoder(ctx);
    ctx.decoder.entries_ready = false;
    ctx.expansion.copy_remaining = 0;
    ctx.expansion.copy_source = 0;
}

void expand_chunk(Context& ctx, unsigned n, std::uint8_t* buffer) {
    if (n == 0) return;
    // The buffer holds one window; a larger request would write past it.
    if (n > WINDOW_SIZE) {
        record_failure(ctx, RESULT_OTHER_ERROR);
        return;
    }
    ExpansionState& state = ctx.expansion;
    unsigned remaining = static_cast<unsigned>(state.copy_remaining);
    unsigned source = state.copy_source;
    expand_into(ctx, n, buffer, remaining, source);
    state.copy_remaining = static_cast<std::int16_t>(remaining);
    state.copy_source = static_cast<std::uint16_t>(source);
}

}  // namespace kelvo::engine
