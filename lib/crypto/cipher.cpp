/*
 * Wraps an OpenSSL EVP context for one message in one direction. The constructor sets the context
 * up in stages and marks it usable only after the last one, so Update and Final need just that
 * flag to refuse a failed object. Data goes through any number of Update calls and then one Final,
 * and Run does the whole sequence on a buffer it sizes itself.
 */
#include "lib/crypto/cipher.h"

#include <climits>
#include <utility>

#include <openssl/evp.h>

#include "lib/crypto/provider-context.h"

void Cipher::CtxFree::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

Cipher::Cipher(Algo algo, Direction dir, const void* key, size_t key_len, const void* iv)
    : m_algo(algo), m_ctx(EVP_CIPHER_CTX_new())
{
    const EVP_CIPHER* cipher = crypto_internal::FetchedCipher(algo);
    const int enc = dir == ENCRYPT ? 1 : 0;
    if (!m_ctx || !cipher || !key || key_len == 0 || key_len > INT_MAX || (IvLength(algo) > 0 && !iv))
        return;
    // The key length must be set between choosing the cipher and giving the key.
    if (EVP_CipherInit_ex2(m_ctx.get(), cipher, nullptr, nullptr, enc, nullptr) != 1)
        return;
    // A cipher with a fixed key length refuses a different one here, which leaves the object
    // failed. Blowfish and RC4 accept the new length.
    if (static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(m_ctx.get())) != key_len &&
        EVP_CIPHER_CTX_set_key_length(m_ctx.get(), static_cast<int>(key_len)) != 1)
        return;
    // The null cipher keeps the one chosen above, along with the key length just set.
    if (EVP_CipherInit_ex2(m_ctx.get(), nullptr, static_cast<const unsigned char*>(key),
                           IvLength(algo) > 0 ? static_cast<const unsigned char*>(iv) : nullptr, enc,
                           nullptr) != 1)
        return;
    // OpenSSL pads by default. Left on, it would add a whole extra block to a DES_ECB or
    // AES_128_CBC message.
    m_ok = EVP_CIPHER_CTX_set_padding(m_ctx.get(), algo == DES_EDE3_CBC ? 1 : 0) == 1;
}

Cipher::~Cipher() = default;
// A moved-from object is left failed, so that using it is a no-op rather than a crash.
Cipher::Cipher(Cipher&& other) noexcept
    : m_algo(other.m_algo), m_ctx(std::move(other.m_ctx)), m_ok(std::exchange(other.m_ok, false))
{
}

Cipher& Cipher::operator=(Cipher&& other) noexcept
{
    m_algo = other.m_algo;
    m_ctx = std::move(other.m_ctx);
    m_ok = std::exchange(other.m_ok, false);
    return *this;
}

int Cipher::Update(const void* in, size_t n, uint8_t* out)
{
    // Output can exceed the input by up to a block, and OpenSSL counts both in int.
    if (!m_ok || n > static_cast<size_t>(INT_MAX) - BlockSize())
        return -1;
    if (n == 0)
        return 0;
    int len = 0;
    if (EVP_CipherUpdate(m_ctx.get(), out, &len, static_cast<const unsigned char*>(in),
                         static_cast<int>(n)) != 1)
        return -1;
    return len;
}

int Cipher::Final(uint8_t* out)
{
    int len = 0;
    if (!m_ok || EVP_CipherFinal_ex(m_ctx.get(), out, &len) != 1)
        return -1;
    return len;
}

size_t Cipher::BlockSize() const
{
    switch (m_algo) {
    case DES_ECB:
    case DES_EDE3_CBC:
        return 8;
    case AES_128_CBC:
        return 16;
    default:
        return 1;
    }
}

size_t Cipher::IvLength(Algo algo)
{
    switch (algo) {
    case BLOWFISH_CFB64:
    case DES_EDE3_CBC:
        return 8;
    case AES_128_CBC:
        return 16;
    default:
        return 0;
    }
}

int Cipher::Run(Algo algo, Direction dir, const void* key, size_t key_len, const void* iv, const void* in,
                size_t n, std::vector<uint8_t>& out)
{
    Cipher cipher(algo, dir, key, key_len, iv);
    // Update may write n plus one block and Final one block more. Five bytes under DES_EDE3_CBC
    // give 0 from Update and 8 from Final, and out is then cut to 8.
    out.assign(n + 2 * cipher.BlockSize(), 0);
    const int head = cipher.Update(in, n, out.data());
    const int tail = head < 0 ? -1 : cipher.Final(out.data() + head);
    // Bytes already written by Update are dropped, so a failed message yields no partial result.
    if (tail < 0) {
        out.clear();
        return -1;
    }
    out.resize(static_cast<size_t>(head + tail));
    return 0;
}

void Cipher::DesKeyFrom56(const uint8_t in[7], uint8_t out[8])
{
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | in[i];
    for (int i = 0; i < 8; ++i) {
        // The shift runs from 49 down to 0, taking seven bits each time and leaving the low bit
        // free. Input 01 followed by zeros gives 01 80 01 01 and so on: its single set bit is the
        // top one of the second group.
        uint8_t b = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7f) << 1);
        // Odd parity in the low bit; DES ignores it, but peers and checkers expect it.
        b |= (__builtin_popcount(b) & 1) ? 0 : 1;
        out[i] = b;
    }
}
