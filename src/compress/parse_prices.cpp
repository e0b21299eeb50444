// Prices of tokens from a block's code lengths.
#include "compress/parse_prices.h"

namespace kelvo::engine {
namespace {

// The price of each symbol of an alphabet: its length, or when it has none the longest length
// and `absent_bits` more.  A single-symbol alphabet's one symbol costs nothing.
void alphabet_prices(const std::uint8_t* lengths, unsigned n, bool single, unsigned single_symbol,
                     unsigned absent_bits, std::uint32_t* out) {
    unsigned longest = 0;
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] > longest) longest = lengths[i];
    const std::uint32_t absent = (longest + absent_bits) << PRICE_SHIFT;
    for (unsigned i = 0; i < n; ++i) out[i] = lengths[i] != 0 ? std::uint32_t{lengths[i]} << PRICE_SHIFT : absent;
    if (single) out[single_symbol] = 0;
}

bool any_length(const std::uint8_t* lengths, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) return true;
    return false;
}

}  // namespace

void prices_from_codes(const BlockLengths& codes, ParsePrices& prices, unsigned absent_bits) {
    std::uint32_t symbol[SYMBOL_COUNT];
    alphabet_prices(codes.symbol, SYMBOL_COUNT, !any_length(codes.symbol, SYMBOL_COUNT), codes.single_symbol,
                    absent_bits, symbol);
    for (unsigned b = 0; b < 256; ++b) prices.literal[b] = symbol[b];
    for (unsigned L = 0; L < MATCH_MIN; ++L) prices.length[L] = 0;
    for (unsigned L = MATCH_MIN; L <= MATCH_MAX; ++L) prices.length[L] = symbol[L + (FIRST_MATCH_SYMBOL - MATCH_MIN)];
    std::uint32_t classes[DISTANCE_CLASS_COUNT];
    alphabet_prices(codes.distance, DISTANCE_CLASS_COUNT, !any_length(codes.distance, DISTANCE_CLASS_COUNT),
                    codes.single_distance, absent_bits, classes);
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k)
        prices.distance_class[k] = classes[k] + (distance_extra_bits(k) << PRICE_SHIFT);
}

void default_prices(ParsePrices& prices) {
    for (unsigned b = 0; b < 256; ++b) prices.literal[b] = 8 * PRICE_ONE_BIT;
    for (unsigned L = 0; L < MATCH_MIN; ++L) prices.length[L] = 0;
    // 254 length symbols beside 256 literals: about 9 bits for a length symbol; short lengths,
    // being the commonest, a little less.
    for (unsigned L = MATCH_MIN; L <= MATCH_MAX; ++L) prices.length[L] = (L < 16 ? 7 : 9) * PRICE_ONE_BIT;
    for (unsigned k = 0; k < DISTANCE_CLASS_COUNT; ++k)
        prices.distance_class[k] = (4 + distance_extra_bits(k)) * PRICE_ONE_BIT;
}

}  // namespace kelvo::engine
