#pragma once

#include <cstdint>

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComp[] = "worker_debug";

// A 64-bit number for a "%llu" of a log line.
inline unsigned long long Ull(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}
