// The block encoder: tokens into the 16384-byte block buffer, blocks out through the bit writer.
//
// Tokens are stored in groups of eight behind one flag byte (a set bit marks a match): a literal
// takes one byte, a match three (length - 3, distance high byte, distance low byte).  A block is
// sent when a group is about to start and its flag byte would lie at or above 16360, so the
// eight records of a group (at most 24 bytes) always fit; the token that triggers the sending
// opens the next block.  The symbol and distance-class counts are kept as tokens arrive, so
// sending a block is three Huffman builds and one pass over the buffer.
//
// The encoder detects no failure itself; every failure comes from the bit writer's file writes
// and volume switches.  `emit_block` tests `error_flag` at fixed points (after each build, after
// the length-code count, after the symbol length table, after every token's symbol and
// distance) and returns there, leaving the counts as they are since the operation ends.
#include "compress/block_encoder.h"

#include "compress/length_tables.h"

namespace kelvo::engine {
namespace {

// The bytes a token may complete through the batch writer: at most 43 bits in three fields, each
// followed by at most four bytes, and three more held whole; below this budget a token goes
// through write_bits.
constexpr std::uint32_t QUIET_TOKEN_BYTES = 16;

}  // namespace

void encoder_start(BlockEncoder& e, BitWriter& w) {
    for (unsigned i = 0; i < SYMBOL_COUNT; ++i) e.symbol_freq[i] = 0;
    for (unsigned i = 0; i < DISTANCE_CLASS_COUNT; ++i) e.distance_class_freq[i] = 0;
    e.flag_mask = 0;
    e.record_pos = 0;
    bit_writer_start(w);
}

void count_length_code_freqs(BlockEncoder& e) {
    std::uint16_t* freq = e.length_code_freq;
    for (unsigned i = 0; i < LENGTH_CODE_COUNT; ++i) freq[i] = 0;
    for_each_standard_item(e.symbol_lengths, used_length_count(e.symbol_lengths, SYMBOL_COUNT),
                           [&](LengthTableItem item) { ++freq[item.length_code]; });
}

void write_small_lengths(const BlockEncoder& e, BitWriter& w, VolumeStream& archive, unsigned n, unsigned width,
                         int zero_skip_index) {
    for_each_small_table_field(e.small_lengths, n, width, zero_skip_index == static_cast<int>(ZERO_SKIP_INDEX),
                               [&](unsigned bits, unsigned value) {
                                   write_bits(w, archive, bits, static_cast<std::uint16_t>(value));
                               });
}

void write_symbol_lengths(const BlockEncoder& e, BitWriter& w, VolumeStream& archive) {
    const std::uint8_t* code_len = e.small_lengths;
    const std::uint16_t* code = e.small_codes;
    const unsigned n = used_length_count(e.symbol_lengths, SYMBOL_COUNT);
    write_bits(w, archive, SYMBOL_FIELD_BITS, static_cast<std::uint16_t>(n));
    for_each_standard_item(e.symbol_lengths, n, [&](LengthTableItem item) {
        write_bits(w, archive, code_len[item.length_code], code[item.length_code]);
        if (const unsigned extra = length_code_extra_bits(item.length_code); extra != 0)
            write_bits(w, archive, extra, item.extra);
    });
}

void write_distance(const BlockEncoder& e, BitWriter& w, VolumeStream& archive, std::uint16_t d) {
    const unsigned k = distance_class(d);
    write_bits(w, archive, e.small_lengths[k], e.small_codes[k]);
    if (k > 1) write_bits(w, archive, k - 1, static_cast<std::uint16_t>(d & (0xFFFFu >> (17 - k))));
}

void emit_block(BlockEncoder& e, HuffmanBuilder& h, BitWriter& w, VolumeStream& archive) {
    const ErrorState& error = *archive.error;

    const std::uint16_t root = build_huffman_code(h, SYMBOL_COUNT, e.symbol_freq, e.symbol_lengths, e.symbol_codes);
    if (failed(error)) return;
    const std::uint16_t count = e.symbol_freq[root];
    write_bits(w, archive, 16, count);

    if (root >= SYMBOL_COUNT) {
        count_length_code_freqs(e);
        if (failed(error)) return;
        const std::uint16_t root2 =
            build_huffman_code(h, LENGTH_CODE_COUNT, e.length_code_freq, e.small_lengths, e.small_codes);
        if (failed(error)) return;
        if (root2 >= LENGTH_CODE_COUNT) {
            write_small_lengths(e, w, archive, LENGTH_CODE_COUNT, LENGTH_CODE_FIELD_BITS, ZERO_SKIP_INDEX);
        } else {
            write_bits(w, archive, LENGTH_CODE_FIELD_BITS, 0);
            write_bits(w, archive, LENGTH_CODE_FIELD_BITS, root2);
        }
        write_symbol_lengths(e, w, archive);
        if (failed(error)) return;
    } else {
        write_bits(w, archive, LENGTH_CODE_FIELD_BITS, 0);
        write_bits(w, archive, LENGTH_CODE_FIELD_BITS, 0);
        write_bits(w, archive, SYMBOL_FIELD_BITS, 0);
        write_bits(w, archive, SYMBOL_FIELD_BITS, root);
    }

    const std::uint16_t root3 =
        build_huffman_code(h, DISTANCE_CLASS_COUNT, e.distance_class_freq, e.small_lengths, e.small_codes);
    if (failed(error)) return;
    if (root3 >= DISTANCE_CLASS_COUNT) {
        write_small_lengths(e, w, archive, DISTANCE_CLASS_COUNT, DISTANCE_FIELD_BITS, -1);
    } else {
        write_bits(w, archive, DISTANCE_FIELD_BITS, 0);
        write_bits(w, archive, DISTANCE_FIELD_BITS, root3);
    }

    // The tokens.  While the bytes they make cannot have any effect beyond the counts, they go
    // through the batch writer and need no test of error_flag; a token near such a byte goes
    // through write_bits with its tests, as the only place where a failure can arise.
    const std::uint8_t* record = e.block_buffer;
    const std::uint8_t* symbol_len = e.symbol_lengths;
    const std::uint16_t* symbol_code = e.symbol_codes;
    const std::uint8_t* class_len = e.small_lengths;
    const std::uint16_t* class_code = e.small_codes;
    BitBatch batch;
    batch.begin(w, archive);
    unsigned flags = 0;
    for (unsigned i = 0; i < count; ++i) {
        if ((i & 7) == 0)
            flags = *record++;
        else
            flags <<= 1;
        if (batch.budget >= QUIET_TOKEN_BYTES) {
            if (flags & 0x80) {
                const unsigned c = *record++ + FIRST_MATCH_SYMBOL;
                const unsigned d = (unsigned{record[0]} << 8) | record[1];
                record += 2;
                batch.put(symbol_len[c], symbol_code[c]);
                batch.emit_words(archive);
                const unsigned k = distance_class(static_cast<std::uint16_t>(d));
                batch.put(class_len[k], class_code[k]);
                batch.emit_words(archive);
                if (k > 1) {
                    batch.put(k - 1, static_cast<std::uint16_t>(d & (0xFFFFu >> (17 - k))));
                    batch.emit_words(archive);
                }
            } else {
                const unsigned c = *record++;
                batch.put(symbol_len[c], symbol_code[c]);
                batch.emit_words(archive);
            }
            continue;
        }
        batch.end(w, archive);
        if (flags & 0x80) {
            const unsigned c = *record++ + FIRST_MATCH_SYMBOL;
            write_bits(w, archive, symbol_len[c], symbol_code[c]);
            if (failed(error)) return;
            const std::uint16_t d = static_cast<std::uint16_t>((record[0] << 8) | record[1]);
            record += 2;
            write_distance(e, w, archive, d);
            if (failed(error)) return;
        } else {
            const unsigned c = *record++;
            write_bits(w, archive, symbol_len[c], symbol_code[c]);
            if (failed(error)) return;
        }
        batch.begin(w, archive);
    }
    batch.end(w, archive);

    for (unsigned i = 0; i < SYMBOL_COUNT; ++i) e.symbol_freq[i] = 0;
    for (unsigned i = 0; i < DISTANCE_CLASS_COUNT; ++i) e.distance_class_freq[i] = 0;
}

void encoder_end(BlockEncoder& e, HuffmanBuilder& h, BitWriter& w, VolumeStream& archive) {
    emit_block(e, h, w, archive);
    // After a failure nothing more goes out: a further byte could start a volume switch whose
    // own failure would replace the code already recorded.
    if (failed(*archive.error)) return;
    write_bits(w, archive, 7, 0);
}

}  // namespace kelvo::engine
