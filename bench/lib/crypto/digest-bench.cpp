#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "lib/crypto/digest.h"
#include "lib/crypto/md4-fast.h"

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

// The module's own MD4 on its own, and OpenSSL's, which Digest used before,
// so that the choice between them can be checked again on any machine.
void BM_Md4StreamFast(benchmark::State& state)
{
    std::vector<uint8_t> chunk(1 << 20, 0x5a);
    crypto_internal::Md4 md4;
    for (auto _ : state)
        md4.Update(chunk.data(), chunk.size());
    uint8_t out[crypto_internal::Md4::SIZE];
    md4.Final(out);
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Md4StreamFast);

void BM_Md4StreamOpenSsl(benchmark::State& state)
{
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
    EVP_MD* md = EVP_MD_fetch(lib, "MD4", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
        state.SkipWithError("OpenSSL MD4 unavailable");
    } else {
        std::vector<uint8_t> chunk(1 << 20, 0x5a);
        for (auto _ : state)
            EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(lib);
}
BENCHMARK(BM_Md4StreamOpenSsl);

} // namespace
