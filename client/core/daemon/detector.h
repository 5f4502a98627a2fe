#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/core/daemon-services/registry.h"
#include "client/core/inotify/inotify.h"
#include "client/event/event.h"
#include "client/task/task.h"
#include "ustring/ustring.h"

class TaskManager;

// Where the detector hands its changes; in the daemon, the event manager.
class DetectorSink {
public:
    virtual ~DetectorSink() = default;
    virtual void PushLocalEvent(const Event& event) = 0;
    virtual void IssueExpand(uint64_t sess_id, const ustring& path) = 0;
    virtual void IssueRescan(uint64_t sess_id, const ustring& path, bool merge) = 0;
};

// The detector of local changes, task 0 of the daemon: one thread owns the
// inotify watch tree with one root per watched session, turns each kernel
// record into an event of its session, pairs the halves of renames, drops
// what the session's prefix and path rules exclude and hands the rest on.
// The loss of a root goes to the desktop client as an "error" notice, a
// kernel queue overflow becomes a rescan of every session, and folders the
// user's watch limit kept out are tried again every retry interval and
// rescanned once watched.
//
// Threads: AddWatch and RemoveWatch, from any thread, only queue a request
// under `mutex`; the detector's thread takes the queue out under it and
// applies it outside, so no caller waits for a tree being walked. All else
// is the detector thread's own.
class Detector : public Task {
public:
    static constexpr uint32_t kEventMask = 0x2FCC;
    static constexpr unsigned kDefaultRetryInterval = 600;

    struct Options {
        // Null: the system's inotify calls.
        std::shared_ptr<INotifyKernel> kernel;
        // Null: the event manager.
        std::shared_ptr<DetectorSink> sink;
        // Seconds on a clock that never goes back; null: the steady clock.
        std::function<int64_t()> clock;
        // Seconds between retries of the folders the watch limit kept out.
        unsigned retry_interval = kDefaultRetryInterval;
    };

    explicit Detector(TaskManager* owner);
    Detector(TaskManager* owner, Options options);
    // Stops and joins first: the thread works on this object.
    ~Detector() override;

    // Queue the watch of a session's folder or its end; always 0. The
    // outcome is only logged.
    int AddWatch(const ustring& path, uint64_t sess_id);
    int RemoveWatch(uint64_t sess_id);
    // Waits until every request queued before the call is applied, the
    // detector's loop is not running, or limit has passed: a session's
    // first walk must find its folder watched already, or a change made
    // between the walk and the watch would never be seen. 0, or -1 after
    // the limit.
    int WaitForRequests(std::chrono::milliseconds limit);
    // Waits until every kernel record queued before the call has been read
    // and handed to the sink, the halves of renames included, or limit has
    // passed: a change the kernel holds is work the daemon has not taken
    // yet. True when seen in time; false at once once the loop has ended.
    bool WaitForChangesSeen(std::chrono::milliseconds limit);

protected:
    void DoTask() override;

private:
    struct Request {
        bool do_add = false;
        ustring path;
        uint64_t sess_id = 0;
    };
    struct root_info_t {
        uint64_t sess_id = 0;
        std::string watch_path;
    };

    void HandleRequest();
    // The asks of WaitForChangesSeen so far (while one waits, the next read
    // is woken at once when may_wake), and their answer once a read begun
    // after them found the kernel's queue empty.
    uint64_t ChangesAsked(bool may_wake);
    void ChangesSeen(uint64_t asked);
    void SetLoopRunning(bool running);
    void AddWatchInternal(const ustring& path, uint64_t sess_id);
    void RemoveWatchInternal(uint64_t sess_id);
    static int CreateWorkingDirectory(const std::string& root);
    // 0 when the event is to be pushed.
    int Translate(const INotifyEvent& kernel_event, Event& event);
    void PushEvent(const INotifyEvent& kernel_event, const Event& event);
    bool ShouldBeFiltered(const Event& event) const;
    static bool PassFilter(const Registry::Entry& entry, const ustring& path, bool is_dir);
    void ClearCache();
    int TranslateSessionId(int root, Event& event) const;
    int TranslateWatchPath(int root, std::string& path) const;
    static bool IsFromWorkingDirectory(const ustring& path);
    // True for an event inside the root's working directory, never pushed;
    // one that took the directory or its bin away puts them back.
    bool IsWorkingDirectoryEvent(int root, const Event& event);
    static bool IsRecycleBin(const ustring& path);
    static void PrintEvent(const INotifyEvent& event);
    void RetryUnwatchedWhenDue();
    // One read time-out's wait while there is no instance to wait on.
    void WaitWithoutInstance();

    INotify inotify;
    std::map<int, root_info_t> index;
    std::map<uint64_t, int> reverse_index;
    std::map<uint32_t, INotifyEvent> cookie_cache;
    std::list<Request> request_queue;
    // Requests queued and applied so far, and whether the loop runs; under
    // mutex, with the signal of each batch applied.
    uint64_t queued = 0;
    uint64_t applied = 0;
    bool loop_running = false;
    std::condition_variable requests_applied;
    // Under mutex, signalled by requests_applied as well.
    uint64_t changes_asked = 0;
    uint64_t changes_seen = 0;
    std::mutex mutex;
    const std::shared_ptr<DetectorSink> sink;
    const std::function<int64_t()> clock;
    const unsigned retry_interval;
    // Sessions whose own folder the watch limit kept out, with the folder.
    std::map<uint64_t, ustring> unwatched_roots;
    // When the folders kept out are tried next; 0 while there are none.
    int64_t next_retry = 0;
};
