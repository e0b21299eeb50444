// Token blocks: the tokens a match finder chooses, gathered into blocks of the stream and
// written through the token block writer.
//
// A block is sent when it holds `max_tokens` tokens, and at the end of a chunk.  Its codes are
// the Huffman codes of its counts.  When the bytes the block stands for would take fewer bits
// as plain literals under the flat code (every byte value 8 bits, so a literal's code is the
// byte itself, and the length table a single length code), they are sent that way instead, in
// blocks of up to 65535 literals: incompressible data gains less from its few matches and from
// a Huffman code of its near-even counts than those cost in tables.
//
// After each block the lengths of its codes are kept as the prices a match finder may weigh
// its next choices with (`symbol_bits`, `class_bits`): how many bits a literal, a match length
// and a distance class took in the block just sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "compress/packed_bits.h"
#include "compress/token_block_writer.h"

namespace kelvo::engine {

// The most bytes the blocks of `plain_bytes` bytes can take when TokenBlocks sends them with at
// most `max_tokens` tokens a block: a block never takes more than its bytes as flat literals
// (8 bits each, in pieces of up to 65535 bytes with a head each).
inline constexpr std::size_t token_blocks_bound(std::size_t plain_bytes, unsigned max_tokens) {
    const std::size_t blocks = plain_bytes / max_tokens + 1;
    const std::size_t flat_pieces = blocks + plain_bytes / MAX_BLOCK_TOKENS;
    return plain_bytes + flat_pieces * BLOCK_HEAD_BYTES_BOUND + 8;
}

struct TokenBlocks {
    Token* tokens = nullptr;  // room for max_tokens (the encoder's workspace)
    unsigned max_tokens = 0;
    unsigned count = 0;
    const std::uint8_t* block_start = nullptr;  // the first plain byte of the block being gathered
    std::uint32_t block_bytes = 0;              // the plain bytes its tokens stand for
    BlockCounts counts;
    BlockCode code;
    BlockTables tables;
    BlockTables flat_tables;
    bool flat_planned = false;
    // Prices of the last block's codes, in bits: literals and match lengths by symbol, distance
    // classes with their extra bits.  A symbol the block had no code for is priced high.
    std::uint8_t symbol_bits[SYMBOL_COUNT] = {};
    std::uint8_t class_bits[DISTANCE_CLASS_COUNT] = {};

    // Starts the blocks of a chunk whose first plain byte is `first`.
    void start(Token* room, unsigned room_tokens, const std::uint8_t* first);
    // Adds a token; sends the block when it is full.
    void add(Token t, PackedBits& out) {
        tokens[count++] = t;
        counts.add(t);
        block_bytes += token_bytes(t);
        if (count == max_tokens) flush(out);
    }
    // Sends the tokens gathered so far as one block (nothing when there are none).
    void flush(PackedBits& out);

    // Whether a match of `length` bytes (a copy of those at `bytes`) with distance value
    // `distance_value` takes fewer bits than those bytes as literals, by the last block's prices.
    bool match_pays(const std::uint8_t* bytes, unsigned length, unsigned distance_value) const {
        unsigned literals = 0;
        for (unsigned i = 0; i < length; ++i) literals += symbol_bits[bytes[i]];
        const unsigned k = distance_class(static_cast<std::uint16_t>(distance_value));
        return symbol_bits[length + FIRST_MATCH_SYMBOL - MATCH_MIN] + class_bits[k] < literals;
    }

private:
    void write_flat(PackedBits& out);
    void set_prices(const BlockCode& sent);
};

// The workspace of an encoder that gathers its tokens in TokenBlocks: the encoder's record
// `Workspace` (its tables, and its TokenBlocks as the member `blocks`), then room for the
// tokens of one block.
template <class Workspace>
constexpr std::size_t token_workspace_bytes(unsigned max_tokens) {
    return sizeof(Workspace) + std::size_t{max_tokens} * sizeof(Token);
}

// Makes the record at the start of `workspace` (its tables left as they were) and starts its
// blocks on the room behind it, for a chunk whose first plain byte is `first`.
template <class Workspace>
Workspace& start_token_workspace(void* workspace, unsigned max_tokens, const std::uint8_t* first) {
    auto* ws = new (workspace) Workspace;
    ws->blocks.start(reinterpret_cast<Token*>(static_cast<std::uint8_t*>(workspace) + sizeof(Workspace)), max_tokens,
                     first);
    return *ws;
}

}  // namespace kelvo::engine
