#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace DriftvaleApplication {

typedef int64_t offset_type;

// The minimal byte-I/O interface over one descriptor. Implementations never
// close their descriptor when destroyed, and clones share it without owning
// it: only close() releases the descriptor. Owners that want a scope to
// release it use UniqueFd.
class IOBase {
public:
    // A bit set: bit 0 write, bit 1 read.
    enum Mode { MODE_WRITE = 1, MODE_READ = 2, MODE_READ_WRITE = 3 };

    virtual ~IOBase() = default;
    virtual ssize_t read(void* buf, size_t len) = 0;
    virtual ssize_t write(const void* buf, size_t len) = 0;
    virtual int sync() = 0;
    virtual void close() = 0;
    // Waits up to wait (negative: without end) for the mode's readiness: 1
    // ready, 0 time-out, -1 error or exceptional condition. Whole seconds
    // are the same wait in the older unit.
    virtual int select(Mode mode, std::chrono::milliseconds wait) = 0;
    int select(Mode mode, int seconds) { return select(mode, std::chrono::seconds(seconds)); }
    virtual std::unique_ptr<IOBase> clone() const = 0;
};

// Every blocking wait of a stream or a connect is cut into steps of this
// length to look at its abort flag: a raised flag ends the wait a fraction of
// a second later, and an idle wait costs ten wake-ups a second.
constexpr std::chrono::milliseconds kAbortPollStep{100};

// A caller-owned abort flag is written by another thread with a plain store;
// reading it atomically keeps the compiler from caching it across the wait.
inline bool IsAbortSet(const int* flag)
{
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// The owner's side: raises or lowers its flag as one whole word, ordered with
// the owner's other atomics, so a raise is never lost behind a lowering.
inline void StoreAbortFlag(int* flag, int value)
{
    __atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

} // namespace DriftvaleApplication
