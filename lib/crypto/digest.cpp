#include "lib/crypto/digest.h"

#include <utility>

#include <openssl/evp.h>

#include "lib/crypto/md4-fast.h"
#include "lib/crypto/provider-context.h"

void Digest::CtxFree::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

// MD4 is the delta engine's whole-file hash, bound by its speed: our own
// code outruns OpenSSL's there and needs no legacy provider.
Digest::Digest(Algo algo) : m_algo(algo)
{
    if (algo == MD4)
        m_md4 = std::make_unique<crypto_internal::Md4>();
    else
        m_ctx.reset(EVP_MD_CTX_new());
    m_ok = Restart();
}

Digest::~Digest() = default;
// A moved-from object is left failed, so that using it is a no-op rather than a crash.
Digest::Digest(Digest&& other) noexcept
    : m_algo(other.m_algo), m_ctx(std::move(other.m_ctx)), m_md4(std::move(other.m_md4)),
      m_ok(std::exchange(other.m_ok, false))
{
}

Digest& Digest::operator=(Digest&& other) noexcept
{
    m_algo = other.m_algo;
    m_ctx = std::move(other.m_ctx);
    m_md4 = std::move(other.m_md4);
    m_ok = std::exchange(other.m_ok, false);
    return *this;
}

// Re-initialising the same context with the same fetched digest keeps the
// provider's state object, so a reused Digest allocates nothing per message.
bool Digest::Restart()
{
    if (m_md4) {
        m_md4->Reset();
        return true;
    }
    const EVP_MD* md = crypto_internal::FetchedDigest(m_algo);
    return m_ctx && md && EVP_DigestInit_ex2(m_ctx.get(), md, nullptr) == 1;
}

void Digest::Update(const void* data, size_t n)
{
    if (m_ok && m_md4)
        m_md4->Update(data, n);
    else if (m_ok && n > 0 && EVP_DigestUpdate(m_ctx.get(), data, n) != 1)
        m_ok = false;
}

size_t Digest::Final(uint8_t* out)
{
    if (m_ok && m_md4) {
        m_md4->Final(out);
        return crypto_internal::Md4::SIZE;
    }
    unsigned int len = 0;
    const bool done = m_ok && EVP_DigestFinal_ex(m_ctx.get(), out, &len) == 1;
    m_ok = Restart();
    return done ? len : 0;
}

size_t Digest::SizeOf(Algo algo)
{
    switch (algo) {
    case MD4:
    case MD5:
        return 16;
    case SHA1:
        return 20;
    case SHA256:
        return 32;
    }
    return 0;
}

std::string Digest::Hex(const uint8_t* d, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[d[i] >> 4];
        hex[2 * i + 1] = kDigits[d[i] & 0x0f];
    }
    return hex;
}

std::string Digest::HexOf(Algo algo, const void* data, size_t n)
{
    Digest digest(algo);
    digest.Update(data, n);
    uint8_t out[MAX_SIZE];
    const size_t len = digest.Final(out);
    return Hex(out, len);
}
