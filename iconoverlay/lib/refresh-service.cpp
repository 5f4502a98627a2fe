/*
 * Runs the threads that receive, hold and execute refresh requests. Enqueue runs on the listener
 * thread and puts a request into the pool, LoadCache opens the gate once the cache is prepared,
 * and WorkerLoop takes requests out. m_mutex guards the three values the worker waits on, and
 * m_wakeup is notified after each change that could let it go on.
 */
#include "iconoverlay/lib/refresh-service.h"

#include "iconoverlay/lib/emblem-lookup.h"
#include "iconoverlay/lib/event-pool.h"
#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/path-cache.h"

RefreshService::RefreshService(RefreshTarget& target) : m_target(target) {}

RefreshService::~RefreshService()
{
    Stop();
}

void RefreshService::Start()
{
    // Done before the threads start, so the emptied pool and the zero in m_queued agree.
    ClearSyncPath();
    EventPool::GetInstance().Clear();
    {
        const MutexLock hold(m_mutex);
        m_running = true;
        m_cache_ready = false;
        m_queued = 0;
    }
    m_listener = std::make_unique<RefreshListener>();
    m_listener_thread = std::thread([this] { m_listener->Run([this](const PObject& r) { Enqueue(r); }); });
    m_loader_thread = std::thread([this] { LoadCache(); });
    m_worker_thread = std::thread([this] { WorkerLoop(); });
}

void RefreshService::Stop()
{
    {
        const MutexLock hold(m_mutex);
        m_running = false;
    }
    m_wakeup.NotifyAll();
    if (m_listener)
        m_listener->Stop();
    for (std::thread* t : {&m_listener_thread, &m_worker_thread, &m_loader_thread}) {
        // Skips threads never started or already joined, so the destructor may call Stop again
        // after an explicit one.
        if (t->joinable())
            t->join();
    }
}

bool RefreshService::CacheReady() const
{
    const MutexLock hold(m_mutex);
    return m_cache_ready;
}

void RefreshService::Enqueue(const PObject& request)
{
    // Pushed before it is counted: were the count first, the worker could use it up on an empty
    // pool and leave the request there uncounted.
    EventPool::GetInstance().Push(request);
    {
        const MutexLock hold(m_mutex);
        ++m_queued;
    }
    m_wakeup.NotifyAll();
}

void RefreshService::LoadCache()
{
    PrepareCacheTable();
    {
        const MutexLock hold(m_mutex);
        m_cache_ready = true;
    }
    m_wakeup.NotifyAll();
    extension_debug(LOG_INFO, "%s [%d]:Set dump cache as ready\n", "setDumpCacheReady", __LINE__);
}

void RefreshService::WorkerLoop()
{
    EventPool& pool = EventPool::GetInstance();
    for (;;) {
        {
            const MutexLock hold(m_mutex);
            m_wakeup.Wait(m_mutex, [this]() REQUIRES(m_mutex) {
                return !m_running || (m_cache_ready && m_queued > 0);
            });
            if (!m_running)
                return;
            --m_queued;
        }
        // The pool's mutex is taken only after ours is let go.
        PObject request;
        if (pool.Pop(request))
            handle_request(request, m_target);
    }
}
