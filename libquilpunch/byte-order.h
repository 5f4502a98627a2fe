#pragma once

#include <cstdint>

namespace LibPunch {

// Big-endian fields of the relay's wire formats, at any alignment.
inline uint16_t GetBig16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline void PutBig16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint32_t GetBig32(const uint8_t* p)
{
    return static_cast<uint32_t>(GetBig16(p)) << 16 | GetBig16(p + 2);
}

inline void PutBig32(uint8_t* p, uint32_t v)
{
    PutBig16(p, static_cast<uint16_t>(v >> 16));
    PutBig16(p + 2, static_cast<uint16_t>(v));
}

} // namespace LibPunch
