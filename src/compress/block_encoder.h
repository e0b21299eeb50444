// The block encoder: gathers tokens in a 16384-byte buffer and writes them as blocks with their
// three Huffman codes, through the bit writer into the archive's volumes.
#pragma once

#include <cstdint>

#include "compress/huffman_builder.h"
#include "container/bit_writer.h"
#include "container/volume_files.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

inline constexpr unsigned BLOCK_BUFFER_SIZE = 16384;

struct BlockEncoder {
    // Flag bytes and token records of the block being gathered, its next free byte, the flag
    // byte of the current group and the bit of the current token in it (0x80 down to 0x01; 0
    // when the group is complete or none has begun).
    std::uint8_t block_buffer[BLOCK_BUFFER_SIZE] = {};
    std::uint16_t record_pos = 0;
    std::uint16_t flag_pos = 0;
    std::uint16_t flag_mask = 0;
    // Counts of the current block, with room for the inner nodes the Huffman builder writes
    // above the symbols.
    std::uint16_t symbol_freq[CODE_TREE_SIZE] = {};
    std::uint16_t distance_class_freq[2 * DISTANCE_CLASS_COUNT - 1] = {};
    std::uint16_t length_code_freq[2 * LENGTH_CODE_COUNT - 1] = {};
    // The block's codes: lengths and canonical code values of the 510 symbols; of the 19 length
    // codes, then (once those are written) of the 13 distance classes.
    std::uint8_t symbol_lengths[SYMBOL_COUNT] = {};
    std::uint16_t symbol_codes[SYMBOL_COUNT] = {};
    std::uint8_t small_lengths[LENGTH_CODE_COUNT] = {};
    std::uint16_t small_codes[LENGTH_CODE_COUNT] = {};
};

// A group's flag byte at or above this index sends the block first, so that the eight records
// of a group (at most 24 bytes) always fit.
inline constexpr std::uint16_t BLOCK_MARGIN = BLOCK_BUFFER_SIZE - 24;  // 16360

// Clears the counts and the buffer, and starts the bit writer.
void encoder_start(BlockEncoder& e, BitWriter& w);
// Sends the last block and the zero bits up to the next byte boundary.
void encoder_end(BlockEncoder& e, HuffmanBuilder& h, BitWriter& w, VolumeStream& archive);
// Sends the block gathered so far: its three codes, then its tokens.
void emit_block(BlockEncoder& e, HuffmanBuilder& h, BitWriter& w, VolumeStream& archive);

// Adds one token (a symbol, with its distance value for a match); sends the block first when
// a group is about to start at or above the margin.  Inline: the compression loop calls it for
// every token, and only the sending of a block (once per block) is out of line.  The caller
// tests the error record afterwards.
inline void record_symbol(BlockEncoder& e, HuffmanBuilder& h, BitWriter& w, VolumeStream& archive,
                          std::uint16_t symbol, std::uint16_t distance) {
    e.flag_mask = static_cast<std::uint16_t>(e.flag_mask >> 1);
    if (e.flag_mask == 0) {
        e.flag_mask = 0x80;
        if (e.record_pos >= BLOCK_MARGIN) {
            // No test of the error record here: the compression loop tests it after this call.
            emit_block(e, h, w, archive);
            e.record_pos = 0;
        }
        e.flag_pos = e.record_pos;
        e.block_buffer[e.record_pos++] = 0;
    }
    e.block_buffer[e.record_pos++] = static_cast<std::uint8_t>(symbol);
    ++e.symbol_freq[symbol];
    if (symbol >= FIRST_MATCH_SYMBOL) {
        e.block_buffer[e.flag_pos] = static_cast<std::uint8_t>(e.block_buffer[e.flag_pos] | e.flag_mask);
        e.block_buffer[e.record_pos++] = static_cast<std::uint8_t>(distance >> 8);
        e.block_buffer[e.record_pos++] = static_cast<std::uint8_t>(distance);
        ++e.distance_class_freq[distance_class(distance)];
    }
}

// The stages of sending a block, exposed for the tests.
void count_length_code_freqs(BlockEncoder& e);
void write_small_lengths(const BlockEncoder& e, BitWriter& w, VolumeStream& archive, unsigned n, unsigned width,
                         int zero_skip_index);
void write_symbol_lengths(const BlockEncoder& e, BitWriter& w, VolumeStream& archive);
void write_distance(const BlockEncoder& e, BitWriter& w, VolumeStream& archive, std::uint16_t d);

}  // namespace kelvo::engine
