// The token stream as the compression loop hands it to the block encoder: a recorder for the
// compressor's token observer, and a replay that turns tokens back into plain bytes.
//
// The replay copies matches a byte at a time, oldest first, so overlapping matches repeat their
// pattern; it refuses a match that reaches back before the first byte.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "compress/compression_loop.h"
#include "stream_reader.h"

namespace kelvo::test {

inline std::ostream& operator<<(std::ostream& os, const Token& t) {
    if (t.symbol < 256) return os << "lit " << t.symbol;
    return os << "match " << (t.symbol - 253) << " @" << t.distance;
}

struct TokenRecorder {
    std::vector<Token> tokens;

    static void on_token(void* user_data, std::uint16_t symbol, std::uint16_t distance) {
        static_cast<TokenRecorder*>(user_data)->tokens.push_back({symbol, distance});
    }
    void attach(engine::Compressor& compressor) {
        compressor.token_observer.on_token = &TokenRecorder::on_token;
        compressor.token_observer.user_data = this;
    }
};

// The plain bytes the tokens stand for, or nothing when a match reaches before the start.
inline std::optional<std::vector<std::uint8_t>> replay_tokens(const std::vector<Token>& tokens) {
    std::vector<std::uint8_t> out;
    for (const Token& t : tokens) {
        if (t.symbol < 256) {
            out.push_back(static_cast<std::uint8_t>(t.symbol));
            continue;
        }
        const std::size_t back = std::size_t{t.distance} + 1;
        if (back > out.size()) return std::nullopt;
        for (unsigned i = 0, n = t.symbol - 253u; i < n; ++i) out.push_back(out[out.size() - back]);
    }
    return out;
}

// The plain offset at which each token starts.
inline std::vector<std::size_t> token_offsets(const std::vector<Token>& tokens) {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (const Token& t : tokens) {
        offsets.push_back(at);
        at += t.symbol < 256 ? 1 : t.symbol - 253u;
    }
    return offsets;
}

}  // namespace kelvo::test
