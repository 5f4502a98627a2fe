#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/crypto/digest.h"

namespace {

// The delta engine's strong sums: one MD4 per 2048-byte block, one Digest
// reused for every block of a file.
void BM_Md4PerBlockReused(benchmark::State& state)
{
    std::vector<uint8_t> block(2048, 0x5a);
    Digest d(Digest::MD4);
    uint8_t out[Digest::MAX_SIZE];
    for (auto _ : state) {
        d.Update(block.data(), block.size());
        benchmark::DoNotOptimize(d.Final(out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Md4PerBlockReused);

// The same with a fresh object per block, for comparison.
void BM_Md4PerBlockFresh(benchmark::State& state)
{
    std::vector<uint8_t> block(2048, 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(Digest::HexOf(Digest::MD4, block.data(), block.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Md4PerBlockFresh);

// The whole-file hash: one message over a large buffer.
void BM_Md4Stream(benchmark::State& state)
{
    std::vector<uint8_t> chunk(1 << 20, 0x5a);
    Digest d(Digest::MD4);
    for (auto _ : state)
        d.Update(chunk.data(), chunk.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Md4Stream);

} // namespace
