/*
 * Runs a worker thread's loop: pull an event, bind it to its session and connection, dispatch it
 * to a handler, then finish, retry, return or park it by the outcome. The event lives in context
 * between rounds, so a retry just leaves it there for the next round. Other threads share
 * worker_status, the barrier and loop_running under obj_lock, and stop a running handler through
 * the abort flag. A filtered abort is answered at the top of the loop, once the event is given
 * back. File status, emblems and notices follow in stages, each after the commit it depends on.
 */
#include "client/core/worker/worker.h"

#include <chrono>
#include <ctime>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/worker/internal/idle-memory.h"
#include "client/emblem/emblem-messages.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/log/logger.h"

namespace {

const ustring kComponent("worker_debug");

// The handlers' client error codes run from 0 down to this one.
constexpr int kLastErrorCode = ERR_FILE_TOO_BIG;

// The longest wait for work, which a push or a finish ends at once; then
// seconds the worker waits before it retries an event, or goes on after
// giving one back.
constexpr std::chrono::seconds kIdleWait(1);
constexpr unsigned kRetryWait = 3;
constexpr unsigned kReturnWait = 2;

// What the loop does with the event after one error code, and which kind of report the desktop
// client gets for it.
struct ErrorRow {
    ErrorAction action; // ACTION_DEFAULT: a code no handler is to return
    Worker::ErrorType report;
};

// Indexed by the negated client error code.
const ErrorRow kErrorTable[] = {
    {ACTION_DONE, Worker::ERR_NONE},               // 0 ERR_OK
    {ACTION_RETURN_EVENT, Worker::ERR_NONE},       // -1 ERR_INT
    {ACTION_RETRY, Worker::ERR_NONE},              // -2 ERR_IO
    {ACTION_RETRY, Worker::ERR_NONE},              // -3 ERR_SYS
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -4 ERR_INVAL
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -5 ERR_PROTO
    {ACTION_RETURN_EVENT, Worker::ERR_CONNECTION}, // -6 ERR_AUTH
    {ACTION_RETRY, Worker::ERR_NONE},              // -7 ERR_SERVER
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -8 ERR_CONFLICT
    {ACTION_RETRY, Worker::ERR_NONE},              // -9 ERR_TIMEOUT
    {ACTION_RETURN_EVENT, Worker::ERR_CONNECTION}, // -10 ERR_VERSION
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -11 ERR_NOENT
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -12 ERR_USER
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -13 ERR_PASSWORD
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -14 ERR_BHOSDISABLE
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -15 ERR_QUOTA
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -16 ERR_DISKFULL
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -17 ERR_SYNCFOLDER_MISS
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -18 ERR_VIEW
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -19 ERR_PERMISS
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -20 ERR_VIEW_PATH
    {ACTION_RETRY, Worker::ERR_NONE},              // -21 ERR_CH_CONNECTION_ABORT
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -22 ERR_LOCAL_DISKFULL
    {ACTION_RETURN_EVENT, Worker::ERR_FILE},       // -23 ERR_LOCKED_FILE
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -24 ERR_SSL_VERIFY_FAIL
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -25 ERR_SSL_CHANGE
    {ACTION_DONE, Worker::ERR_SESSION},            // -26 ERR_PERMISS_READ_ONLY
    {ACTION_DONE, Worker::ERR_NONE},               // -27 ERR_NO_UPLOAD_PERM
    {ACTION_RETRY, Worker::ERR_NONE},              // -28 ERR_CONFLICT_DOWNLOAD
    {ACTION_RETURN_EVENT, Worker::ERR_SESSION},    // -29 ERR_NOT_MOUNTED
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -30 ERR_WATCH_VOL_UMOUNT
    {ACTION_DEFAULT, Worker::ERR_NONE},            // -31 ERR_SESSION_INITIAL
    {ACTION_DONE, Worker::ERR_NONE},               // -32 ERR_NO_ACCESS_PERM
    {ACTION_RETRY, Worker::ERR_CONNECTION},        // -33 ERR_BUILD_NUM_CHANGED
    {ACTION_DONE, Worker::ERR_NONE},               // -34 ERR_FILE_TOO_BIG
};
// A last code of -34 asks for 35 rows. HandleError and IsFileFailure index by the negated code
// after checking it against kLastErrorCode, so a missing row would let them read past the end.
static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == 1 - kLastErrorCode, "one row per code");

