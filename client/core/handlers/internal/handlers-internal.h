#pragma once

#include <cstdint>

#include "protocol/pobject.h"

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComp[] = "worker_debug";
// The family of the server's error codes about a resumed transfer.
constexpr unsigned int kResumeFamily = 0xB000;

// A 64-bit number for a "%llu" of a log line.
inline unsigned long long Ull(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// A flag of a request as the server reads it, 1 or 0.
inline PObject Flag(bool value)
{
    return PObject(static_cast<uint64_t>(value ? 1 : 0));
}
