#include "client/core/worker/internal/idle-memory.h"

#include <malloc.h>

#include <utility>
#include <vector>

#include "client/core/daemon-services/registry.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filestatus/file-status-db.h"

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
        if (busy == 0 || --busy > 0)
            return;
    }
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
    // No worker adds to the open groups any more: waiting out their age
    // only delays the records, and the notices and emblems behind them, of
    // the burst's last files. The records' commits come first, since what
    // runs after them writes file status rows.
    for (const Registry::Entry& session : sessions)
        if (session.event_db)
            session.event_db->commitGroup();
    FileStatusDB::commitGroup();
    for (const Registry::Entry& session : sessions)
        if (session.event_db)
            session.event_db->releaseMemory();
    // Last, so that the pages the caches gave up go back too.
    malloc_trim(0);
}