// The notice to the desktop client of a finished event.
Event::Type NoticeEventType(UINotificationType notice)
{
    switch (notice) {
    case UI_NOTIFY_SERVER_MODIFY:
    case UI_NOTIFY_CLIENT_MODIFY:
        return Event::EV_MODIFY;
    case UI_NOTIFY_SERVER_REMOVE:
    case UI_NOTIFY_CLIENT_REMOVE:
        return Event::EV_REMOVE;
    case UI_NOTIFY_CLIENT_RENAME:
        return Event::EV_RENAME;
    // An empty type means there is nothing to announce; SettleAfterCommit and Announce both test
    // for it.
    default:
        return Event::EV_EMPTY;
    }
}

// The file status a finished event leaves; only read-only and
// no-permission are kept as rows.
int NoticeFileStatus(UINotificationType notice)
{
    switch (notice) {
    case UI_NOTIFY_FILTERED:
        return FSTAT_UNSUPPORT;
    case UI_NOTIFY_SERVER_REMOVE:
    case UI_NOTIFY_CLIENT_REMOVE:
        return FSTAT_UNKNOWN;
    case UI_NOTIFY_READ_ONLY:
        return FSTAT_READ_ONLY;
    case UI_NOTIFY_NO_ACCESS_PERM:
        return FSTAT_NO_PERM;
    // A notice without a case of its own counts as synced, so a finished event that raised none
    // still clears the old status of its path.
    default:
        return FSTAT_SYNCED;
    }
}

unsigned long long Ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

} // namespace

Worker::Worker(TaskManager* owner, TaskContext* ctx, const HandlerFactory& handlers)
    : Task(owner, ctx), dispatcher(handlers), controller(this)
{
}

Worker::~Worker()
{
    // The loop uses this object's members, so the thread has to be stopped and joined before they
    // are destroyed.
    Stop();
    Join();
}

int Worker::Stop()
{
    SetAbort(true);
    const int result = Task::Stop();
    // A worker idling in AwaitWork looks at its state again when woken; without this it could sit
    // out the rest of kIdleWait.
    EventManager::getInstance().WakeWaiters();
    return result;
}

int Worker::SetAbort(bool abort)
{
    // Others read the flag through the plain int pointer of GetAbortFlag, hence the atomic
    // builtin. It carries no other data with it, so relaxed order is enough.
    __atomic_store_n(&abort_flag, abort ? 1 : 0, __ATOMIC_RELAXED);
    return 0;
}

// Runs on the requester's thread and returns without waiting. A match by session or by connection
// is enough to select the worker, which later signals the barrier from its own thread in
// NotifyAbortDone.
void Worker::SetAbort(const AbortFilter& filter, Barrier* barrier)
{
    const MutexLock hold(obj_lock);
    // A worker whose loop has ended would never signal.
    if (!loop_running || !worker_status.IsAbortable())
        return;
    if (!filter.MatchSession(worker_status.GetSessionId()) &&
        !filter.MatchConnection(worker_status.GetConnectionId()))
        return;
    SetAbort(true);
    if (barrier != nullptr) {
        // Registration and the stored pointer share one hold of obj_lock, so the worker cannot
        // signal before the barrier has counted it.
        barrier->Increase(GetId());
        abort_done_barrier = barrier;
    }
}

// Answers a filtered abort from the worker's own thread; does nothing when none is waiting.
void Worker::NotifyAbortDone()
{
    const MutexLock hold(obj_lock);
    if (abort_done_barrier == nullptr)
        return;
    if (context.GetEvent().m_type != Event::EV_EMPTY) {
        // The event goes back before the signal, so whoever waits on the barrier finds it
        // returned. The context is cleared after RedoEvent, which reads the event from it, and
        // worker_status directly, since ClearWorkerStatus would take obj_lock a second time.
        RedoEvent();
        context.Clear();
        worker_status.Clear();
    }
    abort_done_barrier->Signal(GetId());
    // One request gets one signal; a pointer left here would signal again in the next round.
    abort_done_barrier = nullptr;
}

