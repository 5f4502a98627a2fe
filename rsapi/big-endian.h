#pragma once

#include <cstddef>
#include <cstdint>

namespace rsapi {

// Every number in signature and delta files is big-endian, 1 to 8 bytes wide.
inline void storeBigEndian(uint64_t value, size_t width, uint8_t* out)
{
    for (size_t i = width; i > 0; --i) {
        out[i - 1] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

inline uint64_t loadBigEndian(const uint8_t* in, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | in[i];
    return value;
}

inline uint32_t loadBigEndian32(const uint8_t* in)
{
    return static_cast<uint32_t>(loadBigEndian(in, 4));
}

} // namespace rsapi
