#include "lib/crypto/provider-context.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace crypto_internal {

namespace {

// MD4, DES, Blowfish and RC4 live in the legacy provider. Loading a provider
// explicitly stops the default one from loading on its own, so both are
// loaded, into a context of our own so that no other user of OpenSSL in the
// process sees the legacy algorithms.
const char* const kDigestNames[] = {"MD4", "MD5", "SHA1", "SHA256"};
const char* const kCipherNames[] = {"BF-CFB", "DES-ECB", "DES-EDE3-CBC", "RC4", "AES-128-CBC"};
constexpr int kDigestCount = sizeof(kDigestNames) / sizeof(kDigestNames[0]);
constexpr int kCipherCount = sizeof(kCipherNames) / sizeof(kCipherNames[0]);

struct LibCtxFree {
    void operator()(OSSL_LIB_CTX* ctx) const { OSSL_LIB_CTX_free(ctx); }
};
struct ProviderFree {
    void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
};
struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

class ProviderContext {
public:
    ProviderContext() : m_ctx(OSSL_LIB_CTX_new())
    {
        if (!m_ctx)
            return;
        m_default.reset(OSSL_PROVIDER_load(m_ctx.get(), "default"));
        m_legacy.reset(OSSL_PROVIDER_load(m_ctx.get(), "legacy"));
        for (int i = 0; i < kDigestCount; ++i)
            m_digests[i].reset(EVP_MD_fetch(m_ctx.get(), kDigestNames[i], nullptr));
        for (int i = 0; i < kCipherCount; ++i)
            m_ciphers[i].reset(EVP_CIPHER_fetch(m_ctx.get(), kCipherNames[i], nullptr));
        m_hmac.reset(EVP_MAC_fetch(m_ctx.get(), "HMAC", nullptr));
    }

    // Members go in reverse order: algorithms, then providers, then the context.
    ~ProviderContext() = default;

    OSSL_LIB_CTX* ctx() const { return m_ctx.get(); }
    const EVP_MD* digest(int i) const { return m_digests[i].get(); }
    const EVP_CIPHER* cipher(int i) const { return m_ciphers[i].get(); }
    EVP_MAC* hmac() const { return m_hmac.get(); }

private:
    std::unique_ptr<OSSL_LIB_CTX, LibCtxFree> m_ctx;
    std::unique_ptr<OSSL_PROVIDER, ProviderFree> m_default;
    std::unique_ptr<OSSL_PROVIDER, ProviderFree> m_legacy;
    std::unique_ptr<EVP_MD, MdFree> m_digests[kDigestCount];
    std::unique_ptr<EVP_CIPHER, CipherFree> m_ciphers[kCipherCount];
    std::unique_ptr<EVP_MAC, MacFree> m_hmac;
};

const ProviderContext& Instance()
{
    static const ProviderContext instance;
    return instance;
}

bool InRange(int i, int count)
{
    return i >= 0 && i < count;
}

} // namespace

OSSL_LIB_CTX* LibContext()
{
    return Instance().ctx();
}

const EVP_MD* FetchedDigest(Digest::Algo algo)
{
    return InRange(algo, kDigestCount) ? Instance().digest(algo) : nullptr;
}

const char* DigestName(Digest::Algo algo)
{
    return InRange(algo, kDigestCount) ? kDigestNames[algo] : nullptr;
}

const EVP_CIPHER* FetchedCipher(Cipher::Algo algo)
{
    return InRange(algo, kCipherCount) ? Instance().cipher(algo) : nullptr;
}

EVP_MAC* FetchedHmac()
{
    return Instance().hmac();
}

} // namespace crypto_internal
