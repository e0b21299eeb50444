// Token blocks: the Huffman code of a block, or its bytes as flat literals when that is smaller.
#include "compress/token_blocks.h"

#include <algorithm>
#include <iterator>

namespace kelvo::engine {
namespace {

// Prices before a chunk's first block is sent, and of symbols the last block had no code for.
constexpr std::uint8_t START_LITERAL_BITS = 8;
constexpr std::uint8_t START_LENGTH_BITS = 7;
constexpr std::uint8_t START_CLASS_BITS = 4;
constexpr std::uint8_t ABSENT_SYMBOL_BITS = 12;

}  // namespace

// The tokens go into the caller's `room`, which is kept by pointer, as is `first`, the plain bytes
// of the first block. The flat plan is dropped too, so the next flush plans it anew.
void TokenBlocks::start(Token* room, unsigned room_tokens, const std::uint8_t* first) {
    tokens = room;
    max_tokens = room_tokens;
    count = 0;
    block_start = first;
    block_bytes = 0;
    counts.clear();
    flat_planned = false;
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s)
        symbol_bits[s] = s < FIRST_MATCH_SYMBOL ? START_LITERAL_BITS : START_LENGTH_BITS;
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k)
        class_bits[k] = static_cast<std::uint8_t>(START_CLASS_BITS + distance_extra_bits(k));
}

void TokenBlocks::set_prices(const BlockCode& sent) {
    const bool symbols_single = std::all_of(std::begin(sent.symbol_lengths), std::end(sent.symbol_lengths),
                                            [](std::uint8_t L) { return L == 0; });
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) {
        // The one symbol of the single-symbol form is written with zero bits but priced at 1,
        // since 0 here means no code and would turn into ABSENT_SYMBOL_BITS.
        const unsigned L = symbols_single ? (s == sent.single_symbol ? 1u : 0u) : sent.symbol_lengths[s];
        symbol_bits[s] = static_cast<std::uint8_t>(L != 0 ? L : ABSENT_SYMBOL_BITS);
    }
    const bool classes_single = std::all_of(std::begin(sent.distance_lengths), std::end(sent.distance_lengths),
                                            [](std::uint8_t L) { return L == 0; });
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k) {
        const unsigned L = classes_single ? (k == sent.single_distance_class ? 1u : 0u) : sent.distance_lengths[k];
        // Extra bits are added whether or not the class has a code: class 12 without one costs 12
        // + 11 = 23.
        class_bits[k] = static_cast<std::uint8_t>((L != 0 ? L : ABSENT_SYMBOL_BITS) + distance_extra_bits(k));
    }
}

// Needs `flat_tables` planned, and leaves `block_start` and `block_bytes` for flush to advance.
void TokenBlocks::write_flat(PackedBits& out) {
    const std::uint8_t* p = block_start;
    std::uint32_t left = block_bytes;
    while (left > 0) {
        // Each byte is one literal token, so the count field limits the bytes per block: 70000
        // bytes go out as 65535 and then 4465.
        const unsigned n = std::min<std::uint32_t>(left, MAX_BLOCK_TOKENS);
        write_block_head(out, flat_tables, n);
        // Under the flat code a literal's code is the byte itself.
        unsigned i = 0;
        // Four codes in one field, first byte highest, give the same bits as four single puts.
        for (; i + 4 <= n; i += 4)
            out.put(32, std::uint32_t{p[i]} << 24 | std::uint32_t{p[i + 1]} << 16 | std::uint32_t{p[i + 2]} << 8 |
                            p[i + 3]);
        for (; i < n; ++i) out.put(8, p[i]);
        p += n;
        left -= n;
    }
}

void TokenBlocks::flush(PackedBits& out) {
    if (count == 0) return;
    build_block_code(counts, code);
    plan_block_tables(code, tables);
    const std::uint64_t coded_bits = block_bits(tables, counts);
    if (!flat_planned) {
        BlockCode flat;
        // 256 lengths of 8 fill the code space exactly: 256 * 2^(16 - 8) = 65536. The distance
        // lengths stay 0, the single-symbol form with class 0.
        for (unsigned s = 0; s < FIRST_MATCH_SYMBOL; ++s) flat.symbol_lengths[s] = 8;
        plan_block_tables(flat, flat_tables);
        flat_planned = true;
    }
    // Rounded up, as each started block pays for its own head: 65536 bytes make 2 blocks.
    const std::uint64_t flat_blocks = (block_bytes + MAX_BLOCK_TOKENS - 1) / MAX_BLOCK_TOKENS;
    const std::uint64_t flat_bits = std::uint64_t{block_bytes} * 8 + flat_blocks * flat_tables.bits;
    if (flat_bits < coded_bits) {
        write_flat(out);
        // After a flat block every match symbol is priced as absent, at 12 bits, and every literal
        // at 8.
        set_prices(flat_tables.code);
    } else {
        write_token_block(out, tables, tokens, count);
        set_prices(code);
    }
    // Must come before `block_bytes` is cleared.
    block_start += block_bytes;
    block_bytes = 0;
    count = 0;
    counts.clear();
}

}  // namespace kelvo::engine
