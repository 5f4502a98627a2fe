/*
 * Forwards each operation to one pthread mutex that lives as long as the object, and hands the
 * pthread result straight back without using errno; TryLock on a held mutex gives EBUSY at once.
 */
#include "libquilcat/lib/thread/thread-mutex.h"

namespace DriftvaleApplication {

ThreadMutex::ThreadMutex()
{
    pthread_mutex_init(&mutex, nullptr);
}

ThreadMutex::~ThreadMutex()
{
    pthread_mutex_destroy(&mutex);
}

int ThreadMutex::TryLock()
{
    return pthread_mutex_trylock(&mutex);
}

int ThreadMutex::Lock()
{
    return pthread_mutex_lock(&mutex);
}

int ThreadMutex::Unlock()
{
    return pthread_mutex_unlock(&mutex);
}

} // namespace DriftvaleApplication
