// Shared pieces of the fuzz targets: the check that stops a run, input slicing, and a CRC of
// the plain data computed here on its own, so that a target can tell a true success from a
// failure reported as one.
//
// Each target is built twice: against libFuzzer, and as a replay program (replay_main.cpp)
// that the test suite runs on the seed corpus and on the kept regression inputs.  A failed
// check prints what failed and aborts, which both libFuzzer and the test runner report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                    \
    do {                                                                         \
        if (!(condition)) ::kelvo::fuzz::check_failed(#condition, __FILE__, __LINE__); \
    } while (0)

namespace kelvo::fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// Takes bytes off the front of the input; reads past the end give zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() {
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    std::vector<std::uint8_t> take(std::size_t n) {
        n = n < remaining() ? n : remaining();
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return take(remaining()); }
    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Whether an archive of `total` bytes needs volumes beyond .999 when split into volumes of
// `volume_size` bytes (-1: not split), the one reason a pack may refuse a volume size.
inline bool needs_more_than_999_volumes(std::uint64_t total, std::int32_t volume_size) {
    return volume_size != -1 && total / static_cast<std::uint32_t>(volume_size) + 1 > 1000;
}

// The volumes an unpack of a pack's `volumes` opens.  That is every volume, except for an empty
// file: its stream is never decoded, and starting the bit reader takes only the first two packed
// bytes, so only the volumes that hold them (and the one after a volume that ends with them)
// are opened.
inline std::int16_t volumes_an_unpack_opens(std::int16_t volumes, bool empty, std::int32_t volume_size) {
    if (empty && volume_size != -1) return static_cast<std::int16_t>(volume_size - 40 <= 2 ? 2 : 1);
    return volumes;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The archive's CRC of plain data: table and update both shift right arithmetically; start
// 0xFFFFFFFF, complemented at the end.
inline std::uint32_t plain_crc(const std::vector<std::uint8_t>& bytes) {
    auto sar = [](std::uint32_t v, unsigned k) {
        return (v >> k) | ((v & 0x80000000u) ? ~(0xFFFFFFFFu >> k) : 0u);
    };
    static const std::vector<std::uint32_t> table = [&] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i;
            for (int k = 0; k < 8; ++k) r = (r & 1u) ? (sar(r, 1) ^ 0xEDB88320u) : sar(r, 1);
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t v = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) v = table[(v ^ b) & 0xFFu] ^ sar(v, 8);
    return ~v;
}

}  // namespace kelvo::fuzz
