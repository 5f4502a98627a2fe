#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/crypto/digest.h"

struct evp_mac_ctx_st;

// HMAC (RFC 2104) over any digest of Digest. Final hands out the code and
// starts over with the same key.
class Hmac {
public:
    Hmac(Digest::Algo algo, const void* key, size_t key_len);
    ~Hmac();
    Hmac(Hmac&& other) noexcept;
    Hmac& operator=(Hmac&& other) noexcept;
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    // False when the algorithm is not available; Final then returns 0.
    bool Ok() const { return m_ok; }
    void Update(const void* data, size_t n);
    size_t Final(uint8_t* out); // writes Size() bytes, returns their count
    size_t Size() const { return Digest::SizeOf(m_algo); }

    // One shot; returns the size written to out, 0 on failure.
    static size_t Of(Digest::Algo algo, const void* key, size_t key_len, const void* data, size_t n,
                     uint8_t* out);

private:
    struct CtxFree {
        void operator()(evp_mac_ctx_st* ctx) const;
    };

    Digest::Algo m_algo;
    std::unique_ptr<evp_mac_ctx_st, CtxFree> m_ctx;
    bool m_ok = false;
};
