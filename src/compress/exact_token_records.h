// The exact encoder's tokens of a stretch of the source, kept compactly for the best level's
// guard: in groups of eight behind a flag byte (bit 7 for the group's first token, set for a
// match), a literal as its byte and a match as three bytes (length - 3, then the distance value's
// high and low byte), the layout of the exact encoder's own block buffer.  With the number of
// tokens of each of the exact encoder's blocks beside them, they are all it takes to write those
// blocks again, or to price them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/token_block_writer.h"
#include "format/stream_constants.h"

namespace kelvo::engine {

// Bytes the records of n tokens take at most: 3 per token and a flag byte per group of eight.
constexpr std::size_t exact_record_bytes_bound(std::size_t tokens) { return 3 * tokens + (tokens + 7) / 8; }

// Appends tokens to a caller's buffer of records.
struct ExactRecordWriter {
    std::uint8_t* records = nullptr;
    std::size_t size = 0;         // bytes written
    std::size_t flag_at = 0;      // the flag byte of the current group
    std::uint32_t tokens = 0;     // tokens written

    void start(std::uint8_t* buffer) {
        records = buffer;
        size = 0;
        flag_at = 0;
        tokens = 0;
    }
    void add(Token t) {
        if (tokens % 8 == 0) {
            flag_at = size;
            records[size++] = 0;
        }
        const unsigned symbol = token_symbol(t);
        records[size++] = static_cast<std::uint8_t>(symbol);
        if (symbol >= FIRST_MATCH_SYMBOL) {
            records[flag_at] = static_cast<std::uint8_t>(records[flag_at] | (0x80u >> (tokens % 8)));
            records[size++] = static_cast<std::uint8_t>(token_distance(t) >> 8);
            records[size++] = static_cast<std::uint8_t>(token_distance(t));
        }
        ++tokens;
    }
};

// Reads the records back in order.
struct ExactRecordReader {
    const std::uint8_t* next = nullptr;
    unsigned flags = 0;
    std::uint32_t index = 0;  // tokens read

    explicit ExactRecordReader(const std::uint8_t* records) : next(records) {}

    Token read() {
        if (index++ % 8 == 0)
            flags = *next++;
        else
            flags <<= 1;
        if ((flags & 0x80) == 0) return literal_token(*next++);
        const Token t = match_token(next[0] + MATCH_MIN, (unsigned{next[1]} << 8) | next[2]);
        next += 3;
        return t;
    }
};

// The exact encoder's tokens of one chunk: the records, and how many of them each of its blocks
// holds (the chunk begins and ends on a boundary of the exact encoder's blocks).
struct ExactChunkTokens {
    const std::uint8_t* records = nullptr;
    const std::uint32_t* block_tokens = nullptr;
    unsigned block_count = 0;
};

}  // namespace kelvo::engine
