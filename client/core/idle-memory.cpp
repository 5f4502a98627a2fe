/*
 * Counts busy workers and frees cached memory when the last one leaves.
 */
#include "client/core/idle-memory.h"

#include <malloc.h>

#include <utility>
#include <vector>

#include "client/core/registry.h"
#include "client/eventdb/file-event-db.h"

IdleMemory::IdleMemory(std::function<void()> release_fn)
    : release(release_fn ? std::move(release_fn) : std::function<void()>(ReleaseIdleMemory))
{
}

void IdleMemory::Enter()
{
    const MutexLock hold(mutex);
    ++busy;
}

void IdleMemory::Leave()
{
    {
        const MutexLock hold(mutex);
        // A Leave without an Enter is ignored, so the count cannot wrap below zero.
        if (busy == 0 || --busy > 0)
            return;
    }
    // Called outside the lock, so a slow release does not block Enter; a worker may therefore
    // become busy while it runs.
    release();
}

IdleMemory& IdleMemory::Workers()
{
    static IdleMemory workers;
    return workers;
}

void ReleaseIdleMemory()
{
    std::vector<Registry::Entry> sessions;
    Registry::getInstance().GetAll(sessions);
    for (const Registry::Entry& session : sessions)
        if (session.event_db)
            session.event_db->releaseMemory();
    // Last, so that the pages the caches gave up go back too.
    malloc_trim(0);
}
