#include "client/core/idle-memory.h"

#include <malloc.h>

#include <utility>

IdleMemory::IdleMemory(std::function<void()> release_fn)
    : release(release_fn ? std::move(release_fn) : std::function<void()>(ReleaseIdleMemory))
{
}

void IdleMemory::Enter()
{
    const std::lock_guard<std::mutex> hold(mutex);
    ++busy;
}

void IdleMemory::Leave()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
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
    malloc_trim(0);
}
