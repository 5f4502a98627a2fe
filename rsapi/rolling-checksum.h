#pragma once

#include <cstddef>
#include <cstdint>

namespace rsapi {

// The rsync rolling checksum of a window of bytes, with the published
// character offset: a = sum of (byte + 31), b = sum of the running values of
// a; the weak sum is (a & 0xffff) | (b << 16). All arithmetic wraps at 32 bits.
class RSRollingChecksum {
public:
    static constexpr uint32_t CHAR_OFFSET = 31;

    void clear()
    {
        count = 0;
        a = 0;
        b = 0;
    }
    void roll_in(uint8_t c)
    {
        a += c + CHAR_OFFSET;
        b += a;
        ++count;
    }
    void roll_out(uint8_t c)
    {
        a -= c + CHAR_OFFSET;
        b -= static_cast<uint32_t>(count) * (c + CHAR_OFFSET);
        --count;
    }
    // Moves a window of unchanged size on by one byte.
    void rotate(uint8_t out, uint8_t in)
    {
        a += static_cast<uint32_t>(in) - out;
        b += a - static_cast<uint32_t>(count) * (out + CHAR_OFFSET);
    }
    // Same as roll_in for each byte, in blocks of 16 so that the compiler can
    // vectorise it: the signature and the delta compute it over every block.
    void update(const uint8_t* p, size_t n);

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    uint32_t digest() const { return (a & 0xffff) | (b << 16); }

private:
    size_t count = 0;
    uint32_t a = 0;
    uint32_t b = 0;
};

} // namespace rsapi
