// Where the best level's chunk encoder writes its blocks: an interface, and the output into a
// packed bit stream in memory through the token block writer.
//
// A block is planned first and written after, so that the encoder knows what a block costs
// before it decides to write it (the guard compares that with the exact encoder's bits).  Two
// plans: the writer's own, which sends the tables as cheaply as it finds, and the exact
// encoder's, which sends them as the exact encoder does (its code of the length codes, its split
// of the zero runs), so that the exact encoder's blocks come out bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/block_cost.h"
#include "compress/packed_bits.h"
#include "compress/token_block_writer.h"

namespace kelvo::engine {

// Where the blocks of a chunk go.
class BestBlockOutput {
public:
    virtual ~BestBlockOutput() = default;
    // Forgets every block of the chunk written so far.
    virtual void restart() = 0;
    // Plans a block of n tokens (1 to 65535) with these code lengths, which cover every symbol of
    // its tokens, and returns the bits it takes; the plan is kept until the next one.  The tables
    // are sent as cheaply as the writer finds.
    virtual std::uint64_t plan_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) = 0;
    // The same with the tables exactly as the exact encoder sends them: the code of the length
    // codes given in `lengths` and its split of the zero runs.
    virtual std::uint64_t plan_exact_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) = 0;
    // Writes the block planned last.
    virtual void write_planned() = 0;
};

// The tables of a block exactly as the exact encoder sends them, for lengths that
// choose_exact_codes gave.
void exact_block_tables(const BlockLengths& lengths, BlockTables& tables);

// The output into a packed bit stream in memory, through the token block writer.
class PackedBlockOutput final : public BestBlockOutput {
public:
    PackedBlockOutput(PackedBits& out, std::uint8_t* buffer, std::size_t capacity)
        : out_(out), buffer_(buffer), capacity_(capacity) {}
    void restart() override { out_.start(buffer_, capacity_); }
    std::uint64_t plan_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) override;
    std::uint64_t plan_exact_block(const Token* tokens, std::uint32_t n, const BlockLengths& lengths) override;
    void write_planned() override { write_token_block(out_, tables_, tokens_, count_); }

private:
    // Keeps the tokens of the block whose tables were just planned; the bits the block takes.
    std::uint64_t keep_planned(const Token* tokens, std::uint32_t n, const BlockLengths& lengths);

    PackedBits& out_;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    BlockTables tables_;
    const Token* tokens_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace kelvo::engine
