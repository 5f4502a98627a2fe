#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct evp_cipher_ctx_st;

// The symmetric ciphers the system speaks:
//   BLOWFISH_CFB64  key of 1 to 56 bytes, 8-byte IV, stream (output length = input length)
//   DES_ECB         8-byte key, no IV, whole 8-byte blocks, no padding
//   DES_EDE3_CBC    24-byte key (three keys, encrypt-decrypt-encrypt), 8-byte IV, PKCS#7 padding
//   RC4             key of 1 to 256 bytes, no IV, stream
//   AES_128_CBC     16-byte key, 16-byte IV, whole 16-byte blocks, no padding
class Cipher {
public:
    enum Algo { BLOWFISH_CFB64, DES_ECB, DES_EDE3_CBC, RC4, AES_128_CBC };
    enum Direction { ENCRYPT, DECRYPT };

    // iv must hold IvLength(algo) bytes and is ignored when that is 0.
    Cipher(Algo algo, Direction dir, const void* key, size_t key_len, const void* iv);
    ~Cipher();
    Cipher(Cipher&& other) noexcept;
    Cipher& operator=(Cipher&& other) noexcept;
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // False when the algorithm is unavailable or the key or IV do not fit it.
    bool Ok() const { return m_ok; }
    // out must have room for n + BlockSize() bytes; returns the bytes written or -1.
    int Update(const void* in, size_t n, uint8_t* out);
    // Ends the message: out must have room for BlockSize() bytes; returns the
    // bytes written or -1 (wrong padding, or a partial block without padding).
    int Final(uint8_t* out);
    size_t BlockSize() const;

    static size_t IvLength(Algo algo);
    // One shot over a whole message; out receives the result. 0 or -1.
    static int Run(Algo algo, Direction dir, const void* key, size_t key_len, const void* iv, const void* in,
                   size_t n, std::vector<uint8_t>& out);
    // Spreads 7 key bytes (56 bits) over the 8 bytes of a DES key, seven bits
    // per byte from the most significant end, each byte given odd parity.
    static void DesKeyFrom56(const uint8_t in[7], uint8_t out[8]);

private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };

    Algo m_algo;
    std::unique_ptr<evp_cipher_ctx_st, CtxFree> m_ctx;
    bool m_ok = false;
};
