#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "client/event/event.h"
#include "client/eventmgr/event-status-sink.h"
#include "client/eventmgr/failure-ledger.h"
#include "client/eventmgr/session-lookup.h"
#include "client/eventpool/event-list2.h"
#include "include/mutex.h"

class Task;
class event_pool;

// The hand-off point between the producers of events and the worker threads.
// One pool per session; pools with work stand in a ready queue and are served
// in turn, one event per PullEvent. For each worker task the manager records
// the event it runs; an event pushed meanwhile for the same path marks the
// record, and DoneEvent then hands the path's next event straight back to the
// same worker, so a path is with one worker at a time and its changes run in
// order.
//
// Every way in takes only valid session paths (IsValidEventPath) and drops
// others with a WARNING before any lock is taken.
//
// Lock order: m_lock, then the session lookup (the registry), then
// m_pool_index_lock, then a pool tree's mutexes, then the status sink (file
// status database, emblem sender). Nothing behind m_lock calls back into the
// manager. The two counts and HasPendingLocalRemoval take only
// m_pool_index_lock (then the tree's mutexes), so they never wait behind a
// pull, push or done. Every release of m_lock yields the processor.
// PullEvent never blocks; a worker it gave nothing waits in AwaitWork on
// m_work_ready (under m_lock), which every push and finish signals.
class EventManager {
public:
    struct registry_entry_t {
        // The event the task works on.
        Event processing;
        // Empty, or the latest event pushed for the same path while the task
        // works on `processing`.
        Event waiting;

        bool is_dirty() const { return waiting.m_type != Event::EV_EMPTY; }
    };

    // The daemon's manager, made on first use and destroyed at process exit.
    static EventManager& getInstance();

    // Statuses go to the file status database, without emblem messages,
    // until SetStatusSink says otherwise; no session is known until
    // SetSessionLookup.
    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Where pushes find a session's local sync folder.
    void SetSessionLookup(std::shared_ptr<const SessionLookup> sessions);
    // Where pushes record their paths as syncing and where every pool,
    // present and future, reports its dropped paths; set at start-up, before
    // any worker runs.
    void SetStatusSink(std::shared_ptr<EventStatusSink> sink);
    // Called on the worker's thread, outside the manager's locks, when a
    // DoneEvent leaves a session without pending server events: whoever
    // stores the pull position once the pulled changes are done learns it
    // at once instead of at its next look. Empty for none; cleared before
    // its target goes.
    using ServerEventsDone = std::function<void(uint64_t sess_id)>;
    void SetServerEventsDoneListener(ServerEventsDone listener);

    // A path the event store takes: UTF-8, in canonical form (see
    // IsCanonicalPath in client/eventpool/path-split.h) and no component
    // over 255 bytes, so that a server path never leaves the sync folder.
    static bool IsValidEventPath(const ustring& path);

    // Queues the event as it is: marks the workers busy with the same path
    // and kind (an expand request marks none), finds the session's pool,
    // making it on the session's first event, pushes the event into it and
    // queues the pool. Writes no status. 0; -1 when the path or a rename
    // target is not valid, the session is unknown or the pool refuses it.
    int PushEvent(const Event& event);

    // A change pulled from the server (F_SERVER is set on a copy): queued as
    // by PushEvent, then its status path is recorded as syncing and the file
    // manager told so. A local event of the path set aside goes back into
    // the pool first, with one try left.
    void PushServerEvent(const Event& event);
    // A change seen on the local disk: queued as by PushEvent, and also
    // aborts the worker of its path when that worker uploads what the event
    // removes or renames, or runs the same expand request; its status path is
    // recorded as syncing unless it is an expand or rescan request.
    void PushLocalEvent(const Event& event);

    // Asks the workers to walk the folder's contents (an expand request).
    void IssueExpand(uint64_t sess_id, const ustring& path);
    // Asks the workers to rescan the folder; for "/" the sync folder's own
    // change goes first and the parked events go back to the pool. `merge`
    // sets F_MERGE on the request.
    void IssueRescan(uint64_t sess_id, const ustring& path, bool merge);

