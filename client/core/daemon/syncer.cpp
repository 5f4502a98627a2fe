/*
 * Runs one thread that pulls server changes for sessions, one batch at a time, from a queue
 * holding a session at most once. A round pops a job, copies the session's entry and connection
 * into the context, checks that earlier events are done, pulls, pushes the records as events and
 * queues the session again, until the server returns the sync id it was sent. Then the job ends, a
 * rescan asked for goes out and the session counts as caught up. queue_lock guards the queue, the
 * job table, the wake-up counters and the marks of the job in hand, through which other threads
 * interrupt it; the context belongs to the syncer's thread.
 */
#include "client/core/daemon/internal/syncer.h"

#include <algorithm>
#include <chrono>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/entry-filter.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/server-change-record.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "libquilcat/lib/io/io-base.h"

namespace {

// Seconds before a failed pass is tried again.
constexpr unsigned kRetryWait = 3;
// The least time from one pull to the next that an emptied pool calls for.
constexpr std::chrono::milliseconds kDrainedPullGap{250};

// Picks the UI report HandleError sends for a code: one about the session, one about the
// connection, or none but a log line.
enum ErrorType { ERR_NONE, ERR_SESSION, ERR_CONNECTION };

struct ErrorRow {
    // 0: go on; 1: retry after the wait; -1: an unexpected code, retried too.
    int action;
    ErrorType report;
};

// By negated client error code.
constexpr ErrorRow kErrorTable[] = {
    {0, ERR_NONE},       // ERR_OK
    {1, ERR_NONE},       // ERR_INT
    {1, ERR_NONE},       // ERR_IO
    {1, ERR_NONE},       // ERR_SYS
    {-1, ERR_NONE},      // ERR_INVAL
    {-1, ERR_NONE},      // ERR_PROTO
    {1, ERR_CONNECTION}, // ERR_AUTH
    {1, ERR_NONE},       // ERR_SERVER
    {-1, ERR_NONE},      // ERR_CONFLICT
    {1, ERR_NONE},       // ERR_TIMEOUT
    {1, ERR_CONNECTION}, // ERR_VERSION
    {-1, ERR_NONE},      // ERR_NOENT
    {-1, ERR_NONE},      // ERR_USER
    {-1, ERR_NONE},      // ERR_PASSWORD
    {1, ERR_SESSION},    // ERR_BHOSDISABLE
    {-1, ERR_NONE},      // ERR_QUOTA
    {-1, ERR_NONE},      // ERR_DISKFULL
    {-1, ERR_NONE},      // ERR_SYNCFOLDER_MISS
    {1, ERR_SESSION},    // ERR_VIEW
    {1, ERR_SESSION},    // ERR_PERMISS
    {1, ERR_SESSION},    // ERR_VIEW_PATH
    {-1, ERR_NONE},      // ERR_CH_CONNECTION_ABORT
    {-1, ERR_NONE},      // ERR_LOCAL_DISKFULL
    {-1, ERR_NONE},      // ERR_LOCKED_FILE
    {1, ERR_CONNECTION}, // ERR_SSL_VERIFY_FAIL
    {1, ERR_CONNECTION}, // ERR_SSL_CHANGE
    {-1, ERR_NONE},      // ERR_PERMISS_READ_ONLY
    {-1, ERR_NONE},      // ERR_NO_UPLOAD_PERM
    {-1, ERR_NONE},      // ERR_CONFLICT_DOWNLOAD
    {1, ERR_SESSION},    // ERR_NOT_MOUNTED
    {-1, ERR_NONE},      // ERR_WATCH_VOL_UMOUNT
    {-1, ERR_NONE},      // ERR_SESSION_INITIAL
    {-1, ERR_NONE},      // ERR_NO_ACCESS_PERM
    {1, ERR_CONNECTION}, // ERR_BUILD_NUM_CHANGED
    {-1, ERR_NONE},      // ERR_FILE_TOO_BIG
};
// HandleError indexes the table with the negated code, so a missing row would shift the meaning of
// those after it. With 35 rows, valid codes run from 0 to -34, and ERR_MAX itself is out of range.
static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == -ERR_MAX, "one row per client error code");

} // namespace

