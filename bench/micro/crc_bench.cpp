// Micro-benchmark of the plain data's CRC: the per-byte table step over blocks of the sizes the
// block reader and writer use (4096 and 4352 bytes) and the unpack's chunks (65536).
#include <benchmark/benchmark.h>

#include <vector>

#include "container/crc32.h"

namespace {

void BM_crc_add_bytes(benchmark::State& state) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    std::uint32_t crc_value = 0xFFFFFFFFu;
    for (auto _ : state) {
        kelvo::engine::crc_add_bytes(crc_value, block.data(), block.size());
        benchmark::DoNotOptimize(crc_value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc_add_bytes)->Arg(4096)->Arg(4352)->Arg(65536);

}  // namespace
