/*
 * Holds a lock for a scope, choosing the mutex when there is one and the descriptor otherwise.
 * in_lock is set after a successful lock and lets end(), and through it the destructor, release
 * just what start() took.
 */
#include "lib/util/critical-section.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

#include "lib/log/logger.h"

namespace {

const char kComp[] = "utility_debug";

// Returns 0 or an errno value, the same convention as pthread_mutex_lock, so start() can handle
// both results alike. A wait interrupted by a signal is begun again.
int LockFile(int fd, int op)
{
    int rc;
    do {
        rc = flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

CriticalSection::CriticalSection(pthread_mutex_t* mutex) : lock_mutex(mutex), lock_fd(-1), in_lock(false) {}

CriticalSection::CriticalSection(int fd) : lock_mutex(nullptr), lock_fd(fd), in_lock(false) {}

CriticalSection::~CriticalSection()
{
    end();
}

void CriticalSection::start()
{
    if (in_lock)
        return;
    // Marking the section entered after a failed lock would let end() unlock
    // a mutex this thread does not hold.
    const int err = lock_mutex ? pthread_mutex_lock(lock_mutex) : LockFile(lock_fd, LOCK_EX);
    if (err != 0) {
        LOG_WARNING(kComp, "cannot enter critical section: %s", strerror(err));
        return;
    }
    in_lock = true;
    LOG_DEBUG(kComp, "entering critical section");
}

void CriticalSection::end()
{
    if (!in_lock)
        return;
    LOG_DEBUG(kComp, "leaving critical section");
    if (lock_mutex)
        pthread_mutex_unlock(lock_mutex);
    else
        LockFile(lock_fd, LOCK_UN);
    in_lock = false;
}