    // The FSTAT_SYNCING row of a status path (absolute); 0, or -1 when the
    // status database fails.
    int SyncingEvent2FStatDB(const ustring& path, bool is_dir);
    // Deletes the status path's row; 0, or -1 when the status database
    // fails.
    int SyncedEvent2FStatDB(const ustring& path);

    // How the hand-out went so far, for tests and benchmarks.
    struct SchedulingCounts {
        uint64_t pulls = 0;       // PullEvent calls
        uint64_t empty_pulls = 0; // of them, those that handed nothing out
        uint64_t wakes = 0;       // waits of AwaitWork that work ended
        uint64_t timeouts = 0;    // waits that ran to their limit
        size_t peak_running = 0;  // most events held by tasks at once
    };

    // 0 with the next event of the pools in turn in `out`, recorded as the
    // task's event (replacing what the task held): a pool with nothing ready
    // goes to the back and the next one is asked. -1 when no pool has
    // anything ready (`out` untouched). `generation`, when given, receives
    // the count of pushes and finishes up to this pull, for AwaitWork.
    int PullEvent(Task* task, Event& out, uint64_t* generation = nullptr);
    // Waits until an event is pushed or finished after the pull that read
    // `generation`, until `stop` returns true (asked under m_lock; WakeWaiters
    // makes every waiter ask again), or at most `limit`. true when woken.
    bool AwaitWork(uint64_t generation, std::chrono::milliseconds limit, const std::function<bool()>& stop);
    void WakeWaiters();
    SchedulingCounts GetSchedulingCounts() const;
    // Finishes the task's event. 0: the task holds nothing now. -1: the path's
    // next event is in `out` and is the task's event now; the task works on
    // it without pulling.
    int DoneEvent(Task* task, Event& out);
    // Gives the event back for a later try and forgets the task's record; 0,
    // or -1 when the session has no pool or the tree refuses (the record
    // stays then).
    int RedoEvent(Task* task, const Event& event);

    // A try of the task's event failed (the cause lies with the file, not
    // the connection): the event's failed tries so far, kept while it goes
    // back to the pool and comes out again.
    unsigned CountFailure(const Event& event);
    // The event, or another of its path and side, is done: its tries and a
    // parked event there are forgotten.
    void ForgetFailures(const Event& event);
    // Finishes the task's event as DoneEvent does (same results), keeping
    // it aside: it is pushed again, with one try left, at ReleaseParked.
    // first tells whether its path was parked for the first time since it
    // was last done.
    int ParkEvent(Task* task, Event& out, bool& first);
    // Pushes the session's parked events again; how many.
    size_t ReleaseParked(uint64_t sess_id);
    // Pushes again the parked events of every session whose wait is over;
    // how many.
    size_t ReleaseDueParked();
    size_t GetParkedCount(uint64_t sess_id) const;
    // Server events of the session in the pool that failed a try: they
    // wait for the next one.
    size_t GetFailingServerEventCount(uint64_t sess_id) const;

    // Server events of the session not yet done, running ones included; 0
    // without a pool.
    size_t GetPendingServerEvent(uint64_t sess_id) const;
    // Server and local events of the session not yet done, expand requests
    // excluded; 0 without a pool.
    size_t GetAllPendingEventCount(uint64_t sess_id) const;
    // Expand and rescan requests of the session, queued or running: the
    // walks that may still find work. Takes m_lock.
    size_t GetExpandWorkCount(uint64_t sess_id) const;
    // Whether the session's pool holds, waiting or running, a local removal
    // of the path, a rename away from it, or either of a folder above it:
    // the user took the path away, and it is not to be brought back.
    bool HasPendingLocalRemoval(uint64_t sess_id, const ustring& path) const;

    // Drops the session's pool with all its events. Records of tasks still
    // working on them stay until their DoneEvent.
    void ClearSessionEventPool(uint64_t sess_id);
    // Drops every pool, every task record and the ready queue.
    void Clear();