void Syncer::Context::Clear()
{
    entry.clear();
    connection.clear();
    job = Job();
    echoes_only = false;
}

Syncer::Syncer(TaskManager* owner) : Task(owner, nullptr) {}

// Stop comes first: it raises the abort flag and wakes the waits, so that the loop in DoTask can
// end and Join return.
Syncer::~Syncer()
{
    Stop();
    Join();
}

int Syncer::Pause()
{
    // Raised before the state changes, so that a job in hand and the two queue waits, which test
    // this flag, give way without running to their limit.
    DriftvaleApplication::StoreAbortFlag(&abort_flag, 1);
    const int r = Task::Pause();
    // Under the lock, so that an idle wait cannot miss it.
    const std::lock_guard<std::mutex> hold(queue_lock);
    queue_signal.notify_all();
    return r;
}

int Syncer::Resume()
{
    // Lowered before the task goes on. Left raised, it would end every IdleWait at once and make
    // the loop spin.
    DriftvaleApplication::StoreAbortFlag(&abort_flag, 0);
    return Task::Resume();
}

// Works like Pause, but the STOP state also ends the loop in DoTask.
int Syncer::Stop()
{
    DriftvaleApplication::StoreAbortFlag(&abort_flag, 1);
    const int r = Task::Stop();
    // Taken after the flag is raised: a waiter has either yet to test the flag or is already
    // waiting and gets the signal.
    const std::lock_guard<std::mutex> hold(queue_lock);
    queue_signal.notify_all();
    return r;
}

void Syncer::AddPullEventJob(uint64_t sess_id)
{
    LOG_DEBUG(kSyncerLog, "pull of session %llu is asked for", Id(sess_id));
    const std::lock_guard<std::mutex> hold(queue_lock);
    // Counted even when the request is absorbed below, so that it still cuts short the wait
    // between two tries of a job queued already.
    ++arrivals;
    queue_signal.notify_all();
    Job& job = job_info[sess_id];
    // A session queued or in hand keeps its one job. Two requests for session 7 in a row leave one
    // queue entry, and the job goes on pulling until it is up to date, which serves both.
    if (job._state != STAT_NEW)
        return;
    job._state = STAT_QUEUEING;
    job_queue.push_back(sess_id);
}

// Only notes the request and queues no pull: SendRescanEvent takes it up when a pull next finds
// the session up to date. A second call before then replaces the merge choice, so one rescan goes
// out.
void Syncer::AddRescanEvent(uint64_t sess_id, bool merge)
{
    LOG_DEBUG(kSyncerLog, "session %llu gets one rescan (merge %d) once up to date", Id(sess_id),
              merge ? 1 : 0);
    {
        const std::lock_guard<std::mutex> hold(rescan_events_lock);
        rescan_events[sess_id] = merge;
    }
    const std::lock_guard<std::mutex> hold(queue_lock);
    // The session no longer counts as caught up until a pull has confirmed it again and sent the
    // rescan.
    caught_up.erase(sess_id);
}