void Worker::GetWorkingStatus(uint64_t& session_id, ustring& path, WorkingType& type, uint64_t& sent,
                              uint64_t& total)
{
    session_id = 0;
    path.clear();
    type = W_TYPE_NONE;
    sent = 0;
    total = 0;
    // A paused or stopped worker reports the empty values set above, even if it still holds an
    // event for later.
    const State state = GetState();
    if (state == PAUSE || state == STOP)
        return;
    const WorkerStatus status = GetWorkerStatus();
    const TransferStatus transfer = context.GetTransferStatus();
    session_id = status.GetSessionId();
    path = status.GetPath();
    type = status.GetWorkingType();
    sent = transfer.GetSentSize();
    total = transfer.GetTotalSize();
}

WorkerStatus Worker::GetWorkerStatus()
{
    const MutexLock hold(obj_lock);
    return worker_status;
}

// Describes the event about to run and restarts its clock. The abortable flag keeps its value; it
// is set through SetAbortable.
void Worker::SetWorkerStatus(uint64_t connection_id, uint64_t session_id, const ustring& path,
                             WorkingType type)
{
    const MutexLock hold(obj_lock);
    worker_status.SetConnectionId(connection_id);
    worker_status.SetSessionId(session_id);
    worker_status.SetPath(path);
    worker_status.SetWorkingType(type);
    worker_status.SetStartTime(std::time(nullptr));
}

void Worker::ClearWorkerStatus()
{
    const MutexLock hold(obj_lock);
    worker_status.Clear();
}

int Worker::GetWorkerId() const
{
    return GetId();
}

const int* Worker::GetAbortFlag() const
{
    return &abort_flag;
}

bool Worker::IsAbortable()
{
    const MutexLock hold(obj_lock);
    return worker_status.IsAbortable();
}

void Worker::SetAbortable(bool abortable)
{
    const MutexLock hold(obj_lock);
    worker_status.SetAbortable(abortable);
}

WorkingType Worker::GetWorkingType()
{
    const MutexLock hold(obj_lock);
    return worker_status.GetWorkingType();
}

void Worker::SetWorkingType(WorkingType type)
{
    const MutexLock hold(obj_lock);
    worker_status.SetWorkingType(type);
}

bool Worker::IsPaused()
{
    return GetState() == PAUSE;
}

void Worker::DoTask()
{
    LOG_DEBUG(kComponent, "Worker (%d) is up.", GetId());
    {
        const MutexLock hold(obj_lock);
        // From here on filtered aborts are accepted, since the loop will come round to answer
        // them.
        loop_running = true;
    }
    // A continue skips the ClearEvent at the end, so an event still in context is what the next
    // round works on.
    for (;;) {
        // Has to precede GetEvent, which would otherwise take the aborted event up again as the
        // current one.
        NotifyAbortDone();
        const State state = NextRound();
        if (state == STOP)
            break;
        if (state == PAUSE)
            continue;
        if (GetEvent() != 0) {
            // holds_work pairs one Enter with one Leave over a whole run of events, so the shared
            // count is of busy workers and not of events.
            if (holds_work) {
                holds_work = false;
                IdleMemory::Workers().Leave();
            }
            AwaitWork();
            continue;
        }
        if (!holds_work) {
            holds_work = true;
            IdleMemory::Workers().Enter();
        }
        // The context is now either empty or holds the path's next event; a new round deals with
        // both.
        if (UpdateContext() != 0)
            continue;
        const int result = ProcessEvent();
        // A handler may name the action itself on the controller. Without one of the three real
        // actions there, the result code decides through the error table.
        ErrorAction action = controller.GetErrorAction();
        if (action != ACTION_DONE && action != ACTION_RETRY && action != ACTION_RETURN_EVENT)
            action = HandleError(result);
        // CountTry gives 0 for a failure that is not the file's own, so such an event is retried
        // or returned without ever being parked.
        const unsigned tries = action == ACTION_DONE ? 0 : CountTry(result);
        if (tries >= FailureLedger::kMaxTries) {
            Park(result, tries);
            continue;
        }
        // Each failed try of the same file waits twice as long as the last.
        const unsigned backoff = tries > 1 ? 1u << (tries - 1) : 1u;
        if (action == ACTION_RETRY) {
            HandleErrorCallback();
            // A first counted try waits 3 seconds, a second 6 and a third 12, while a failure that
            // is not counted waits 3 each time. The event stays in context throughout.
            Wait(kRetryWait * backoff);
            continue;
        }
        if (action == ACTION_RETURN_EVENT) {
            // The context still holds the event after it is given back, because the callback reads
            // it; ClearEvent drops it after the wait.
            RedoEvent();
            HandleErrorCallback();
            Wait(kReturnWait * backoff);
        } else {
            // Below zero the path's next event is already in context, and ClearEvent would lose
            // it.
            if (DoneEvent() < 0)
                continue;
            HandleErrorCallback();
        }
        ClearEvent();
    }
    // An abort request that came in with the stop is answered before the
    // loop is gone for good.
    NotifyAbortDone();
    // A worker stopped in the middle of a run still owes its Leave; otherwise the shared count
    // could not fall to zero again and idle memory would stay held.
    if (holds_work) {
        holds_work = false;
        IdleMemory::Workers().Leave();
    }
    {
        const MutexLock hold(obj_lock);
        loop_running = false;
    }
    LOG_DEBUG(kComponent, "Worker (%d) is down.", GetId());
}

