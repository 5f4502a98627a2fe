/*
 * Computes MD4 over a message given in pieces of any size. Update cuts the input into 64-byte
 * blocks and passes them to Compress, which folds each into the four state words; Final pads what
 * is left, writes the state out and resets. Between calls the buffer holds fewer than 64 bytes,
 * and Final depends on that for its padding. Load and Store fix the byte order as little-endian,
 * so the digest is the same on any host.
 */
#include "lib/crypto/md4-fast.h"

#include <cstring>

namespace crypto_internal {

namespace {

inline uint32_t Load(const uint8_t* p)
{
    // The copy allows any alignment: Update passes the caller's pointer on unchanged.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void Store(uint8_t* p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t Rotl(uint32_t v, int s)
{
    // Needs s from 1 to 31, since a shift by 32 is undefined; the rounds use 3 to 19.
    return (v << s) | (v >> (32 - s));
}

// Each round function is split so that only one operation waits on b, the
// word the previous step just produced; the rest joins the sum early. The
// majority's two terms never share a bit, so it can be added.
#define DV_MD4_F(a, b, c, d, x, s) a = Rotl(a + x + (d ^ (b & (c ^ d))), s)
#define DV_MD4_G(a, b, c, d, x, s) a = Rotl(a + x + 0x5a827999u + (c & d) + (b & (c ^ d)), s)
#define DV_MD4_H(a, b, c, d, x, s) a = Rotl(a + x + 0x6ed9eba1u + (b ^ (c ^ d)), s)

void Compress(uint32_t* state, const uint8_t* p, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, p += 64) {
        const uint32_t x0 = Load(p), x1 = Load(p + 4), x2 = Load(p + 8), x3 = Load(p + 12);
        const uint32_t x4 = Load(p + 16), x5 = Load(p + 20), x6 = Load(p + 24), x7 = Load(p + 28);
        const uint32_t x8 = Load(p + 32), x9 = Load(p + 36), x10 = Load(p + 40), x11 = Load(p + 44);
        const uint32_t x12 = Load(p + 48), x13 = Load(p + 52), x14 = Load(p + 56), x15 = Load(p + 60);
        // The state before this block, added back after the three rounds; the sums are the input
        // to the next block.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // The arguments rotate instead of the values: steps overwrite a, d, c, b in turn, so each
        // one needs the result of the step before it.
        DV_MD4_F(a, b, c, d, x0, 3);
        DV_MD4_F(d, a, b, c, x1, 7);
        DV_MD4_F(c, d, a, b, x2, 11);
        DV_MD4_F(b, c, d, a, x3, 19);
        DV_MD4_F(a, b, c, d, x4, 3);
        DV_MD4_F(d, a, b, c, x5, 7);
        DV_MD4_F(c, d, a, b, x6, 11);
        DV_MD4_F(b, c, d, a, x7, 19);
        DV_MD4_F(a, b, c, d, x8, 3);
        DV_MD4_F(d, a, b, c, x9, 7);
        DV_MD4_F(c, d, a, b, x10, 11);
        DV_MD4_F(b, c, d, a, x11, 19);
        DV_MD4_F(a, b, c, d, x12, 3);
        DV_MD4_F(d, a, b, c, x13, 7);
        DV_MD4_F(c, d, a, b, x14, 11);
        DV_MD4_F(b, c, d, a, x15, 19);

        // The second round takes the words by columns of a 4 by 4 table: 0, 4, 8, 12, then 1, 5,
        // 9, 13.
        DV_MD4_G(a, b, c, d, x0, 3);
        DV_MD4_G(d, a, b, c, x4, 5);
        DV_MD4_G(c, d, a, b, x8, 9);
        DV_MD4_G(b, c, d, a, x12, 13);
        DV_MD4_G(a, b, c, d, x1, 3);
        DV_MD4_G(d, a, b, c, x5, 5);
        DV_MD4_G(c, d, a, b, x9, 9);
        DV_MD4_G(b, c, d, a, x13, 13);
        DV_MD4_G(a, b, c, d, x2, 3);
        DV_MD4_G(d, a, b, c, x6, 5);
        DV_MD4_G(c, d, a, b, x10, 9);
        DV_MD4_G(b, c, d, a, x14, 13);
        DV_MD4_G(a, b, c, d, x3, 3);
        DV_MD4_G(d, a, b, c, x7, 5);
        DV_MD4_G(c, d, a, b, x11, 9);
        DV_MD4_G(b, c, d, a, x15, 13);

        // Here the word order is the index with its four bits reversed: 1 (0001) becomes 8 (1000),
        // so x8 comes second.
        DV_MD4_H(a, b, c, d, x0, 3);
        DV_MD4_H(d, a, b, c, x8, 9);
        DV_MD4_H(c, d, a, b, x4, 11);
        DV_MD4_H(b, c, d, a, x12, 15);
        DV_MD4_H(a, b, c, d, x2, 3);
        DV_MD4_H(d, a, b, c, x10, 9);
        DV_MD4_H(c, d, a, b, x6, 11);
        DV_MD4_H(b, c, d, a, x14, 15);
        DV_MD4_H(a, b, c, d, x1, 3);
        DV_MD4_H(d, a, b, c, x9, 9);
        DV_MD4_H(c, d, a, b, x5, 11);
        DV_MD4_H(b, c, d, a, x13, 15);
        DV_MD4_H(a, b, c, d, x3, 3);
        DV_MD4_H(d, a, b, c, x11, 9);
        DV_MD4_H(c, d, a, b, x7, 11);
        DV_MD4_H(b, c, d, a, x15, 15);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef DV_MD4_F
#undef DV_MD4_G
#undef DV_MD4_H

} // namespace

void Md4::Reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    m_length = 0;
    m_buffered = 0;
}

// Whole blocks are hashed straight from the caller's memory; only a ragged
// head or tail goes through the buffer.
void Md4::Update(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_length += n;
    if (m_buffered > 0) {
        // With 60 bytes held and 100 arriving, 4 complete the block, 64 are hashed in place and 32
        // are kept.
        const size_t take = n < BLOCK - m_buffered ? n : BLOCK - m_buffered;
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        n -= take;
        if (m_buffered < BLOCK)
            return;
        Compress(m_state, m_buffer, 1);
        m_buffered = 0;
    }
    const size_t blocks = n / BLOCK;
    if (blocks > 0) {
        Compress(m_state, p, blocks);
        p += blocks * BLOCK;
        n -= blocks * BLOCK;
    }
    if (n > 0) {
        std::memcpy(m_buffer, p, n);
        m_buffered = n;
    }
}

void Md4::Final(uint8_t* out)
{
    // Taken before padding, which must not count towards the message length.
    const uint64_t bits = m_length * 8;
    m_buffer[m_buffered++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes held the marker makes 56 and all fits; with
    // 56 it makes 57, so this block is zero-filled and the length goes into another.
    if (m_buffered > BLOCK - 8) {
        std::memset(m_buffer + m_buffered, 0, BLOCK - m_buffered);
        Compress(m_state, m_buffer, 1);
        m_buffered = 0;
    }
    std::memset(m_buffer + m_buffered, 0, BLOCK - 8 - m_buffered);
    Store(m_buffer + BLOCK - 8, static_cast<uint32_t>(bits));
    Store(m_buffer + BLOCK - 4, static_cast<uint32_t>(bits >> 32));
    Compress(m_state, m_buffer, 1);
    for (int i = 0; i < 4; ++i)
        Store(out + 4 * i, m_state[i]);
    // Digest::Final returns right after this call without Restart, so reuse depends on this reset.
    Reset();
}

} // namespace crypto_internal
