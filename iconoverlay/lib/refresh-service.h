#pragma once

#include <memory>
#include <thread>

#include "iconoverlay/lib/refresh-listener.h"
#include "iconoverlay/lib/refresh-request.h"
#include "include/mutex.h"

// The extension's three threads, started and stopped together:
//   the listener, which queues each request of the refresh socket in the
//   EventPool;
//   the cache loader, which fills the path cache from "file-status.sqlite"
//   once and then marks the cache ready;
//   the worker, which executes the queued requests in order (handle_request)
//   once the cache is ready, so requests that arrive before it is loaded
//   run after, in their order.
// The worker reaches the file manager only through the target, never with a
// lock of its own held.
class RefreshService {
public:
    explicit RefreshService(RefreshTarget& target);
    // Stops the threads if they run.
    ~RefreshService();
    RefreshService(const RefreshService&) = delete;
    RefreshService& operator=(const RefreshService&) = delete;

    // Forgets the statuses and requests of an earlier run, then starts the
    // listener, the cache loader and the worker, in that order.
    void Start();
    // Joins the listener, the worker and the cache loader; requests still
    // queued are not executed. Waits at most about a second for a read in
    // progress, and for the loader's database wait.
    void Stop();
    // Whether the cache loader has finished.
    bool CacheReady() const;

private:
    void LoadCache();
    void WorkerLoop();
    void Enqueue(const PObject& request);

    RefreshTarget& m_target;
    // A new one for each start: a stopped listener stays stopped.
    std::unique_ptr<RefreshListener> m_listener;
    mutable Mutex m_mutex;
    CondVar m_wakeup;
    // m_queued counts the requests pushed into the EventPool and not yet
    // taken by the worker.
    bool m_running GUARDED_BY(m_mutex) = false;
    bool m_cache_ready GUARDED_BY(m_mutex) = false;
    size_t m_queued GUARDED_BY(m_mutex) = 0;
    std::thread m_listener_thread;
    std::thread m_worker_thread;
    std::thread m_loader_thread;
};
