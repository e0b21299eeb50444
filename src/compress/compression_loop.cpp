// The compression loop: every source byte goes out as a literal or as part of a match.
//
// Matching is lazy: the match found at position P is coded only when it has at least 3 bytes
// and the match found at P + 1 is not longer (a tie goes to P); otherwise P goes out as a
// literal and the decision moves on.  `best_len` is clamped to the bytes left after the first
// insertion, after the advance that opens each step and after the last advance over a coded
// match, never in between: the clamp also decides whether the next insertion starts at the
// root, so moving it would change the stream.  A distance is formed after the advance and
// masked to 12 bits, which keeps it right across a slide of the window.
#include "compress/compression_loop.h"

#include "compress/match_finder_tree.h"
#include "format/stream_constants.h"

namespace kelvo::engine {
namespace {

inline void clamp_best_len(MatchFinder& f) {
    if (f.best_len > f.bytes_left) f.best_len = f.bytes_left;
}

// Hands one token to the block encoder, and to the observer when one is set.
inline void emit_token(Compressor& c, VolumeStream& archive, std::uint16_t symbol, std::uint16_t distance) {
    const TokenObserver& observer = c.token_observer;
    if (observer.on_token != nullptr) observer.on_token(observer.user_data, symbol, distance);
    record_symbol(c.encoder, c.huffman, c.writer, archive, symbol, distance);
}

}  // namespace

void compress_stream(Compressor& compressor, PlainStream& source, VolumeStream& archive,
                     platform::GlobalMemory& memory) {
    const ErrorState& error = *archive.error;
    MatchFinder& f = compressor.finder;
    finder_alloc(f, memory, *archive.error);
    if (failed(error)) return;
    finder_reset(f);
    if (failed(error)) return;
    encoder_start(compressor.encoder, compressor.writer);
    if (failed(error)) return;

    f.bytes_left = static_cast<std::int16_t>(
        read_block_with_crc(source, f.window_buf + WINDOW_SIZE, source.source_handle, WINDOW_SIZE + MATCH_MAX));
    if (failed(error)) return;

    f.best_len = 0;
    f.scan_pos = static_cast<std::uint16_t>(WINDOW_SIZE);
    insert_position(f);
    clamp_best_len(f);

    // The finder's scalars stay in registers for the whole loop and go back to its record
    // before anything else may look at them: a slide, a return.
    const tree::FinderTree t(f);
    tree::FinderCursor c(f);
    int bytes_left = f.bytes_left;
    auto store = [&] {
        c.store(f);
        f.bytes_left = static_cast<std::int16_t>(bytes_left);
    };
    auto advance = [&] {
        --bytes_left;
        if (++c.scan_pos == tree::LEAF_END) {
            store();
            if (!slide_window(f, source)) return false;
            c.scan_pos = f.scan_pos;
            bytes_left = f.bytes_left;
        }
        tree::drop_oldest(t, c);
        tree::insert_position(t, c);
        return true;
    };
    auto clamp = [&] {
        if (c.best_len > bytes_left) c.best_len = bytes_left;
    };

    while (bytes_left > 0) {
        int held_len = c.best_len;
        const unsigned held_pos = c.best_pos;
        if (!advance()) return;
        clamp();
        if (c.best_len > held_len || held_len < static_cast<int>(MATCH_MIN)) {
            emit_token(compressor, archive, t.win[c.scan_pos - 1], 0);
        } else {
            emit_token(compressor, archive, static_cast<std::uint16_t>(held_len + 253),
                       static_cast<std::uint16_t>((c.scan_pos - held_pos - 2) & 0x0FFF));
            if (failed(error)) break;
            for (--held_len; held_len > 0; --held_len)
                if (!advance()) return;
            clamp();
        }
        if (failed(error)) break;
    }
    store();
    if (!failed(error)) encoder_end(compressor.encoder, compressor.huffman, compressor.writer, archive);
}

}  // namespace kelvo::engine
