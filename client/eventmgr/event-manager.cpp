/*
 * Takes in changes from the server and from the local side, holds them in one pool per session and
 * hands them to worker tasks. A pushed event goes through PushLocked into its pool; PullEvent
 * takes the pools in turn and registers the event under the task that gets it. The task reports
 * back through DoneEvent, RedoEvent or ParkEvent, which sets the event aside in the failure ledger
 * for a later try. m_lock guards the pools, the registry and the ready queue, and
 * m_pool_index_lock is taken after it where both are needed.
 */
#include "client/eventmgr/event-manager.h"

#include <algorithm>
#include <utility>

#include "client/eventmgr/event-pool.h"
#include "client/eventmgr/file-status-sink.h"
#include "client/eventmgr/manager-log.h"
#include "client/eventpool/path-split.h"
#include "client/task/task.h"
#include "include/mutex.h"

using eventmgr::LogComp;

namespace {

// Longest file name the local file systems take.
constexpr size_t kMaxComponentBytes = 255;

// Two empty strings do not count as the same, or events that carry no second path would all match
// one another in Concerns.
bool SameNonEmpty(const ustring& a, const ustring& b)
{
    return !a.empty() && a == b;
}

} // namespace

EventManager& EventManager::getInstance()
{
    static EventManager instance;
    return instance;
}

EventManager::EventManager() : m_status_sink(std::make_shared<FileStatusSink>()) {}

EventManager::~EventManager()
{
    Clear();
}

void EventManager::SetSessionLookup(std::shared_ptr<const SessionLookup> sessions)
{
    const MutexLock hold(m_lock);
    m_sessions = std::move(sessions);
}

// Pools that exist already are switched over here; later ones get the sink in PoolFor.
void EventManager::SetStatusSink(std::shared_ptr<EventStatusSink> sink)
{
    const MutexLock hold(m_lock);
    m_status_sink = std::move(sink);
    for (auto& [sess_id, pool] : pool_index)
        pool->event_tree.SetStatusSink(m_status_sink);
}

// The path must be canonical and no component longer than 255 bytes: a name of 255 passes, one of
// 256 fails. Bytes count, not characters, so names in multi-byte text reach the limit sooner.
bool EventManager::IsValidEventPath(const ustring& path)
{
    if (!ustring::is_valid(path) || !eventpool::IsCanonicalPath(path.view()))
        return false;
    std::string_view rest = path.view();
    std::string_view component;
    while (eventpool::NextComponent(rest, component)) {
        if (component.size() > kMaxComponentBytes)
            return false;
    }
    return true;
}

bool EventManager::CheckPaths(const Event& event)
{
    // m_opt is checked for a rename only, since other events may leave it empty.
    if (IsValidEventPath(event.m_path) && (event.m_type != Event::EV_RENAME || IsValidEventPath(event.m_opt)))
        return true;
    LOG_WARNING(LogComp(), "File path is not valid, drop it.");
    return false;
}

// Tells whether a pushed event touches what a task is running: same session, same kind (file or
// folder) and a path in common. With a rename of m_path "/a" and m_opt "/b" running, a change of
// "/b" matches through m_opt. Only equal paths count, so a folder's event does not concern the
// files inside it.
bool EventManager::Concerns(const Event& pushed, const Event& running)
{
    return running.m_sess_id == pushed.m_sess_id && running.isDir() == pushed.isDir() &&
           (running.m_path == pushed.m_path || running.m_opt == pushed.m_path ||
            running.m_path == pushed.m_opt || SameNonEmpty(running.m_opt, pushed.m_opt));
}

event_pool* EventManager::FindPool(uint64_t sess_id) const
{
    const auto found = pool_index.find(sess_id);
    return found == pool_index.end() ? nullptr : found->second.get();
}

// Finds or makes the session's pool; the caller holds m_lock. pool_index owns the pool, while
// pool_counter_index keeps a bare pointer under a lock of its own, so that counting need not wait
// for m_lock. Whoever removes a pool must therefore take it out of both.
event_pool& EventManager::PoolFor(uint64_t sess_id, const ustring& local_path)
{
    if (event_pool* const pool = FindPool(sess_id))
        return *pool;
    auto made = std::make_unique<event_pool>(local_path);
    made->event_tree.SetStatusSink(m_status_sink);
    event_pool& pool = *made;
    pool_index.emplace(sess_id, std::move(made));
    const MutexLock counters(m_pool_index_lock);
    pool_counter_index.emplace(sess_id, &pool);
    return pool;
}