// Catches up checkpoints that PrepareSession left behind because events were still waiting when
// the last pull began. DoTask calls it when no job could be taken, since no later pull may come to
// store them.
void Syncer::StoreCaughtUpSyncIds()
{
    std::map<uint64_t, uint64_t> reached;
    {
        const std::lock_guard<std::mutex> hold(queue_lock);
        // Sessions with a job are left out, as PrepareSession sees to their checkpoint. The copy
        // lets the registry, event and database calls below run without queue_lock.
        for (const auto& [sess_id, sync_id] : caught_up)
            if (job_info.count(sess_id) == 0)
                reached.emplace(sess_id, sync_id);
    }
    const EventManager& events = EventManager::getInstance();
    for (const auto& [sess_id, sync_id] : reached) {
        if (events.GetPendingServerEvent(sess_id) != 0 || events.GetParkedCount(sess_id) != 0)
            continue;
        Registry::Entry entry;
        uint64_t stored = 0;
        // The checkpoint only moves forward here: with 45 reached, a stored 40 is replaced, while
        // a stored 45 or 50 stays.
        if (Registry::getInstance().Find(sess_id, entry) != 1 || !entry.event_db ||
            entry.event_db->getSyncId(stored) != 0 || stored >= sync_id)
            continue;
        LOG_INFO(kSyncerLog, "syncer set session %llu's sync_id to %llu", Id(sess_id), Id(sync_id));
        entry.event_db->setSyncId(sync_id);
    }
}

// The sync id at which a pull last found the session up to date, or 0 if there is none. It
// outlives the start of a new pull; a rescan request or Release removes it.
uint64_t Syncer::CaughtUpSyncId(uint64_t sess_id)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    const auto found = caught_up.find(sess_id);
    return found != caught_up.end() ? found->second : 0;
}

void Syncer::NoteServerEventsDone(uint64_t sess_id)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    // A queued pull waits for the pool to empty, a caught-up session to
    // store its sync id: either goes on now.
    if (caught_up.count(sess_id) == 0 && job_info.count(sess_id) == 0)
        return;
    // Kept apart from arrivals because it is the weaker signal: IdleWait lets it end the wait only
    // once the gap since the last pull is over, and EchoWait does not heed it.
    ++drains;
    queue_signal.notify_all();
}

// True when a pull has found the session up to date, no job is queued or in hand, and no rescan is
// still to be sent. The two locks are taken in turn, not nested.
bool Syncer::IsCaughtUp(uint64_t sess_id)
{
    {
        const std::lock_guard<std::mutex> hold(queue_lock);
        if (caught_up.count(sess_id) == 0 || job_info.count(sess_id) != 0)
            return false;
    }
    const std::lock_guard<std::mutex> hold(rescan_events_lock);
    return rescan_events.count(sess_id) == 0;
}

// Puts the job in hand back at the end of the queue with its progress, so that other sessions get
// their turn. Unlike AddPullEventJob it leaves arrivals alone; otherwise a session waiting for its
// events would end its own IdleWait at once.
void Syncer::AddPullEventJobInternal(uint64_t sess_id, const Job& job)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    Job& info = job_info[sess_id];
    if (info._state != STAT_QUEUEING)
        job_queue.push_back(sess_id);
    info.next_sync_id = job.next_sync_id;
    info._state = STAT_QUEUEING;
}

bool Syncer::PopPullEventJob(uint64_t& sess_id, Job& job)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    if (job_queue.empty())
        return false;
    sess_id = job_queue.front();
    job_queue.pop_front();
    Job& info = job_info[sess_id];
    // The table entry stays while the job is in hand: that is how AddPullEventJob knows to absorb
    // a request for the same session.
    info._state = STAT_PROCESSING;
    job = info;
    return true;
}

// Forgets the job together with its sync id, so the next request begins a new round from the
// stored checkpoint.
void Syncer::DonePullEventJob(uint64_t sess_id)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    job_info.erase(sess_id);
}

void Syncer::Interrupt(uint64_t conn_id)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    // Zero means that no job is in hand, so it must not match a caller's zero.
    if (job_conn_id == 0 || job_conn_id != conn_id)
        return;
    LOG_INFO(kSyncerLog, "the pull on connection %llu is interrupted", Id(conn_id));
    // Marks the abort as meant for this job alone, which lets SetJob lower the flag once the job
    // is let go.
    interrupted = true;
    DriftvaleApplication::StoreAbortFlag(&abort_flag, 1);
}

