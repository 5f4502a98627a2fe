#pragma once

#include <cstdint>

#include "include/mutex.h"

// The command thread's wait for the workers it interrupted: each worker
// that accepts the abort registers (Increase, on the command thread, before
// the wait), hands its event back and signals once; Wait returns when every
// registered worker has signalled. Used once, by one waiter; no time-out.
class Barrier {
public:
    Barrier() = default;
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    void Increase(int worker_id);
    // The last touch of the barrier is the release of its mutex, so the
    // waiter may destroy it as soon as Wait returns.
    void Signal(int worker_id);
    void Wait();

private:
    Mutex mutex;
    CondVar cond;
    uint32_t count GUARDED_BY(mutex) = 0;
};