void EventManager::Enqueue(event_pool& pool)
{
    // The flag mirrors membership in ready_queue, so a pool stands there at most once and no
    // search is needed.
    if (pool.is_in_ready_queue)
        return;
    pool.is_in_ready_queue = true;
    ready_queue.push_back(&pool);
}

// The caller holds m_lock. The counter is what a waiter compares, so work that comes between its
// PullEvent and its AwaitWork is still noticed.
void EventManager::SignalWork()
{
    ++m_work_generation;
    m_work_ready.NotifyAll();
}

// Asks the running task to stop when the pushed event makes its work pointless: a local upload
// whose file is being renamed or removed, or an expand followed by another of the very same mode.
// This only sets the abort flag; the task stays registered until it reports back.
void EventManager::AbortSuperseded(Task* task, const Event& running, const Event& pushed)
{
    const bool uploading =
        running.isLocalEvent() && (running.m_type == Event::EV_MODIFY || running.m_type == Event::EV_CREATE);
    if (uploading && (pushed.m_type == Event::EV_RENAME || pushed.m_type == Event::EV_REMOVE)) {
        LOG_INFO(LogComp(),
                 "old event is UploadLocal but new event is RemoveRemote, abort UploadLocal progress '%s'.",
                 running.m_path.c_str());
        task->SetAbort(true);
    }
    if (pushed.isExpand() && pushed.m_mode == running.m_mode) {
        LOG_INFO(LogComp(), "interrupt previous expander");
        task->SetAbort(true);
    }
}

// The shared way into a pool; the caller holds m_lock and has checked the paths. Returns -1 when
// the session has no local path, otherwise what the pool's push returned, where a positive number
// means the event was taken. status_path, if given, receives the full local path under which the
// event's status is to be shown.
int EventManager::PushLocked(const Event& event, bool local, ustring& local_path, ustring* status_path)
{
    if (local || !event.isExpand()) {
        ForEachBusyEntry(event, [&](Task* task, registry_entry_t& entry) {
            // This makes the running entry dirty, and DoneLocked then goes back to the tree for
            // the merged event. An expand leaves no mark, as it does not pass through the tree.
            if (!event.isExpand())
                entry.waiting = event;
            if (local)
                AbortSuperseded(task, entry.processing, event);
        });
    }
    if (!m_sessions || !m_sessions->FindLocalPath(event.m_sess_id, local_path)) {
        LOG_ERROR(LogComp(), "Can not find registry by session %llu.",
                  static_cast<unsigned long long>(event.m_sess_id));
        return -1;
    }
    event_pool& pool = PoolFor(event.m_sess_id, local_path);
    // The pool may hold the event elsewhere than at its own path, and only
    // there is it synced and its row cleared.
    ustring held;
    const int taken = pool.push(event, status_path ? &held : nullptr);
    Enqueue(pool);
    if (taken > 0)
        SignalWork();
    // With local_path "/data", an event held at "/a" gives "/data/a"; the root gives "/data"
    // itself, without a trailing slash.
    if (status_path)
        *status_path = held == "/" ? local_path : local_path + held;
    return taken;
}

void EventManager::ReportSyncing(const ustring& status_path, bool is_dir, const ustring& local_path)
{
    SyncingEvent2FStatDB(status_path, is_dir);
    m_status_sink->ReportSyncing(status_path, local_path);
}

// Reports no syncing status, unlike the two pushes below. An event the pool ignored (0) still
// counts as success here.
int EventManager::PushEvent(const Event& event)
{
    if (!CheckPaths(event))
        return -1;
    const MutexLock hold(m_lock);
    ustring local_path;
    return PushLocked(event, false, local_path, nullptr) < 0 ? -1 : 0;
}