// Returns 0 with an event in context and -1 with none. An event left there by a retry, or handed
// over when the last one finished, goes before a new pull.
int Worker::GetEvent()
{
    if (context.GetEvent().m_type != Event::EV_EMPTY) {
        LOG_INFO(kComponent, "Worker (%d): Current event is still valid '%s', do it again.", GetId(),
                 context.GetEvent().toString().c_str());
        return 0;
    }
    Event event;
    if (EventManager::getInstance().PullEvent(this, event, &work_seen) == 0) {
        context.SetEvent(event);
        // The text form costs more than the rest of a pull: built only when
        // the line is written.
        if (Logger::IsEnabled(Logger::L_DEBUG, kComponent))
            LOG_DEBUG(kComponent, "Worker (%d): Pull next event: '%s'.", GetId(), event.toString().c_str());
        return 0;
    }
    ClearEvent();
    return -1;
}

void Worker::AwaitWork()
{
    // work_seen is the mark given to the pull that found nothing. The predicate ends the wait on a
    // pause or stop as well.
    EventManager::getInstance().AwaitWork(work_seen, kIdleWait, [this] { return GetState() != RUN; });
}

// Returns 0 once the context is ready for a handler. On -1 nothing is to be dispatched: a removed
// session has its event finished unprocessed, and a removed connection has it given back.
int Worker::UpdateContext()
{
    const Event& event = context.GetEvent();
    Registry::Entry entry;
    Connection connection;
    if (Registry::getInstance().Find(event.m_sess_id, entry) != 1) {
        LOG_NOTE(kComponent, "Registry Entry (session id: %llu) is removed.", Ull(event.m_sess_id));
    } else if (ConnectionManager::getInstance().get(entry.conn_id, connection) != 0) {
        // The session stays: its connection may be linked again, and the
        // change must still be carried then.
        LOG_NOTE(kComponent, "Connection (connection id: %llu) is removed, event '%s' waits for it.",
                 Ull(entry.conn_id), event.m_path.c_str());
        RedoEvent();
        ClearEvent();
        // Without this wait the worker could pull the same event straight back and spin until the
        // connection returns.
        Wait(kReturnWait);
        return -1;
    } else {
        context.SetEntry(entry);
        context.SetConnection(connection);
        context.Update();
        SetWorkerStatus(entry.conn_id, event.m_sess_id, event.m_path, W_TYPE_NONE);
        return 0;
    }
    // Nothing was done for the event: no notice, no file status, and the
    // path's next event, when the store hands one over, is kept to be run.
    controller.Reset();
    Event next;
    if (EventManager::getInstance().DoneEvent(this, next) < 0) {
        context.SetEvent(next);
        ClearWorkerStatus();
        return -1;
    }
    ClearEvent();
    return -1;
}

int Worker::ProcessEvent()
{
    LOG_DEBUG(kComponent, "Worker (%d): Start process event '%s'.", GetId(), context.GetPath().c_str());
    // An abort that ended the previous try leaves the flag up, which would break this one off at
    // its start. The controller is reset for the same reason: an old action, notice or callback
    // must not carry over.
    SetAbort(false);
    controller.Reset();
    return dispatcher.Dispatch(context, controller);
}