// Aborts the session's pull if it is in hand and waits up to the limit for the syncer to let go.
// On a timeout it still removes the session's queue state but returns false. It must run on
// another thread, since the syncer's own thread is the one that ends the wait.
bool Syncer::Release(uint64_t sess_id, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(queue_lock);
    if (sess_id != 0 && job_sess_id == sess_id) {
        LOG_INFO(kSyncerLog, "the pull of session %llu is interrupted: the session is removed", Id(sess_id));
        interrupted = true;
        DriftvaleApplication::StoreAbortFlag(&abort_flag, 1);
    }
    const bool released = queue_signal.wait_for(hold, limit, [&] { return job_sess_id != sess_id; });
    // Also what the aborted job queued again on its way out.
    job_queue.erase(std::remove(job_queue.begin(), job_queue.end(), sess_id), job_queue.end());
    job_info.erase(sess_id);
    caught_up.erase(sess_id);
    if (!released)
        LOG_ERROR(kSyncerLog, "the syncer still holds session %llu", Id(sess_id));
    return released;
}

void Syncer::ReleaseJob()
{
    // Cleared before SetJob wakes Release, so that the context holds no copy of the session's
    // entry when Release returns.
    context.Clear();
    SetJob(0, 0);
}

void Syncer::SetJob(uint64_t conn_id, uint64_t sess_id)
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    job_conn_id = conn_id;
    job_sess_id = sess_id;
    queue_signal.notify_all();
    // A pause or stop that came meanwhile keeps the flag raised.
    if (interrupted && conn_id == 0) {
        // The flag was raised for the job just let go. Left up, it would abort the next one, which
        // may belong to another session.
        interrupted = false;
        if (GetState() == RUN)
            DriftvaleApplication::StoreAbortFlag(&abort_flag, 0);
    }
}

Syncer::Marks Syncer::Arrivals()
{
    const std::lock_guard<std::mutex> hold(queue_lock);
    return {arrivals, drains};
}

// Waits at most a second for something to do. Comparing counters with the earlier snapshot, not
// relying on the signal, catches what came between the snapshot and this wait.
void Syncer::IdleWait(Marks seen)
{
    std::unique_lock<std::mutex> hold(queue_lock);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (arrivals != seen.arrivals || DriftvaleApplication::IsAbortSet(&abort_flag))
            return;
        // An emptied pool ends the wait too, but no sooner than a gap after
        // the last pull: changes that trickle in, as the echoes of uploads
        // do, are then pulled (and their sync id stored) in batches.
        const auto drained_from = last_pull + kDrainedPullGap;
        // With the last pull at 0 ms, a pool emptied at 100 ms ends the wait at 250 ms, and one
        // emptied at 400 ms ends it at once.
        const bool drained = drains != seen.drains;
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit || (drained && now >= drained_from))
            return;
        // The deadline moves closer once the pool has drained, so the loop works it out anew after
        // each wake-up.
        queue_signal.wait_until(hold, drained ? std::min(limit, drained_from) : limit);
    }
}

// Holds back the next pull until the gap since the last one is over. The session's own job is
// already queued again and makes one entry, so a size above one means that another session is
// waiting.
void Syncer::EchoWait(Marks seen)
{
    std::unique_lock<std::mutex> hold(queue_lock);
    queue_signal.wait_until(hold, last_pull + kDrainedPullGap, [&] {
        return arrivals != seen.arrivals || job_queue.size() > 1 ||
               DriftvaleApplication::IsAbortSet(&abort_flag);
    });
}

