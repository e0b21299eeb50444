// The best level's block output: plans through the token block writer's planner or in the exact
// encoder's way, and writes the block planned last.
#include "compress/best_block_output.h"

#include <algorithm>
#include <iterator>

#include "compress/length_tables.h"

namespace kelvo::engine {
namespace {

// The symbol and distance codes of `lengths` as the token block writer takes them.
void block_code_of(const BlockLengths& lengths, BlockCode& code) {
    // The code of the length codes is left out here: exact_block_tables copies it itself, while
    // plan_block leaves that choice to the planner.
    std::copy(std::begin(lengths.symbol), std::end(lengths.symbol), code.symbol_lengths);
    std::copy(std::begin(lengths.distance), std::end(lengths.distance), code.distance_lengths);
    code.single_symbol = lengths.single_symbol;
    code.single_distance_class = lengths.single_distance;
}

}  // namespace

void exact_block_tables(const BlockLengths& lengths, BlockTables& t) {
    BlockCode& code = t.code;
    block_code_of(lengths, code);
    // When every symbol length is zero there are no lengths to list, so the item list and the
    // count field stay at 0.
    t.symbols_single = std::all_of(std::begin(lengths.symbol), std::end(lengths.symbol), [](std::uint8_t L) { return L == 0; });
    // The tables are reused from block to block, so the count must restart before items are
    // appended.
    t.item_count = 0;
    t.symbol_count_field = 0;
    if (!t.symbols_single) {
        const unsigned n = used_length_count(lengths.symbol, SYMBOL_COUNT);
        t.symbol_count_field = n;
        for_each_standard_item(lengths.symbol, n, [&](LengthTableItem item) { t.items[t.item_count++] = item; });
    }
    std::copy(std::begin(lengths.length_code), std::end(lengths.length_code), t.length_code_lengths);
    t.length_codes_single =
        std::all_of(std::begin(lengths.length_code), std::end(lengths.length_code), [](std::uint8_t L) { return L == 0; });
    // With a single symbol no length items exist, so the field is set to 0 whatever `lengths`
    // holds.
    t.single_length_code = static_cast<std::uint8_t>(t.symbols_single ? 0 : lengths.single_length_code);
    // Code values are worked out from the lengths alone, so these calls must follow the copies
    // above.
    assign_canonical_code_values(code.symbol_lengths, SYMBOL_COUNT, t.symbol_codes);
    assign_canonical_code_values(code.distance_lengths, DISTANCE_CLASS_COUNT, t.distance_codes);
    assign_canonical_code_values(t.length_code_lengths, LENGTH_CODE_COUNT, t.length_code_codes);
    // Counts the block's header only; keep_planned adds the bits of the tokens.
    t.bits = static_cast<std::uint32_t>(block_header_bits(lengths));
}

// Overwrites the tables of any earlier plan, so write_planned can write only the latest one.
std::uint64_t PackedBlockOutput::plan_exact_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) {
    exact_block_tables(lengths, tables_);
    return keep_planned(tokens, n, lengths);
}

std::uint64_t PackedBlockOutput::plan_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) {
    BlockCode code;
    block_code_of(lengths, code);
    plan_block_tables(code, tables_);
    return keep_planned(tokens, n, lengths);
}

// Keeps the pointer, not a copy: the tokens must stay in place and unchanged until write_planned
// has run. With 300 bits of tables and 5000 bits of tokens it returns 5300.
std::uint64_t PackedBlockOutput::keep_planned(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) {
    tokens_ = tokens;
    count_ = n;
    SymbolCounts counts;
    count_tokens(tokens, n, counts);
    return tables_.bits + block_token_bits(lengths, counts);
}

}  // namespace kelvo::engine
