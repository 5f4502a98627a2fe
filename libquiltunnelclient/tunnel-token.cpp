/*
 * Builds the binary token of a relay request and turns it into Base64 text. The caller sizes its
 * buffer with QUILCryptoTokenSize; encryption then fills the random fields, reads the key seed
 * back out of them, derives the key and puts the cipher text in the middle.
 */
#include "libquiltunnelclient/tunnel-token.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/crypto/cipher.h"
#include "lib/crypto/random.h"
#include "lib/util/base64.h"

namespace {

void PutBig16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBig32(uint8_t* p, uint32_t v)
{
    PutBig16(p, static_cast<uint16_t>(v >> 16));
    PutBig16(p + 2, static_cast<uint16_t>(v));
}

uint32_t GetBig32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

size_t QUILCryptoTokenSize(size_t in_len)
{
    // Padding always adds 1 to 8 bytes: 15 bytes of text give 16 + 26 = 42, and 16 give 24 + 26 =
    // 50.
    return (in_len / 8 + 1) * 8 + kQUILTokenOverhead;
}

int QUILCryptoEncrypt(uint8_t* out, size_t out_size, const void* in, size_t in_len,
                      const QUILTunnelSettings& settings)
{
    // The margin below INT_MAX leaves room for padding and overhead, so the size still fits the
    // int result.
    if (out == nullptr || (in == nullptr && in_len > 0) || in_len > INT_MAX - 64) {
        return -1;
    }
    const size_t size = QUILCryptoTokenSize(in_len);
    if (out_size < size || !settings.derive_key) {
        return -1;
    }
    // Every field but the marker, the version and the length starts random,
    // the key seed among them.
    if (RandomBytes(out, kQUILTokenCipherOffset) != 0 || RandomBytes(out + size - 2, 2) != 0) {
        return -1;
    }
    // These must follow the random fill, which covers the same bytes.
    PutBig16(out, kQUILTokenMarker);
    PutBig16(out + 2, kQUILTokenVersion);
    const size_t n = size - kQUILTokenOverhead;
    PutBig32(out + kQUILTokenLengthOffset, static_cast<uint32_t>(n));

    QUILTunnelKey key{};
    // The seed travels in clear in the token, which lets a holder of the same derivation rebuild
    // the key.
    if (settings.derive_key(GetBig32(out + kQUILTokenSeedOffset), key) != 0) {
        return -1;
    }
    std::vector<uint8_t> cipher;
    const int ran = Cipher::Run(Cipher::DES_EDE3_CBC, Cipher::ENCRYPT, key.data(), key.size(),
                                settings.iv.data(), in, in_len, cipher);
    // Wiped before the result is checked, so the failure path clears the key too.
    std::fill(key.begin(), key.end(), 0);
    // The length n is already in the header and the buffer was sized for it, so any other cipher
    // length is refused before the copy.
    if (ran != 0 || cipher.size() != n) {
        return -1;
    }
    std::memcpy(out + kQUILTokenCipherOffset, cipher.data(), n);
    return static_cast<int>(size);
}

int QUILCryptoBase64Encode(char* out, size_t out_size, const uint8_t* in, size_t in_len)
{
    if (out == nullptr || (in == nullptr && in_len > 0)) {
        return -1;
    }
    const std::string text = Base64Encode(in, in_len);
    // A result shorter than the full text is not reported as an error; the caller has to compare
    // the count with the length it expects.
    const size_t n = std::min<size_t>({text.size(), out_size, INT_MAX});
    std::memcpy(out, text.data(), n);
    return static_cast<int>(n);
}