void Syncer::DoTask()
{
    while (GetState() != STOP) {
        ReleaseJob();
        // Paused, the syncer only looks again now and then; Stop ends the
        // nap at its next slice.
        if (NextRound() == PAUSE)
            continue;
        // Work set aside goes on by itself once it has waited, also while
        // nothing changes on the server to start a pull.
        EventManager::getInstance().ReleaseDueParked();
        // Counted before the queue is looked at, so that a job queued from
        // here on ends the idle wait.
        const Marks seen = Arrivals();
        // Fails for an empty queue and also for a job whose session or connection is gone.
        if (UpdateContext() != 0) {
            StoreCaughtUpSyncIds();
            IdleWait(seen);
            continue;
        }
        if (!PrepareSession()) {
            IdleWait(seen);
            continue;
        }
        const int action = HandleError(PullEvent());
        if (action != 0) {
            if (action < 0)
                LOG_CRIT(kSyncerLog, "retry");
            // Queued again before ReleaseJob, which clears the context the job is read from. The
            // release then comes before the wait, so that Release need not sit through the retry
            // delay.
            AddPullEventJobInternal(context.entry.sess_id, context.job);
            ReleaseJob();
            Wait(kRetryWait);
        } else if (context.echoes_only) {
            LOG_DEBUG(kComponent, "session %llu pulled echoes only: its next pull waits for more",
                      Id(context.entry.sess_id));
            ReleaseJob();
            EchoWait(seen);
        }
    }
    LOG_DEBUG(kSyncerLog, "Syncer: stop working, now on view_id %llu, sync_id %llu.",
              Id(context.entry.view_id), Id(context.job.next_sync_id));
}

// Takes the next job and fills the context with copies, so later changes to the registry entry do
// not show in it. A job whose session or connection cannot be found is dropped, not retried.
int Syncer::UpdateContext()
{
    LOG_DEBUG(kSyncerLog, "update context.");
    uint64_t sess_id = 0;
    Job job;
    if (!PopPullEventJob(sess_id, job)) {
        LOG_DEBUG(kSyncerLog, "empty job queue.");
        context.Clear();
        return -1;
    }
    LOG_DEBUG(kSyncerLog, "get next job from queue. session id: %llu", Id(sess_id));
    Registry::Entry entry;
    Connection connection;
    if (Registry::getInstance().Find(sess_id, entry) != 1) {
        LOG_DEBUG(kSyncerLog, "invalid session id %llu", Id(sess_id));
    } else if (ConnectionManager::getInstance().get(entry.conn_id, connection) < 0) {
        LOG_ERROR(kSyncerLog, "invalid connection id %llu", Id(entry.conn_id));
    } else {
        context.entry = entry;
        context.connection = connection;
        context.job = job;
        // From here on Interrupt and Release can find the job and abort it.
        SetJob(entry.conn_id, sess_id);
        return 0;
    }
    context.Clear();
    DonePullEventJob(sess_id);
    return -1;
}

// Returns true when the pull may go ahead. On false the job has been dealt with: dropped for a
// paused session, queued again for one with events still to run.
bool Syncer::PrepareSession()
{
    const uint64_t sess_id = context.entry.sess_id;
    if (context.entry.pause) {
        LOG_DEBUG(kSyncerLog, "session '%llu' is paused, drop sync job.", Id(sess_id));
        DonePullEventJob(sess_id);
        // A resume that came after the copy was taken queued its pull while
        // this job was in hand, so that request was absorbed: it is made
        // good here, once the job is gone.
        Registry::Entry now;
        if (Registry::getInstance().Find(sess_id, now) == 1 && !now.pause)
            AddPullEventJob(sess_id);
        return false;
    }
    EventManager& events = EventManager::getInstance();
    // A new round of pulls tries what was set aside again.
    if (context.job.next_sync_id == 0)
        events.ReleaseParked(sess_id);
    const size_t pending = events.GetPendingServerEvent(sess_id);
    // Events that failed a try wait in the pool for their next one; they
    // hold back neither the pulls nor the changes behind them.
    const size_t failing = events.GetFailingServerEventCount(sess_id);
    // Five pending events of which two are failing hold the pull back; two pending that are both
    // failing do not.
    if (pending > failing) {
        LOG_DEBUG(kSyncerLog, "session '%llu' still has %d server events in event queue. wait for it.",
                  Id(sess_id), static_cast<int>(pending));
        AddPullEventJobInternal(sess_id, context.job);
        return false;
    }
    uint64_t base = 0;
    if (!context.entry.event_db || context.entry.event_db->getSyncId(base) != 0) {
        LOG_ERROR(kSyncerLog, "Syncer: failed to get base sync id of session %llu, starts from 0",
                  Id(sess_id));
        base = 0;
    }
    // A new round starts with 0 and takes the stored id, say 120. When it comes back with 150, the
    // events of that batch have been waited for, so 150 can become the checkpoint. Storing it at
    // the time of the pull would lose those events in a restart.
    if (context.job.next_sync_id <= base) {
        context.job.next_sync_id = base;
    } else if (pending != 0 || events.GetParkedCount(sess_id) != 0) {
        // The checkpoint stays behind the events still to be carried, so
        // that a restart pulls them again.
        LOG_DEBUG(kSyncerLog, "session '%llu' keeps sync id %llu while %zu events wait", Id(sess_id),
                  Id(base), pending + events.GetParkedCount(sess_id));
    } else {
        LOG_INFO(kSyncerLog, "syncer set session %llu's sync_id to %llu", Id(sess_id),
                 Id(context.job.next_sync_id));
        context.entry.event_db->setSyncId(context.job.next_sync_id);
    }
    return true;
}

