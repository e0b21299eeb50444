// Decoding tables: block headers, code length tables, lookup tables with overflow trees.
#pragma once

#include <cstdint>

#include "api/context.h"

namespace kelvo::engine {

inline constexpr unsigned SYMBOL_TABLE_BITS = 12;
inline constexpr unsigned SMALL_TABLE_BITS = 8;

void reset_symbol_decoder(Context& ctx);
std::uint16_t decode_symbol(Context& ctx);
std::uint16_t decode_distance(Context& ctx);
void read_small_lengths(Context& ctx, unsigned alphabet_size, unsigned field_width, int zero_skip_index);
void read_symbol_lengths(Context& ctx);
// Records -6 when the lengths do not fill the code space exactly; the table is then untouched.
void build_lookup_table(Context& ctx, unsigned n, const std::uint8_t* lengths, unsigned b, std::uint16_t* table);

}  // namespace kelvo::engine
