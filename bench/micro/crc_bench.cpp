// Micro-benchmark of the plain data's CRC: the per-byte table step over blocks of the sizes the
// block reader and writer use.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/context.h"
#include "container/crc32.h"

namespace {

void BM_crc_add_bytes(benchmark::State& state) {
    kelvo::platform::Platform platform;
    auto ctx = std::make_unique<kelvo::engine::Context>(platform);
    kelvo::engine::build_crc_lookup_table(*ctx);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    ctx->op.crc_value = 0xFFFFFFFFu;
    for (auto _ : state) {
        kelvo::engine::crc_add_bytes(*ctx, block.data(), block.size());
        benchmark::DoNotOptimize(ctx->op.crc_value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc_add_bytes)->Arg(4096)->Arg(4352);

}  // namespace