// Each step runs only if the one before succeeded. The group set and server filter carried by the
// reply are brought up to date before its records are turned into events.
int Syncer::PullEvent()
{
    PObject reply;
    int r = PullEventFromServer(reply);
    if (r >= 0)
        r = ReloadGroupSet(reply);
    if (r >= 0)
        r = ReloadServerFilter(reply);
    if (r >= 0)
        r = ProcessEvents(reply);
    return r;
}

int Syncer::PullEventFromServer(PObject& reply)
{
    {
        const std::lock_guard<std::mutex> hold(queue_lock);
        // Stamped before the request goes out, so the gap is counted from the start of a pull, and
        // a failed pull counts too.
        last_pull = std::chrono::steady_clock::now();
    }
    const Registry::Entry& entry = context.entry;
    PObject request;
    InitRequest(request, "pull_event");
    request["sync_id"] = context.job.next_sync_id;
    request["session"] = context.connection.getConnectionInfo().session;
    request["path"] = entry.remote_path;
    request["view_id"] = entry.view_id;
    request["node_id"] = entry.node_id;
    request["recursive"] = entry.recursive;
    for (const char* key : {"file", "mtime", "exec_bit"})
        request[key]["offset"] = uint64_t{0};
    LOG_DEBUG(kSyncerLog, "Syncer: pull event by session %llu (%llu:%s) since %llu", Id(entry.sess_id),
              Id(entry.view_id), entry.remote_path.c_str(), Id(context.job.next_sync_id));
    const int r = ProtoPullEvent(request, reply);
    if (r < 0)
        return r;
    // A request that went through can still carry the server's refusal, whose code is turned into
    // a client code for HandleError.
    if (reply.hasMember("error")) {
        LOG_ERROR(kSyncerLog, "PullEvent: response: %s.", reply["error"].toString().c_str());
        return ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    }
    return 0;
}