    // 0 with a copy of the task's record, -1 when the task has none; for
    // diagnostics and tests.
    int Inspect(Task* task, registry_entry_t& out) const;

private:
    using registry_t = std::map<Task*, registry_entry_t>;
    using pool_index_t = std::map<uint64_t, std::unique_ptr<event_pool>>;
    // The same pools as pool_index, not owned.
    using pool_counter_index_t = std::map<uint64_t, event_pool*>;
    using ready_queue_t = std::deque<event_pool*>;

    // A pushed event concerns a running one of its session and kind when the
    // path or new name of one is the path or new name of the other, byte for
    // byte; two empty new names do not count. The kind matters, as a file and
    // a folder of one name are two nodes of the pool with their own workers.
    // Calls fn(task, entry) for every such record.
    template <typename Fn>
    void ForEachBusyEntry(const Event& pushed, Fn&& fn) REQUIRES(m_lock);
    static bool Concerns(const Event& pushed, const Event& running);

    // The checks before any lock; false after the WARNING.
    static bool CheckPaths(const Event& event);
    // Pushes parked events handed back, each to its side's pool.
    void PushReleased(const std::vector<Event>& released);
    // PushEvent's work behind m_lock, with the aborts of a local change when
    // `local`: 1 when queued, 0 when the pool ignores the event, -1 when it
    // is dropped. `local_path` receives the session's sync folder and, when
    // given, `status_path` the absolute path the queued event is syncing.
    int PushLocked(const Event& event, bool local, ustring& local_path, ustring* status_path)
        REQUIRES(m_lock);
    // Aborts the worker of `running` when the local change `pushed`
    // supersedes its work; with m_lock held, as `running` is the registry's.
    static void AbortSuperseded(Task* task, const Event& running, const Event& pushed);
    // Marks the status path of a queued event as syncing.
    void ReportSyncing(const ustring& status_path, bool is_dir, const ustring& local_path) REQUIRES(m_lock);

    event_pool* FindPool(uint64_t sess_id) const REQUIRES(m_lock);
    event_pool& PoolFor(uint64_t sess_id, const ustring& local_path) REQUIRES(m_lock);
    void Enqueue(event_pool& pool) REQUIRES(m_lock);
    // Something may have become ready: every waiting worker looks.
    void SignalWork() REQUIRES(m_lock);
    // DoneEvent's work behind m_lock; server_sess_id receives the session
    // of a finished server event of a pool's tree.
    int DoneLocked(Task* task, Event& out, uint64_t& server_sess_id);
    // Takes m_pool_index_lock only.
    size_t CountOf(uint64_t sess_id, bool serverOnly) const;

    // m_lock guards the contents of every pool as well.
    mutable Mutex m_lock;
    CondVar m_work_ready;
    registry_t registry GUARDED_BY(m_lock);
    pool_index_t pool_index GUARDED_BY(m_lock);
    FailureLedger failures;
    ready_queue_t ready_queue GUARDED_BY(m_lock);
    std::shared_ptr<const SessionLookup> m_sessions GUARDED_BY(m_lock);
    // Replaced under m_lock, but read without it by the status calls of the
    // workers: SetStatusSink is for start-up, before any worker runs.
    std::shared_ptr<EventStatusSink> m_status_sink;
    uint64_t m_work_generation GUARDED_BY(m_lock) = 0;
    // Its own lock: the listener is copied under it and called after.
    mutable Mutex m_listener_lock;
    ServerEventsDone m_server_events_done GUARDED_BY(m_listener_lock);
    SchedulingCounts m_counts GUARDED_BY(m_lock);

    // For the counts alone.
    mutable Mutex m_pool_index_lock ACQUIRED_AFTER(m_lock);
    pool_counter_index_t pool_counter_index GUARDED_BY(m_pool_index_lock);
};

template <typename Fn>
void EventManager::ForEachBusyEntry(const Event& pushed, Fn&& fn)
{
    for (auto& [task, entry] : registry)
        if (Concerns(pushed, entry.processing))
            fn(task, entry);
}
