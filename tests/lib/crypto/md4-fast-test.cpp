/*
 * Checks the module's streaming MD4 against OpenSSL's on pseudo-random data from fixed seeds. The
 * same bytes go to the reference in one call and to the module's hasher in random pieces, and the
 * two digests must be equal. One hasher object serves message after message with no reset call
 * between them, so the tests also rely on Final leaving it ready for a new message.
 */
#include "lib/crypto/md4-fast.h"

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

// OpenSSL's own MD4, from a library context of the test's own, as the
// reference the module's implementation must agree with.
class ReferenceMd4 {
public:
    // The members are built in the order they are declared: the context first, then the legacy
    // provider loaded into it, then the MD4 fetch. OpenSSL 3 keeps MD4 in the legacy provider, so
    // without that load the fetch yields null and Ok() is false.
    ReferenceMd4()
        : m_ctx(OSSL_LIB_CTX_new()), m_legacy(OSSL_PROVIDER_load(m_ctx.get(), "legacy")),
          m_md(EVP_MD_fetch(m_ctx.get(), "MD4", nullptr))
    {
    }
    bool Ok() const { return m_md != nullptr; }
    std::vector<uint8_t> Of(const std::vector<uint8_t>& data) const
    {
        std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        // A failed digest ends up as an empty vector, which cannot equal a full digest, so the
        // comparison fails.
        if (EVP_Digest(data.data(), data.size(), out.data(), &len, m_md.get(), nullptr) != 1)
            len = 0;
        out.resize(len);
        return out;
    }

private:
    struct CtxFree {
        void operator()(OSSL_LIB_CTX* c) const { OSSL_LIB_CTX_free(c); }
    };
    struct ProviderFree {
        void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
    };
    struct MdFree {
        void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    };
    // Destruction runs in reverse order, so the context that the provider and the digest came from
    // is freed last.
    std::unique_ptr<OSSL_LIB_CTX, CtxFree> m_ctx;
    std::unique_ptr<OSSL_PROVIDER, ProviderFree> m_legacy;
    std::unique_ptr<EVP_MD, MdFree> m_md;
};

// Feeds data in random pieces (empty ones included), so the buffered head,
// the whole-block run and the ragged tail all meet every offset.
std::vector<uint8_t> Chunked(crypto_internal::Md4& md4, const std::vector<uint8_t>& data, std::mt19937& rng,
                             size_t maxChunk)
{
    // maxChunk must be above zero, or the loop below would never advance on non-empty data.
    std::uniform_int_distribution<size_t> piece(0, maxChunk);
    size_t at = 0;
    while (at < data.size()) {
        const size_t n = std::min(piece(rng), data.size() - at);
        md4.Update(data.data() + at, n);
        at += n;
    }
    std::vector<uint8_t> out(crypto_internal::Md4::SIZE);
    md4.Final(out.data());
    return out;
}

std::vector<uint8_t> SeededBytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

TEST(Md4FastTest, AgreesWithOpenSslOnEveryLengthAndSplit)
{
    const ReferenceMd4 reference;
    ASSERT_TRUE(reference.Ok());
    std::mt19937 rng(1320);
    crypto_internal::Md4 md4;
    const std::vector<uint8_t> all = SeededBytes(rng, 10000);
    for (size_t len = 0; len <= all.size(); ++len) {
        const std::vector<uint8_t> data(all.begin(), all.begin() + static_cast<long>(len));
        // Pieces of up to 70 bytes fall on both sides of MD4's 64-byte block.
        ASSERT_EQ(Chunked(md4, data, rng, len < 200 ? 70 : 300), reference.Of(data)) << "length " << len;
    }
}

TEST(Md4FastTest, AgreesWithOpenSslOnLargeMessages)
{
    const ReferenceMd4 reference;
    ASSERT_TRUE(reference.Ok());
    std::mt19937 rng(4);
    crypto_internal::Md4 md4;
    // The lengths leave 0, 37 and 63 bytes after the last whole 64-byte block.
    for (size_t len : {size_t{1} << 20, (size_t{3} << 20) + 37, (size_t{5} << 20) - 1}) {
        const std::vector<uint8_t> data = SeededBytes(rng, len);
        EXPECT_EQ(Chunked(md4, data, rng, 1 << 18), reference.Of(data)) << "length " << len;
        md4.Update(data.data(), data.size());
        std::vector<uint8_t> whole(crypto_internal::Md4::SIZE);
        md4.Final(whole.data());
        EXPECT_EQ(whole, reference.Of(data)) << "one update, length " << len;
    }
}

} // namespace
