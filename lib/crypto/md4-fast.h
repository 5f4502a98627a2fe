#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto_internal {

// MD4 (RFC 1320) computed here rather than by OpenSSL, whose portable code is
// slower and which offers MD4 only through its legacy provider. Private to
// the crypto module: callers use Digest.
class Md4 {
public:
    static constexpr size_t SIZE = 16;

    Md4() { Reset(); }
    void Reset();
    void Update(const void* data, size_t n);
    void Final(uint8_t* out); // writes SIZE bytes and resets

private:
    static constexpr size_t BLOCK = 64;

    uint32_t m_state[4];
    uint64_t m_length;
    uint8_t m_buffer[BLOCK];
    size_t m_buffered;
};

} // namespace crypto_internal
