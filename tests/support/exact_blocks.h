// The exact encoder's tokens of some data, kept as the best level keeps them: its records, and
// the number of tokens in each of its blocks, found by its own rule (a block is sent when a
// group of eight tokens is about to start with 16360 or more bytes of records held).
#pragma once

#include <cstdint>
#include <vector>

#include "compress/exact_token_records.h"
#include "packing_context.h"

namespace kelvo::test {

struct ExactBlocks {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> records;
    std::vector<std::uint32_t> block_tokens;
};

inline ExactBlocks exact_blocks(const std::vector<std::uint8_t>& data) {
    const PackOutcome exact = compress_bytes(data);
    ExactBlocks b;
    b.stream = exact.stream;
    b.records.resize(engine::exact_record_bytes_bound(exact.tokens.size()) + 1);
    engine::ExactRecordWriter writer;
    writer.start(b.records.data());
    std::uint32_t record_bytes = 0, in_block = 0;
    for (std::size_t i = 0; i < exact.tokens.size(); ++i) {
        if (i % 8 == 0) {
            if (record_bytes >= 16360) {
                b.block_tokens.push_back(in_block);
                in_block = 0;
                record_bytes = 0;
            }
            ++record_bytes;
        }
        const std::uint16_t symbol = exact.tokens[i].symbol;
        record_bytes += symbol < 256 ? 1 : 3;
        writer.add(symbol < 256 ? engine::literal_token(static_cast<std::uint8_t>(symbol))
                                : engine::match_token(symbol - 253u, exact.tokens[i].distance));
        ++in_block;
    }
    if (in_block != 0) b.block_tokens.push_back(in_block);
    return b;
}

inline engine::ExactChunkTokens chunk_tokens(const ExactBlocks& b) {
    return {b.records.data(), b.block_tokens.data(), static_cast<unsigned>(b.block_tokens.size())};
}

}  // namespace kelvo::test
