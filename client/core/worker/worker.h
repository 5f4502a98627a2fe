#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "client/core/abort/abort-filter.h"
#include "client/core/abort/barrier.h"
#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-dispatcher.h"
#include "client/core/dispatcher/handler-factory.h"
#include "client/core/dispatcher/worker-base.h"
#include "client/core/dispatcher/worker-controller.h"
#include "client/core/handlers/standard-handler-factory.h"
#include "client/core/worker/internal/worker-status.h"
#include "client/eventdb/filtered-event.h"
#include "client/task/task.h"
#include "include/mutex.h"
#include "lib/filestatus/file-status-info.h"
#include "ustring/ustring.h"

// One worker thread: takes the next pending event from the event store,
// fills its context from the session registry and the connection table,
// dispatches it, and then finishes, retries or gives back the event by the
// action the handler chose or its result code. A finished event sends its
// notice to the desktop client and records the path's file status with an
// emblem refresh; session, connection and locked-file errors are reported
// to the desktop client.
//
// Threads: the loop runs on the worker's own thread; the command thread
// calls Stop, Pause, Resume, SetAbort(filter, barrier) and the status
// getters; the event store raises the abort flag (SetAbort(true)) with its
// own lock held. obj_lock is taken before the event store's lock and the
// barrier's mutex, never after them. The abort flag is read and written
// atomically.
class Worker : public Task, public WorkerBase {
public:
    // How HandleError reports a code to the desktop client.
    enum ErrorType { ERR_NONE = 0, ERR_SESSION = 1, ERR_CONNECTION = 2, ERR_FILE = 3 };

    // The dispatcher's slots are filled from handlers.
    explicit Worker(TaskManager* owner = nullptr, TaskContext* ctx = nullptr,
                    const HandlerFactory& handlers = StandardHandlers());
    // Stops and joins first, so the thread never sees a half-destroyed
    // worker.
    ~Worker() override;

    // Raises the abort flag, then stops the task and ends its wait for
    // work; 0.
    int Stop() override;
    // Raises (true) or clears the abort flag; 0.
    int SetAbort(bool abort) override;
    // An abort request of the command thread: a worker whose work is
    // abortable and whose session or connection the filter selects raises
    // its abort flag and registers on the barrier (when given), which it
    // signals from its own thread once its event is given back.
    void SetAbort(const AbortFilter& filter, Barrier* barrier);
    // Answers a pending abort request: gives the event back, clears the
    // context and the status, signals the barrier.
    void NotifyAbortDone();

    // For the status report: all zero or empty while paused or stopped;
    // otherwise the current event's session and path, the working type and
    // the transfer's byte counts.
    void GetWorkingStatus(uint64_t& session_id, ustring& path, WorkingType& type, uint64_t& sent,
                          uint64_t& total);
    WorkerStatus GetWorkerStatus();
    // Sets the four fields and the start time; the abortable flag stays.
    void SetWorkerStatus(uint64_t connection_id, uint64_t session_id, const ustring& path, WorkingType type);
    void ClearWorkerStatus();

    int GetWorkerId() const override;
    const int* GetAbortFlag() const override;
    bool IsAbortable() override;
    void SetAbortable(bool abortable) override;
    WorkingType GetWorkingType() override;
    void SetWorkingType(WorkingType type) override;
    bool IsPaused() override;

protected:
    void DoTask() override;

    // The steps of the loop.
    int GetEvent();
    // After a pull that found nothing: until an event is pushed or finished,
    // the task leaves RUN, or a second has passed.
    void AwaitWork();
    int UpdateContext();
    int ProcessEvent();
    ErrorAction HandleError(int result);
    // Whether a result is the file's own failure, not the connection's,
    // the session's or the transport's.
    static bool IsFileFailure(int result);
    // A try that failed for the file counts: the tries so far, 0 when it
    // does not count; the first of a file's own failure is reported.
    unsigned CountTry(int result);
    // The last try failed: the event is set aside with a file status row
    // and a notice naming its path.
    void Park(int result, unsigned tries);
    void RedoEvent();
    int DoneEvent();
    void HandleErrorCallback();
    void ReportErorrToUI(int error, ErrorType kind);
    void PrepareFileStatusList(int status, std::list<FileStatusInfo>& list);
    void ServerFilteredEventToFileStatusInfo(int status, const std::vector<FilteredEvent>& records,
                                             std::list<FileStatusInfo>& list);

    // What a finished event tells: its notice to the desktop client, its
    // file status rows and emblem refreshes. Made on the worker's thread,
    // told once the event's record is committed, on whichever thread
    // commits it: it holds nothing of the worker's.
    struct Settlement {
        Event notice; // EV_EMPTY: none
        int status = 0;
        std::list<FileStatusInfo> rows; // read-only and no-permission rows
        bool uptodate = false;          // path's row removed, "uptodate" sent
        ustring path;
        ustring local_watch;
    };
    // The notice of a finished event's notice type; EV_EMPTY for none.
    Event NoticeOf(UINotificationType type) const;
    void PrepareSettlement(Settlement& settled);
    void SettleAfterCommit(Settlement settled);
    // The rows, then, once they are committed, the emblems and the notice.
    static void Settle(const Settlement& settled);
    static void UpdateFileStatus(const Settlement& settled);
    static void Announce(const Settlement& settled);

private:
    // The context and the status back to empty after an event.
    void ClearEvent();

    Mutex obj_lock;
    Barrier* abort_done_barrier GUARDED_BY(obj_lock) = nullptr;
    EventContext context;
    EventDispatcher dispatcher;
    WorkerController controller;
    WorkerStatus worker_status GUARDED_BY(obj_lock);
    // Between the start and the end of the loop: only then does an abort
    // request get its answer.
    bool loop_running GUARDED_BY(obj_lock) = false;
    int abort_flag = 0;
    // Counted in IdleMemory::Workers() since the worker took an event; the
    // loop's own.
    bool holds_work = false;
    // The event store's count of pushes and finishes at the last pull.
    uint64_t work_seen = 0;
};
