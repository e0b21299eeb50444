// The chunk joiner: 16 bits at a time through the batch writer, the rare byte with an effect
// through write_bits.
#include "compress/chunk_joiner.h"

namespace kelvo::engine {
namespace {

// The bytes 16 bits can complete through the batch writer, with the four it may hold whole.
constexpr std::uint32_t QUIET_FIELD_BYTES = 8;

}  // namespace

void write_packed_bits(BitWriter& w, VolumeStream& archive, const std::uint8_t* bytes, std::uint64_t bit_count) {
    const ErrorState& error = *archive.error;
    std::uint64_t whole_pairs = bit_count / 16;
    const std::uint8_t* p = bytes;
    BitBatch batch;
    batch.begin(w, archive);
    while (whole_pairs > 0) {
        const std::uint16_t v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        --whole_pairs;
        if (batch.budget >= QUIET_FIELD_BYTES) {
            batch.put(16, v);
            batch.emit_words(archive);
            continue;
        }
        batch.end(w, archive);
        write_bits(w, archive, 16, v);
        if (failed(error)) return;
        batch.begin(w, archive);
    }
    batch.end(w, archive);
    unsigned tail = static_cast<unsigned>(bit_count % 16);
    if (tail == 0) return;
    const std::uint16_t v = static_cast<std::uint16_t>(tail > 8 ? (p[0] << 8 | p[1]) : p[0] << 8);
    write_bits(w, archive, tail, static_cast<std::uint16_t>(v >> (16 - tail)));
}

}  // namespace kelvo::engine