// Turns a handler's result into the loop's action and reports session and connection errors on the
// way. For example, ERR_DISKFULL is -16, so row 16 applies: a session report, and the event is
// returned.
ErrorAction Worker::HandleError(int result)
{
    // Keeps the index below within the table; a code outside it is retried.
    if (result < kLastErrorCode || result > 0) {
        LOG_CRIT(kComponent, "Worker (%d): Unknown error code (%d).", GetId(), result);
        return ACTION_RETRY;
    }
    LOG_INFO(kComponent, "Worker (%d): Handle error: %s.", GetId(), GetErrorString(result));
    const ErrorRow& row = kErrorTable[-result];
    if (row.action == ACTION_DEFAULT) {
        LOG_CRIT(kComponent, "Worker (%d): Unexpected action (%d).", GetId(), -1);
        return ACTION_RETRY;
    }
    // The rows of these codes finish the event, so the notice set here is what later makes
    // PrepareSettlement write a read-only or no-permission row instead of marking the path synced.
    if (result == ERR_PERMISS_READ_ONLY || result == ERR_NO_UPLOAD_PERM)
        controller.SetUINotification(UI_NOTIFY_READ_ONLY);
    else if (result == ERR_NO_ACCESS_PERM)
        controller.SetUINotification(UI_NOTIFY_NO_ACCESS_PERM);
    // A file's own failure is told once, at its first try (CountTry).
    if (row.report != ERR_FILE)
        ReportErorrToUI(result, row.report);
    return row.action;
}

// Tells whether a result counts against the file itself. I/O errors, timeouts and broken channels
// do not, nor do codes whose row reports a session or connection. ERR_LOCKED_FILE and ERR_SERVER
// do.
bool Worker::IsFileFailure(int result)
{
    if (result == ERR_OK || result == ERR_IO || result == ERR_TIMEOUT || result == ERR_CH_CONNECTION_ABORT)
        return false;
    // An unknown code counts, so that it ends in parking rather than endless retries. The test
    // also has to precede the table lookup.
    if (result < kLastErrorCode || result > 0)
        return true;
    const ErrorType kind = kErrorTable[-result].report;
    return kind != ERR_SESSION && kind != ERR_CONNECTION;
}

// Returns how often the event has failed so far, or 0 when this failure is not counted.
unsigned Worker::CountTry(int result)
{
    // An interrupted transfer, a connection or a session that fails as a
    // whole says nothing about this file; a walk is never set aside, as the
    // work it would find would be lost with it.
    if (!IsFileFailure(result) || DriftvaleApplication::IsAbortSet(&abort_flag) ||
        context.GetEvent().isExpand())
        return 0;
    const unsigned tries = EventManager::getInstance().CountFailure(context.GetEvent());
    // The range is tested again because IsFileFailure lets unknown codes through, and they have no
    // row.
    if (tries == 1 && result >= kLastErrorCode && result < 0 && kErrorTable[-result].report == ERR_FILE)
        ReportErorrToUI(result, ERR_FILE);
    return tries;
}

// Sets an event aside after its last allowed try and marks its path FSTAT_UNSUPPORT. Path and file
// type are read at the start, while the context still describes the failed event.
void Worker::Park(int result, unsigned tries)
{
    const Event event = context.GetEvent();
    LOG_WARNING(kComponent,
                "Worker (%d): '%s' failed %u times (%s): set aside until the next pull or rescan.", GetId(),
                event.m_path.c_str(), tries, GetErrorString(result));
    FileStatusInfo status;
    status.path = context.GetFullPath();
    status.fileType = event.isDir() ? SFT_DIR1 : SFT_FILE1;
    status.syncStatus = FSTAT_UNSUPPORT;
    HandleErrorCallback();
    Event next;
    bool first = false;
    const int done = EventManager::getInstance().ParkEvent(this, next, first);
    // One notice until the file is done: a locked file was told at its
    // first try, and later rounds of tries tell nothing new.
    if (first && result != ERR_LOCKED_FILE)
        UI_IPC::ReportFileErrorToUI(context.GetEntry().conn_id, event, result, &abort_flag);
    // After the pool let go of the path, which clears its syncing row.
    if (FileStatusDB::setFileSyncStat(status) != 0)
        LOG_ERROR(kComponent, "Failed to set event into FStatDB at path [%s], status %d", status.path.c_str(),
                  FSTAT_UNSUPPORT);
    // As with DoneEvent, a result below zero comes with the path's next event, which must stay in
    // context for the next round.
    if (done < 0) {
        context.SetEvent(next);
        ClearWorkerStatus();
        return;
    }
    ClearEvent();
}

