#pragma once

#include <pthread.h>

#include "libquilcat/lib/thread/mutex.h"

namespace DriftvaleApplication {

// A plain, non-recursive pthread mutex: locking it twice from one thread
// deadlocks, so a caller never nests a LockGuard on the same ThreadMutex.
class ThreadMutex : public Mutex {
public:
    ThreadMutex();
    ~ThreadMutex() override;

    int TryLock() TRY_ACQUIRE(0) override;
    int Lock() ACQUIRE() override;
    int Unlock() RELEASE() override;

private:
    pthread_mutex_t mutex;
};

} // namespace DriftvaleApplication
