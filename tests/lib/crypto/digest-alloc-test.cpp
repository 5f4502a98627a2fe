#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "lib/crypto/digest.h"

namespace {

std::atomic<long> g_allocations{0};

void* CountingMalloc(size_t n, const char*, int)
{
    ++g_allocations;
    return std::malloc(n);
}

void* CountingRealloc(void* p, size_t n, const char*, int)
{
    ++g_allocations;
    return std::realloc(p, n);
}

void PlainFree(void* p, const char*, int)
{
    std::free(p);
}

// OpenSSL accepts a new allocator only before its first allocation.
const bool g_hooked = CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, PlainFree) == 1;

// The delta engine hashes every 2048-byte block of a file with one Digest.
// Updates must allocate nothing, and a message at most the provider's state:
// OpenSSL 3.0 frees and re-creates it at every init (later releases keep it),
// but the context and the fetched algorithm are reused. MD4, computed by the
// module itself, allocates nothing from OpenSSL at all.
TEST(DigestAllocTest, ReusedDigestAllocatesAtMostTheProviderStatePerBlock)
{
    ASSERT_TRUE(g_hooked);
    static uint8_t block[2048];
    const int kBlocks = 1000;
    for (Digest::Algo algo : {Digest::MD4, Digest::MD5, Digest::SHA1, Digest::SHA256}) {
        Digest d(algo);
        ASSERT_TRUE(d.Ok());
        uint8_t out[Digest::MAX_SIZE];
        d.Update(block, sizeof block);
        ASSERT_EQ(d.Final(out), d.Size());

        long before = g_allocations.load();
        for (int i = 0; i < kBlocks; ++i)
            d.Update(block, sizeof block);
        EXPECT_EQ(g_allocations.load() - before, 0) << "updates, algo " << algo;
        ASSERT_EQ(d.Final(out), d.Size());

        before = g_allocations.load();
        for (int i = 0; i < kBlocks; ++i) {
            block[0] = static_cast<uint8_t>(i);
            d.Update(block, sizeof block);
            ASSERT_EQ(d.Final(out), d.Size());
        }
        EXPECT_LE(g_allocations.load() - before, algo == Digest::MD4 ? 0 : kBlocks)
            << "messages, algo " << algo;
    }
}

} // namespace