void Worker::ReportErorrToUI(int error, ErrorType kind)
{
    const Registry::Entry& entry = context.GetEntry();
    switch (kind) {
    case ERR_SESSION:
        UI_IPC::ReportSessionErrorToUI(entry.conn_id, entry.sess_id, error, &abort_flag);
        break;
    case ERR_CONNECTION:
        UI_IPC::ReportConnectionErrorToUI(entry.conn_id, entry.sess_id, error, &abort_flag);
        break;
    case ERR_FILE: {
        // The locked file is described by path, session and mode alone; the other fields keep
        // their defaults.
        Event locked;
        locked.m_path = context.GetPath();
        locked.m_sess_id = context.GetEvent().m_sess_id;
        locked.m_mode = context.GetEvent().m_mode;
        UI_IPC::ReportFileLockedEventToUI(locked, error, &abort_flag);
        break;
    }
    case ERR_NONE:
        break;
    }
}

// Gives the current event back but leaves it in context; each caller clears it afterwards. A
// failure is logged and not passed on.
void Worker::RedoEvent()
{
    if (EventManager::getInstance().RedoEvent(this, context.GetEvent()) != 0)
        LOG_ERROR(kComponent, "Worker (%d): Failed to redo event '%s'.", GetId(), context.GetPath().c_str());
}

// Returns 0 when the path has nothing more to do, or -1 with its next event put into context. File
// status is settled only in the first case, as a path with another event due is not synced yet;
// the notice goes out in both.
int Worker::DoneEvent()
{
    // What tells the file synced waits for its record's commit; the pool
    // lets the path's next event and its neighbours go at once.
    Settlement settled;
    settled.notice = NoticeOf(controller.GetUINotification());
    // A finished event starts afresh: the next failure of the file is its first try again.
    EventManager::getInstance().ForgetFailures(context.GetEvent());
    Event next;
    const bool more = EventManager::getInstance().DoneEvent(this, next) < 0;
    if (!more)
        PrepareSettlement(settled);
    // Must run before SetEvent below, since it takes the event database from the context of the
    // finished event.
    SettleAfterCommit(std::move(settled));
    if (more) {
        LOG_DEBUG(kComponent, "Worker (%d): Processing event '%s' is not yet done.", GetId(),
                  context.GetPath().c_str());
        context.SetEvent(next);
        ClearWorkerStatus();
        return -1;
    }
    LOG_DEBUG(kComponent, "Worker (%d): Processing event '%s' is done.", GetId(), context.GetPath().c_str());
    return 0;
}

void Worker::HandleErrorCallback()
{
    if (ErrorCallback* callback = controller.GetErrorCallback())
        callback->Exec(context);
}

Event Worker::NoticeOf(UINotificationType type) const
{
    Event notice;
    // Types up to UI_NOTIFY_FILTERED are not announced, so the notice stays empty.
    if (type <= UI_NOTIFY_FILTERED)
        return notice;
    const Event& current = context.GetEvent();
    notice.m_type = NoticeEventType(type);
    notice.m_path = context.GetPath();
    notice.m_opt = current.m_opt;
    notice.m_sess_id = current.m_sess_id;
    notice.m_mode = current.m_mode;
    LOG_DEBUG(kComponent, "Worker (%d): NotifyUI with event type = %d, path = %s.", GetId(),
              static_cast<int>(notice.m_type), notice.m_path.c_str());
    return notice;
}

// Collects by value what the later stages need, because by the time of the commit this worker may
// be on another event.
void Worker::PrepareSettlement(Settlement& settled)
{
    settled.status = NoticeFileStatus(controller.GetUINotification());
    settled.local_watch = context.GetLocalWatch();
    PrepareFileStatusList(settled.status, settled.rows);
    const Event& event = context.GetEvent();
    // Expand and rescan events are left out: finishing one does not show that the path itself is
    // in sync.
    settled.uptodate = settled.status != FSTAT_READ_ONLY && settled.status != FSTAT_NO_PERM &&
                       !event.isExpand() && !event.isRescan();
    // After a rename the file lives under m_opt: with the local watch "/sync" and m_opt "/b.txt",
    // the path settled is "/sync/b.txt", not the old name.
    if (settled.uptodate)
        settled.path =
            event.m_type == Event::EV_RENAME ? settled.local_watch + event.m_opt : context.GetFullPath();
}

