#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;
namespace crypto_internal {
class Md4;
}

// A message digest, reusable: Final hands out the digest and starts over.
// One object serves one thread at a time; objects on different threads are
// independent.
class Digest {
public:
    enum Algo { MD4, MD5, SHA1, SHA256 };
    // The largest digest of any algorithm, for output buffers.
    static constexpr size_t MAX_SIZE = 32;

    explicit Digest(Algo algo); // ready for Update
    ~Digest();
    Digest(Digest&& other) noexcept;
    Digest& operator=(Digest&& other) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    // False when the algorithm is not available; Final then returns 0.
    bool Ok() const { return m_ok; }
    void Update(const void* data, size_t n);
    size_t Final(uint8_t* out); // writes the digest, returns its size, resets for reuse
    size_t Size() const { return SizeOf(m_algo); }
    Algo GetAlgo() const { return m_algo; }

    static size_t SizeOf(Algo algo);
    static std::string Hex(const uint8_t* d, size_t n);              // lower-case hex
    static std::string HexOf(Algo algo, const void* data, size_t n); // one shot; empty on failure

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    bool Restart();

    Algo m_algo;
    std::unique_ptr<evp_md_ctx_st, CtxFree> m_ctx; // every algorithm but MD4
    std::unique_ptr<crypto_internal::Md4> m_md4;   // MD4 only
    bool m_ok = false;
};
