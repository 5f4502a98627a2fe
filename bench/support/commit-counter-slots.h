#pragma once

// The 64-bit slots of a counter file that the preloaded commit counter and
// CommitCounter share.

namespace dvtest {

constexpr int kCommitSlot = 0;
// fsync and fdatasync calls of the process.
constexpr int kFsyncSlot = 1;
// CLOCK_MONOTONIC nanoseconds of the last commit counted; 0 before it.
constexpr int kLastCommitSlot = 2;
constexpr int kCounterSlots = 3;

} // namespace dvtest
