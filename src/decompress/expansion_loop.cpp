// The expansion loop: literals and matches back into plain bytes, one chunk per call.
//
// The buffer holds the window's last 4096 bytes before each chunk (see expansion_loop.h), so
// plain byte p of a call lands at chunk_of(buffer)[p] and a match copies from distance + 1
// bytes behind it, in the chunk or in the history in front of it: no index wraps.  Bytes are
// copied oldest first, so that an overlapping match repeats its pattern.  A call returns as soon
// as it has produced its n bytes, also in the middle of a match; the rest of the match waits in
// ExpansionState and continues the next chunk.
//
// The fast loop (fast_expansion.h) takes every stretch where whole tokens fit and the packed
// bytes may be read ahead; this careful loop, symbol by symbol through the plain bit reader,
// takes the rest: a block's last token and the next header, the last bytes of a chunk, the
// packed bytes near a refill of the file buffer, a volume switch or the end of the stream, and
// whatever follows a recorded failure.
//
// Matches are copied in 16-byte moves in both loops (match_copy.h); their overrun past the
// chunk's end stays within EXPANSION_SLACK.
//
// begin_expansion clears the history: a valid stream never reaches before the first plain
// byte, but a damaged one can, and it then reads zeros, the same on every run, rather than
// whatever the previous operation left.
#include "decompress/expansion_loop.h"

#include <algorithm>
#include <cstring>

#include "decompress/fast_expansion.h"
#include "decompress/match_copy.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

namespace {

static_assert(EXPANSION_SLACK >= MATCH_COPY_OVERRUN);

// Produces bytes until `end` or a recorded failure; the pending copy lives in locals and is
// stored back by the caller.
void expand_into(Decompressor& d, VolumeStream& archive, std::uint8_t* out, std::uint8_t* const end,
                 unsigned& remaining, unsigned& distance) {
    DecoderTables& tables = d.tables;
    BitReader& reader = d.reader;
    const ErrorState& error = *archive.error;
    for (;;) {
        if (remaining > 0) {
            // Up to the chunk's end; the moves' overrun lands in bytes produced next or in the
            // slack behind the chunk.
            const unsigned count = std::min<unsigned>(remaining, static_cast<unsigned>(end - out));
            copy_match(out, distance, count);
            out += count;
            remaining -= count;
            if (out == end) return;
        }
        out = expand_fast(tables, reader, archive, out, end);
        if (out == end) return;
        const std::uint16_t symbol = decode_symbol(tables, reader, archive);
        if (failed(error)) return;
        if (symbol < FIRST_MATCH_SYMBOL) {
            *out++ = static_cast<std::uint8_t>(symbol);
            if (out == end) return;
            continue;
        }
        remaining = symbol - (FIRST_MATCH_SYMBOL - MATCH_MIN);
        distance = decode_distance(tables, reader, archive) + 1u;
        if (failed(error)) return;
    }
}

}  // namespace

void begin_expansion(Decompressor& d, VolumeStream& archive, std::uint8_t* buffer) {
    std::memset(buffer, 0, WINDOW_SIZE);
    reset_symbol_decoder(d.tables, d.reader, archive);
    d.expansion = {};
}

void expand_chunk(Decompressor& d, VolumeStream& archive, unsigned n, std::uint8_t* buffer) {
    if (n == 0) return;
    // The buffer holds one chunk of at most this size; a larger request would write past it.
    if (n > EXPANSION_CHUNK_LIMIT) {
        record_failure(*archive.error, RESULT_OTHER_ERROR);
        return;
    }
    ExpansionState& state = d.expansion;
    // The window's last 4096 bytes become the history of this chunk.
    if (state.last_chunk != 0) std::memmove(buffer, buffer + state.last_chunk, WINDOW_SIZE);
    state.last_chunk = n;
    unsigned remaining = state.copy_remaining;
    unsigned distance = state.copy_distance;
    std::uint8_t* const out = chunk_of(buffer);
    expand_into(d, archive, out, out + n, remaining, distance);
    state.copy_remaining = static_cast<std::uint16_t>(remaining);
    state.copy_distance = static_cast<std::uint16_t>(distance);
}

}  // namespace kelvo::engine
