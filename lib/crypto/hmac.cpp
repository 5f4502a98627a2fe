#include "lib/crypto/hmac.h"

#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "lib/crypto/provider-context.h"

void Hmac::CtxFree::operator()(evp_mac_ctx_st* ctx) const
{
    EVP_MAC_CTX_free(ctx);
}

Hmac::Hmac(Digest::Algo algo, const void* key, size_t key_len) : m_algo(algo)
{
    EVP_MAC* mac = crypto_internal::FetchedHmac();
    const char* name = crypto_internal::DigestName(algo);
    if (!mac || !name)
        return;
    m_ctx.reset(EVP_MAC_CTX_new(mac));
    if (!m_ctx)
        return;
    // A null key would ask OpenSSL to keep a previous key; an empty key is a key.
    static const unsigned char kEmpty[1] = {0};
    const unsigned char* k = key_len > 0 ? static_cast<const unsigned char*>(key) : kEmpty;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_end(),
    };
    m_ok = k && EVP_MAC_init(m_ctx.get(), k, key_len, params) == 1;
}

Hmac::~Hmac() = default;
// A moved-from object is left failed, so that using it is a no-op rather than a crash.
Hmac::Hmac(Hmac&& other) noexcept
    : m_algo(other.m_algo), m_ctx(std::move(other.m_ctx)), m_ok(std::exchange(other.m_ok, false))
{
}

Hmac& Hmac::operator=(Hmac&& other) noexcept
{
    m_algo = other.m_algo;
    m_ctx = std::move(other.m_ctx);
    m_ok = std::exchange(other.m_ok, false);
    return *this;
}

void Hmac::Update(const void* data, size_t n)
{
    if (m_ok && n > 0 && EVP_MAC_update(m_ctx.get(), static_cast<const unsigned char*>(data), n) != 1)
        m_ok = false;
}

size_t Hmac::Final(uint8_t* out)
{
    size_t len = 0;
    if (!m_ok || EVP_MAC_final(m_ctx.get(), out, &len, Size()) != 1) {
        m_ok = false;
        return 0;
    }
    // A null key restarts with the key already set, so the key is not kept here.
    m_ok = EVP_MAC_init(m_ctx.get(), nullptr, 0, nullptr) == 1;
    return len;
}

size_t Hmac::Of(Digest::Algo algo, const void* key, size_t key_len, const void* data, size_t n, uint8_t* out)
{
    Hmac hmac(algo, key, key_len);
    hmac.Update(data, n);
    return hmac.Final(out);
}
