// A test-side bit writer: fields of any width, most significant bit first, into a byte vector.
//
// The tests craft packed streams with it, valid and damaged, without going through the
// library's own writer, so that a fault in one cannot hide the same fault in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::testing {

class StreamBitWriter {
public:
    // Appends the low n bits of value (n at most 32), first bit most significant.
    void put(unsigned n, std::uint32_t value) {
        for (unsigned k = n; k-- > 0;) put_bit((value >> k) & 1u);
    }

    void put_bit(unsigned bit) {
        if (bit_count_ % 8 == 0) bytes_.push_back(0);
        if (bit != 0) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bit_count_ % 8)));
        ++bit_count_;
    }

    // Appends n one bits.
    void put_ones(unsigned n) {
        for (unsigned k = 0; k < n; ++k) put_bit(1);
    }

    std::size_t bit_count() const { return bit_count_; }

    // The stream so far, its last byte completed with zero bits.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bit_count_ = 0;
};

}  // namespace kelvo::testing