void Worker::SettleAfterCommit(Settlement settled)
{
    // With no notice, no rows and no status to remove, there is no reason to register a callback.
    if (settled.notice.m_type == Event::EV_EMPTY && settled.rows.empty() && !settled.uptodate)
        return;
    // The callback owns its settlement and captures no worker, so it can run after this worker has
    // moved on or ended.
    context.GetEventDatabaseSafe().afterCommit([settled = std::move(settled)] { Settle(settled); });
}

void Worker::Settle(const Settlement& settled)
{
    UpdateFileStatus(settled);
    // The emblems and the notice once the rows they announce are in.
    FileStatusDB::afterCommit([settled] { Announce(settled); });
}

// Builds the rows for a refused path. Read-only gives one row for the path; no-permission adds one
// for each ACL-filtered record the query returns for the path and what lies below it. Other
// statuses give none.
void Worker::PrepareFileStatusList(int status, std::list<FileStatusInfo>& list)
{
    if (status != FSTAT_READ_ONLY && status != FSTAT_NO_PERM)
        return;
    FileStatusInfo own;
    own.fileType = context.GetEvent().isDir() ? SFT_DIR1 : SFT_FILE1;
    own.syncStatus = status;
    own.path = context.GetFullPath();
    list.push_back(own);
    if (status != FSTAT_NO_PERM)
        return;
    std::vector<FilteredEvent> records;
    if (context.GetEventDatabaseSafe().getServerFilteredEvent(FilteredEvent::FILTERED_ACL, context.GetPath(),
                                                              FileEventDB::FILTER_FLAG_INCLUDE_CHILD,
                                                              records) < 0) {
        LOG_WARNING(kComponent, "failed to dump server event for session '%llu'. path [%s]... ",
                    Ull(context.GetEvent().m_sess_id), context.GetPath().c_str());
        // The path's own row is already in the list and is still written; only those from the
        // records are missing.
        return;
    }
    ServerFilteredEventToFileStatusInfo(status, records, list);
}

void Worker::ServerFilteredEventToFileStatusInfo(int status, const std::vector<FilteredEvent>& records,
                                                 std::list<FileStatusInfo>& list)
{
    for (const FilteredEvent& record : records) {
        FileStatusInfo info;
        info.fileType = record.file_type != 0 ? SFT_DIR1 : SFT_FILE1;
        info.syncStatus = status;
        // Records hold session-relative paths, while status rows use full ones: "/sync" and
        // "/dir/a" make "/sync/dir/a".
        info.path = context.GetLocalWatch() + record.path;
        list.push_back(info);
    }
}

void Worker::UpdateFileStatus(const Settlement& settled)
{
    for (const FileStatusInfo& info : settled.rows) {
        if (FileStatusDB::setFileSyncStat(info) != 0)
            LOG_ERROR(kComponent, "Failed to set event into FStatDB at path [%s], status %d",
                      info.path.c_str(), settled.status);
    }
    // A synced path is one without a row, so the old row is removed and none is written. An
    // up-to-date settlement has no rows of its own, so this cannot undo the loop above.
    if (settled.uptodate)
        FileStatusDB::rmFileStatByPath(settled.path);
}

void Worker::Announce(const Settlement& settled)
{
    for (const FileStatusInfo& info : settled.rows) {
        // Rows exist for just two statuses, so whatever is not read-only here is no-permission.
        if (settled.status == FSTAT_READ_ONLY)
            ReadOnlyEvent2Module(info.path, settled.local_watch);
        else
            NoPermEvent2Module(info.path, settled.local_watch);
    }
    if (settled.uptodate)
        UptodateEvent2Module(settled.path, settled.local_watch);
    // There is no abort flag to pass, as this runs from a commit callback without a worker.
    if (settled.notice.m_type != Event::EV_EMPTY)
        UI_IPC::ReportFileEventToUI(settled.notice, nullptr);
}

// Takes obj_lock through ClearWorkerStatus, so it must not be called with that lock held.
void Worker::ClearEvent()
{
    context.Clear();
    ClearWorkerStatus();
}