// The server's next id decides: sent 100, a reply of 130 means another pull from there, and a
// reply of 130 to that one means up to date.
int Syncer::ProcessEvents(const PObject& reply)
{
    Registry::Entry& entry = context.entry;
    const uint64_t sess_id = entry.sess_id;
    const uint64_t next = reply["next_sync_id"].asUInt64();
    if (next == context.job.next_sync_id) {
        LOG_DEBUG(kSyncerLog, "session '%llu' is uptodate. (sync_id: %llu)", Id(sess_id), Id(next));
        // Ended first, so that a request arriving from now on opens a new job and is not absorbed
        // by this one.
        DonePullEventJob(sess_id);
        SendRescanEvent(sess_id);
        {
            // After the rescan is queued, so that no status read finds
            // neither.
            const std::lock_guard<std::mutex> hold(queue_lock);
            caught_up[sess_id] = next;
        }
        LongPollManager::GetInstance().Subscribe(entry.conn_id, sess_id);
        return 0;
    }
    bool queued = false;
    for (const PObject& record : reply["event_list"].asArray()) {
        const ustring path = record["path"].asString();
        const int result = PushEvent(entry, record);
        queued = queued || result == RECORD_QUEUED;
        switch (result) {
        case RECORD_UNKNOWN_DELETE:
            LOG_INFO(kSyncerLog, "Fake server delete event [%s]", path.c_str());
            // A delete also covers what lies below the path, hence the child flag; an echo clears
            // the entry of its own path alone.
            entry.event_db->rmServerFilteredEvent(FilteredEvent::FILTERED_ALL, path,
                                                  FileEventDB::FILTER_FLAG_INCLUDE_CHILD);
            break;
        case RECORD_ECHO:
            LOG_INFO(kSyncerLog, "Fake server modify event [%s]", path.c_str());
            entry.event_db->rmServerFilteredEvent(FilteredEvent::FILTERED_ALL, path, 0);
            break;
        default:
            break;
        }
    }
    context.job.next_sync_id = next;
    // The local events still running are uploads, say, whose echoes follow.
    const EventManager& events = EventManager::getInstance();
    // With three events pending in all and one of them from the server, two are local, so more
    // echoes are likely and the next pull can wait for them.
    context.echoes_only =
        !queued && events.GetAllPendingEventCount(sess_id) > events.GetPendingServerEvent(sess_id);
    AddPullEventJobInternal(sess_id, context.job);
    return 0;
}

// Sends the UI report that goes with the code and returns the action for DoTask. Code -6, for one,
// picks row 6, ERR_AUTH: a connection report and a retry.
int Syncer::HandleError(int code)
{
    // Checked before the table is indexed, as a positive code or one at or below ERR_MAX has no
    // row.
    if (code > 0 || code <= ERR_MAX) {
        LOG_CRIT(kSyncerLog, "Syncer: unknown error code [%d].", code);
        return -1;
    }
    LOG_DEBUG(kSyncerLog, "Syncer: HandleError: %d.", code);
    const ErrorRow& row = kErrorTable[-code];
    const Registry::Entry& entry = context.entry;
    switch (row.report) {
    case ERR_SESSION:
        UI_IPC::ReportSessionErrorToUI(entry.conn_id, entry.sess_id, code, &abort_flag);
        break;
    case ERR_CONNECTION:
        UI_IPC::ReportConnectionErrorToUI(entry.conn_id, entry.sess_id, code, &abort_flag);
        break;
    case ERR_NONE:
        LOG_DEBUG(kSyncerLog, "No type for error: %d", code);
        break;
    }
    if (row.action < 0)
        LOG_CRIT(kSyncerLog, "Syncer: unexpected error code [%d].", code);
    return row.action;
}

void Syncer::SendRescanEvent(uint64_t sess_id)
{
    bool merge = false;
    {
        const std::lock_guard<std::mutex> hold(rescan_events_lock);
        const auto found = rescan_events.find(sess_id);
        if (found == rescan_events.end())
            return;
        merge = found->second;
        // Taken out before the rescan is issued, so it goes out once, and a request made meanwhile
        // is kept for the next time the session is up to date.
        rescan_events.erase(found);
    }
    // Runs ahead of every rescan issued here while it is set, not just the first.
    if (before_first_rescan)
        before_first_rescan();
    LOG_INFO(kSyncerLog, "session #%llu is up-to-date, issue rescan", Id(sess_id));
    // Comes before the rescan, so that the rescan is issued with the new filter in place.
    ReplaceSessionFilter();
    EventManager::getInstance().IssueRescan(sess_id, "/", merge);
}

// Works on the context's entry, so it is of use only on the syncer's thread while a job is in
// hand.
void Syncer::ReplaceSessionFilter()
{
    ReplaceEntryFilter(context.entry);
}
