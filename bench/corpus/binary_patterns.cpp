// random.bin and runs.bin: the two ends of the scale, data with no structure and data that is
// almost all repetition.
#include "corpus.h"

namespace kelvo::corpus {

Bytes random_noise() {
    Random random(0x6B656C766F01ull);
    Bytes out(1u << 20);
    for (std::size_t i = 0; i < out.size(); i += 8) {
        std::uint64_t v = random.next();
        for (int k = 0; k < 8; ++k, v >>= 8) out[i + k] = static_cast<std::uint8_t>(v);
    }
    return out;
}

// Runs of one byte (most of them longer than a match can be), runs of a short pattern, and
// zero-filled stretches as in sparse files, with a few stray bytes between them.
Bytes long_runs() {
    Random random(0x6B656C766F02ull);
    const std::size_t size = 1u << 20;
    Bytes out;
    out.reserve(size + 20000);
    const std::uint8_t common[] = {0x00, 0xFF, 0x20, 0x55, 0xAA, 0x0A, 0x30, 0x7F};
    while (out.size() < size) {
        switch (random.weighted({40, 20, 5, 35})) {
            case 0: {  // one byte, repeated
                const std::uint8_t b = random.chance(70) ? random.pick(common) : static_cast<std::uint8_t>(random.below(256));
                out.insert(out.end(), random.between(4, 700), b);
                break;
            }
            case 1: {  // a pattern of 2 to 8 bytes, repeated
                Bytes unit(random.between(2, 8));
                for (auto& b : unit) b = static_cast<std::uint8_t>(random.below(256));
                for (std::uint32_t k = 0, n = random.between(20, 1000); k < n; ++k) out.push_back(unit[k % unit.size()]);
                break;
            }
            case 2:  // zeros, as in the holes of a sparse file
                out.insert(out.end(), random.between(4096, 16384), 0);
                break;
            default:  // a few stray bytes
                for (std::uint32_t k = 0, n = random.between(1, 40); k < n; ++k)
                    out.push_back(static_cast<std::uint8_t>(random.below(256)));
                break;
        }
    }
    out.resize(size);
    return out;
}

}  // namespace kelvo::corpus