void EventManager::PushServerEvent(const Event& event)
{
    // Works on a copy, so the caller's event keeps its own flags while the pool sees a server
    // event.
    Event copy = event;
    copy.setServerEvent();
    if (!CheckPaths(copy))
        return;
    // The user's change of the path set aside meets the server's in the
    // pool, whose rules choose which goes first, as if it had never been
    // set aside: passed over, a removal would take the unsynced edit for a
    // conflict copy.
    Event parked;
    // Done before m_lock is taken, because PushLocalEvent takes it itself.
    if (failures.ReleaseLocal(copy.m_sess_id, copy.m_path, parked)) {
        LOG_INFO(LogComp(), "EventManager: the change of '%s' set aside is tried again with the server's",
                 copy.m_path.c_str());
        PushLocalEvent(parked);
    }
    const MutexLock hold(m_lock);
    ustring local_path;
    ustring status_path;
    // Nothing is pending for an event the pool refused or ignored, so its
    // path must not show as syncing.
    if (PushLocked(copy, false, local_path, &status_path) <= 0)
        return;
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::PushServerEvent = [%s].", copy.toString().c_str());
    ReportSyncing(status_path, copy.isDir(), local_path);
}

void EventManager::PushLocalEvent(const Event& event)
{
    if (!CheckPaths(event))
        return;
    const MutexLock hold(m_lock);
    ustring local_path;
    ustring status_path;
    if (PushLocked(event, true, local_path, &status_path) <= 0)
        return;
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::PushLocalEvent = [%s].", event.toString().c_str());
    // A scan asks for one expand per folder; those are requests, not changes.
    if (!event.isExpand() && !event.isRescan())
        ReportSyncing(status_path, event.isDir(), local_path);
}

void EventManager::IssueExpand(uint64_t sess_id, const ustring& path)
{
    Event expand;
    expand.m_type = Event::EV_CREATE;
    expand.m_mode = Event::F_DIR | Event::F_EXPAND;
    expand.m_path = path;
    expand.m_sess_id = sess_id;
    PushLocalEvent(expand);
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::IssueExpand at [%llu], ev=[%s]",
                  static_cast<unsigned long long>(sess_id), expand.toString().c_str());
}

// A rescan of "/" does more than one of a subfolder: it first pushes a plain change of the root,
// which unlike the rescan request can show as syncing, and afterwards puts the session's events
// set aside back into the pool.
void EventManager::IssueRescan(uint64_t sess_id, const ustring& path, bool merge)
{
    Event rescan;
    rescan.m_type = Event::EV_CREATE;
    rescan.m_mode = Event::F_DIR | Event::F_EXPAND | Event::F_RESCAN;
    if (merge)
        rescan.setMerge();
    rescan.m_path = path;
    rescan.m_sess_id = sess_id;
    if (path == "/") {
        Event root;
        root.m_type = Event::EV_MODIFY;
        root.m_mode = Event::F_DIR;
        root.m_path = path;
        root.m_sess_id = sess_id;
        PushLocalEvent(root);
    }
    PushLocalEvent(rescan);
    if (path == "/")
        ReleaseParked(sess_id);
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::IssueRescan at [%llu], ev=[%s]",
                  static_cast<unsigned long long>(sess_id), rescan.toString().c_str());
}

int EventManager::SyncingEvent2FStatDB(const ustring& path, bool is_dir)
{
    LOG_DEBUG(LogComp(), "Syncing event to fstatdb at path [%s].", path.c_str());
    if (m_status_sink->SetSyncing(path, is_dir) != 0) {
        LOG_ERROR(LogComp(), "Failed to set syncing event into FStatDB at path [%s].", path.c_str());
        return -1;
    }
    return 0;
}

int EventManager::SyncedEvent2FStatDB(const ustring& path)
{
    LOG_DEBUG(LogComp(), "Synced event to fstatdb at path [%s].", path.c_str());
    if (m_status_sink->RemoveFileStatus(path) != 0) {
        LOG_ERROR(LogComp(), "Failed to rm synced event from FStatDB by path [%s].", path.c_str());
        return -1;
    }
    return 0;
}

