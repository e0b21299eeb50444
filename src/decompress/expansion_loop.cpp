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

#include "decompress/fast_expansion.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

namespace {

constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
static_assert((WINDOW_SIZE & WINDOW_MASK) == 0);
// Produces bytes until n are in the buffer or a failure is recorded; the pending copy lives in
// locals and is stored back by the caller.
void expand_into(Decompressor& d, VolumeStream& archive, unsigned n, std::uint8_t* buffer, unsigned& remaining,
                 unsigned& source) {
    DecoderTables& tables = d.tables;
    BitReader& reader = d.reader;
    const ErrorState& error = *archive.error;
    unsigned i = 0;
    for (;;) {
        while (remaining > 0) {
            buffer[i] = buffer[source];
            source = (source + 1) & WINDOW_MASK;
            --remaining;
            if (++i == n) return;
        }
        i = expand_fast(tables, reader, archive, n, buffer, i, remaining, source);
        if (i == n) return;
        if (tables.block_remaining == 0) tables.entries_ready = false;  // a header comes
        const std::uint16_t symbol = decode_symbol(tables, reader, archive);
        if (failed(error)) return;
        if (symbol < FIRST_MATCH_SYMBOL) {
            buffer[i] = static_cast<std::uint8_t>(symbol);
            if (++i == n) return;
            continue;
        }
        remaining = symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN);
        const std::uint16_t distance = decode_distance(tables, reader, archive);
        source = (i - distance - 1u) & WINDOW_MASK;
        if (failed(error)) return;
    }
}

}  // namespace

void begin_expansion(Decompressor& d, VolumeStream& archive, std::uint8_t* window) {
    std::memset(window, 0, WINDOW_SIZE);
    reset_symbol_decoder(d.tables, d.reader, archive);
    d.tables.entries_ready = false;
    d.expansion.copy_remaining = 0;
    d.expansion.copy_source = 0;
}

void expand_chunk(Decompressor& d, VolumeStream& archive, unsigned n, std::uint8_t* buffer) {
    if (n == 0) return;
    // The buffer holds one window; a larger request would write past it.
    if (n > WINDOW_SIZE) {
        record_failure(*archive.error, RESULT_OTHER_ERROR);
        return;
    }
    ExpansionState& state = d.expansion;
    unsigned remaining = static_cast<unsigned>(state.copy_remaining);
    unsigned source = state.copy_source;
    expand_into(d, archive, n, buffer, remaining, source);
    state.copy_remaining = static_cast<std::int16_t>(remaining);
    state.copy_source = static_cast<std::uint16_t>(source);
}

}  // namespace kelvo::engine
