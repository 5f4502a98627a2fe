#pragma once

// The 64-bit slots of a counter file that the preloaded commit counter and
// CommitCounter share.

#include <cstddef>

namespace dvtest {

// One commit count per database suffix matched, in their order.
constexpr size_t kMaxDatabases = 8;
// fsync and fdatasync calls of the process.
constexpr size_t kFsyncSlot = kMaxDatabases;
// CLOCK_MONOTONIC nanoseconds of the last commit counted; 0 before it.
constexpr size_t kLastCommitSlot = kMaxDatabases + 1;
constexpr size_t kCounterSlots = kMaxDatabases + 2;

} // namespace dvtest