// Hands the next ready event to the task and registers it; -1 when no pool has one. A task should
// report back on its event before it pulls again, since a second pull overwrites its registry
// entry.
int EventManager::PullEvent(Task* task, Event& out, uint64_t* generation)
{
    {
        const MutexLock hold(m_lock);
        ++m_counts.pulls;
        // Read under the same lock as the queue, even if nothing is found: passed to AwaitWork, it
        // tells whether work arrived since this look.
        if (generation)
            *generation = m_work_generation;
        bool handed = false;
        // Each pool at most once: one with nothing ready goes to the back.
        for (size_t turns = ready_queue.size(); !handed && turns > 0; --turns) {
            event_pool* const pool = ready_queue.front();
            ready_queue.pop_front();
            pool->is_in_ready_queue = false;
            handed = pool->pop(out) == 1;
            // A pool whose events all run stays in turn until they are done.
            if (pool->size() != 0)
                Enqueue(*pool);
        }
        if (!handed) {
            ++m_counts.empty_pulls;
            return -1;
        }
        registry[task] = registry_entry_t{out, Event()};
        m_counts.peak_running = std::max(m_counts.peak_running, registry.size());
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::PullEvent [%s]", out.toString().c_str());
    return 0;
}

// Sleeps until work is signalled after the given generation, stop() turns true or the limit runs
// out; only the last returns false. It returns at once if the generation has already moved on.
// stop() is called with m_lock held, so it must not call methods here that take that lock.
bool EventManager::AwaitWork(uint64_t generation, std::chrono::milliseconds limit,
                             const std::function<bool()>& stop)
{
    const MutexLock hold(m_lock);
    const bool woken = m_work_ready.WaitFor(
        m_lock, limit, [&]() REQUIRES(m_lock) { return m_work_generation != generation || stop(); });
    ++(woken ? m_counts.wakes : m_counts.timeouts);
    return woken;
}

// Leaves the generation alone: waiters wake, ask stop() again and go back to sleep if it is false.
// Whatever stop() reads must be set before this call.
void EventManager::WakeWaiters()
{
    const MutexLock hold(m_lock);
    m_work_ready.NotifyAll();
}

EventManager::SchedulingCounts EventManager::GetSchedulingCounts() const
{
    const MutexLock hold(m_lock);
    return m_counts;
}

void EventManager::SetServerEventsDoneListener(ServerEventsDone listener)
{
    const MutexLock hold(m_listener_lock);
    m_server_events_done = std::move(listener);
}

// Ends the task's event. Returns 0 when the task is finished, and -1 when out holds a further
// event of the same path that the task must run next. Once a session's last server event is done,
// the listener is told.
int EventManager::DoneEvent(Task* task, Event& out)
{
    uint64_t server_sess_id = 0;
    const int r = DoneLocked(task, out, server_sess_id);
    if (r != 0 || server_sess_id == 0 || CountOf(server_sess_id, true) != 0)
        return r;
    ServerEventsDone listener;
    {
        const MutexLock hold(m_listener_lock);
        // Copied, so that the listener runs with neither lock held and may call back into this
        // object.
        listener = m_server_events_done;
    }
    if (listener)
        listener(server_sess_id);
    return r;
}

// Works on the registry and the tree for DoneEvent. server_sess_id is set only for a server event
// that came from the tree; otherwise it stays 0, which keeps the listener quiet.
int EventManager::DoneLocked(Task* task, Event& out, uint64_t& server_sess_id)
{
    const MutexLock hold(m_lock);
    const auto found = registry.find(task);
    if (found == registry.end())
        return 0;
    // A finish may let a folder, its contents or a conflicting name go.
    SignalWork();
    registry_entry_t& entry = found->second;
    event_pool* const pool = FindPool(entry.processing.m_sess_id);
    // An expand request never came from the tree, so it neither finishes a
    // tree node nor takes over one: the node of its path may be another
    // worker's.
    const bool inTree = pool != nullptr && !entry.processing.isExpand();
    if (inTree && entry.processing.isServerEvent())
        server_sess_id = entry.processing.m_sess_id;
    if (!entry.is_dirty()) {
        LOG_DEBUG(LogComp(), "EventManager::DoneEvent unregistry for [%s]", entry.processing.m_path.c_str());
        if (inTree)
            pool->event_tree.DoneEvent(entry.processing);
        registry.erase(found);
        return 0;
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "EventManager::DoneEvent is dirty, waiting for [%s]",
                  entry.waiting.toString().c_str());
    // The pool is gone or the event was an expand, so there is no tree node to carry on with. What
    // set the dirty mark was pushed to the pool separately and does not depend on this entry.
    if (!inTree) {
        registry.erase(found);
        return 0;
    }
    // The tree's node of this path goes on with the event merged into it
    // while it ran, so the finished one is not reported.
    if (pool->event_tree.Pop(entry.processing.m_path, entry.processing.isDir(), out) >= 0) {
        // The task keeps its entry, now for the merged event. Clearing the mark lets the next push
        // make it dirty anew; left set, it would send the task back to the tree without cause.
        entry.processing = out;
        entry.waiting.clear();
        return -1;
    }
    pool->event_tree.DoneEvent(entry.processing);
    registry.erase(found);
    return 0;
}

unsigned EventManager::CountFailure(const Event& event)
{
    return failures.Fail(event);
}

void EventManager::ForgetFailures(const Event& event)
{
    failures.Forget(event);
}

// Sets the task's event aside and then finishes it as DoneEvent does, with the same return values.
// An unknown task gives 0 and leaves first false.
int EventManager::ParkEvent(Task* task, Event& out, bool& first)
{
    first = false;
    Event parked;
    {
        const MutexLock hold(m_lock);
        const auto found = registry.find(task);
        if (found == registry.end())
            return 0;
        parked = found->second.processing;
    }
    // Parked before it is finished, so a listener called by DoneEvent already finds the event in
    // the ledger.
    first = failures.Park(parked, FailureLedger::Clock::now());
    return DoneEvent(task, out);
}

// Puts all the session's events set aside back through the normal pushes. The number returned is
// how many left the ledger; the pool may still refuse some.
size_t EventManager::ReleaseParked(uint64_t sess_id)
{
    const std::vector<Event> released = failures.Release(sess_id);
    PushReleased(released);
    if (!released.empty())
        LOG_INFO(LogComp(), "EventManager: %zu events set aside of session %llu are tried again",
                 released.size(), static_cast<unsigned long long>(sess_id));
    return released.size();
}

// Like ReleaseParked, but for every session and only for events whose waiting time is over.
size_t EventManager::ReleaseDueParked()
{
    const std::vector<Event> released = failures.ReleaseDue(FailureLedger::Clock::now());
    PushReleased(released);
    if (!released.empty())
        LOG_INFO(LogComp(), "EventManager: %zu events set aside have waited long enough and are tried again",
                 released.size());
    return released.size();
}

void EventManager::PushReleased(const std::vector<Event>& released)
{
    for (const Event& event : released) {
        // Each goes back by the way it came, since only a local push may abort a running task and
        // only a server push looks for a local change set aside.
        if (event.isServerEvent())
            PushServerEvent(event);
        else
            PushLocalEvent(event);
    }
}

size_t EventManager::GetParkedCount(uint64_t sess_id) const
{
    return failures.Parked(sess_id);
}

size_t EventManager::GetFailingServerEventCount(uint64_t sess_id) const
{
    return failures.FailingServerEvents(sess_id);
}

// Gives an event back to be run again later. On failure the registry entry stays, so the task
// still counts as running it. Sleeping workers are not signalled here; the event is found at a
// later pull.
int EventManager::RedoEvent(Task* task, const Event& event)
{
    int ret = 0;
    {
        const MutexLock hold(m_lock);
        event_pool* const pool = FindPool(event.m_sess_id);
        if (pool == nullptr) {
            LOG_ERROR(LogComp(), "Can not find event pool");
            ret = -1;
        } else if (event.isExpand()) {
            // Expand requests live beside the tree: one given back queues
            // again behind the others, and the tree's node of its path is
            // left to whoever runs it.
            pool->push(event);
            // The pool may have left the queue when this request was taken from it; if it is still
            // there, this does nothing.
            Enqueue(*pool);
        } else if (pool->event_tree.Redo(event) != 0) {
            LOG_ERROR(LogComp(), "Failed to Reset event status to watting in event tree '%s'.",
                      event.m_path.c_str());
            ret = -1;
        }
        if (ret == 0)
            registry.erase(task);
    }
    if (Logger::IsEnabled(Logger::L_INFO, LogComp()))
        LOG_INFO(LogComp(), "EventManager::RedoEvent = [%s], ret= [%d]", event.toString().c_str(), ret);
    return ret;
}

// Takes only m_pool_index_lock, so it can be called without waiting for pushes and pulls. With 2
// server and 3 local events it gives 2 for serverOnly and 5 otherwise; an unknown session gives 0.
size_t EventManager::CountOf(uint64_t sess_id, bool serverOnly) const
{
    const MutexLock hold(m_pool_index_lock);
    const auto found = pool_counter_index.find(sess_id);
    if (found == pool_counter_index.end())
        return 0;
    const event_pool& pool = *found->second;
    return pool.get_server_event_count() + (serverOnly ? 0 : pool.get_local_event_count());
}

size_t EventManager::GetPendingServerEvent(uint64_t sess_id) const
{
    const size_t count = CountOf(sess_id, true);
    LOG_DEBUG(LogComp(), "EventManager: session %llu has %d server events.",
              static_cast<unsigned long long>(sess_id), static_cast<int>(count));
    return count;
}

size_t EventManager::GetAllPendingEventCount(uint64_t sess_id) const
{
    const size_t count = CountOf(sess_id, false);
    LOG_DEBUG(LogComp(), "EventManager: session %llu has %d total events.",
              static_cast<unsigned long long>(sess_id), static_cast<int>(count));
    return count;
}

// Adds the expands that tasks are running to those still queued, both under one hold of m_lock, so
// that a request on its way from pool to task is neither missed nor counted twice.
size_t EventManager::GetExpandWorkCount(uint64_t sess_id) const
{
    const MutexLock hold(m_lock);
    size_t count = 0;
    for (const auto& [task, record] : registry)
        count += record.processing.isExpand() && record.processing.m_sess_id == sess_id ? 1 : 0;
    const auto found = pool_index.find(sess_id);
    if (found != pool_index.end())
        count += found->second->expand_events.size();
    return count;
}

bool EventManager::HasPendingLocalRemoval(uint64_t sess_id, const ustring& path) const
{
    const MutexLock hold(m_pool_index_lock);
    const auto found = pool_counter_index.find(sess_id);
    return found != pool_counter_index.end() && found->second->event_tree.HasLocalRemoval(path);
}

// Drops all that is pending for the session. Tasks still running its events keep their registry
// entries; when they finish and find no pool, DoneLocked just removes the entry.
void EventManager::ClearSessionEventPool(uint64_t sess_id)
{
    failures.ForgetSession(sess_id);
    const MutexLock hold(m_lock);
    const auto found = pool_index.find(sess_id);
    if (found == pool_index.end())
        return;
    // Held here so that the pool outlives the two indexes' entries and the queue's pointer to it,
    // and is destroyed only on return.
    std::unique_ptr<event_pool> pool = std::move(found->second);
    pool->clear();
    pool_index.erase(found);
    {
        const MutexLock counters(m_pool_index_lock);
        pool_counter_index.erase(sess_id);
    }
    // A pointer left in the queue would dangle at the next PullEvent. The flag also ensures that
    // the search finds something, as erasing at end() is undefined.
    if (pool->is_in_ready_queue)
        ready_queue.erase(std::find(ready_queue.begin(), ready_queue.end(), pool.get()));
}

void EventManager::Clear()
{
    failures.Clear();
    const MutexLock hold(m_lock);
    {
        const MutexLock counters(m_pool_index_lock);
        // Both maps are emptied under one hold of the lock, so a count never follows a pointer to
        // a destroyed pool.
        pool_counter_index.clear();
        pool_index.clear();
    }
    registry.clear();
    ready_queue.clear();
}

int EventManager::Inspect(Task* task, registry_entry_t& out) const
{
    const MutexLock hold(m_lock);
    const auto found = registry.find(task);
    if (found == registry.end())
        return -1;
    // A copy, so the caller can read it after the lock is gone; it may be out of date by then.
    out = found->second;
    return 0;
}
