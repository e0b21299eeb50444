// The block encoder: gathers tokens in a 16384-byte buffer and writes them as blocks with their
// three Huffman codes.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

void encoder_start(Context& ctx);
void record_symbol(Context& ctx, std::uint16_t symbol, std::uint16_t distance);
void encoder_end(Context& ctx);
void emit_block(Context& ctx);
void count_length_code_freqs(Context& ctx);
void write_small_lengths(Context& ctx, unsigned n, unsigned w, int zero_skip_index);
void write_symbol_lengths(Context& ctx);
void write_distance(Context& ctx, std::uint16_t d);

}  // namespace kelvo::engine
