/*
 * Turns kernel inotify records from the session folders into sync events. Other threads only queue
 * watch requests and wake the read; the task's loop reads a record, translates it, filters it and
 * pushes it to the sink, then applies the queued requests and retries folders that could not be
 * watched. The maps between watch roots and sessions belong to the loop and need no lock, while
 * the request queue and its counters are shared under the mutex. Half of a move is held until its
 * partner arrives or a read comes back empty.
 */
#include "client/core/daemon/detector.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/filters/filter-context.h"
#include "client/core/handlers/sync-gate.h"
#include "client/core/working-directory/working-directory.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"

namespace {

constexpr char kDetectorLog[] = "detector_debug";
// The client's own folders: private to the user, whatever the umask.
constexpr mode_t kWorkingDirMode = 0700;
// Half a second. An idle read ends after it, which also bounds how long half of a move waits for
// its partner and how late a due retry is noticed.
constexpr timeval kReadTimeout{0, 500000};
// Naps of one read time-out.
constexpr int kNapsPerTimeout = 5;

// The working directory as a path relative to its root.
const std::string& WorkingPath()
{
    // The leading slash gives it the form of an event path, so it can be compared with one or
    // appended to a root.
    static const std::string path = std::string("/") + kWorkingDirectoryName;
    return path;
}

// The sink used when the options bring none: it passes each call on to the process's EventManager.
class EventManagerSink : public DetectorSink {
public:
    void PushLocalEvent(const Event& event) override { EventManager::getInstance().PushLocalEvent(event); }
    void IssueExpand(uint64_t sess_id, const ustring& path) override
    {
        EventManager::getInstance().IssueExpand(sess_id, path);
    }
    void IssueRescan(uint64_t sess_id, const ustring& path, bool merge) override
    {
        EventManager::getInstance().IssueRescan(sess_id, path, merge);
    }
};

// A steady clock, so that setting the system time neither hurries nor delays the next retry.
int64_t SteadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The per-user configuration folder, never watched.
std::set<std::string> ExceptionList()
{
    const char* const home = getenv("HOME");
    // Without HOME the folder's place is unknown, and the exception list stays empty.
    if (home == nullptr)
        return {};
    return {std::string(home) + "/.Driftvale"};
}

} // namespace

Detector::Detector(TaskManager* owner) : Detector(owner, Options()) {}

// Kernel, sink and clock can be replaced through the options; a null sink or clock gets the
// default.
Detector::Detector(TaskManager* owner, Options options)
    : Task(owner, nullptr), inotify(kEventMask, std::move(options.kernel)),
      sink(options.sink ? std::move(options.sink) : std::make_shared<EventManagerSink>()),
      clock(options.clock ? std::move(options.clock) : SteadySeconds), retry_interval(options.retry_interval)
{
    inotify.SetTimeout(kReadTimeout);
    inotify.SetExceptionList(ExceptionList());
}

// The loop uses this class's members, so its thread must have ended before they are destroyed; the
// base class's destructor would run too late for that.
Detector::~Detector()
{
    Stop();
    Join();
}

// Returns 0 once the request is queued, which says nothing about the folder. A missing folder or a
// refused watch shows later, in the loop's log; WaitForRequests waits for that point.
int Detector::AddWatch(const ustring& path, uint64_t sess_id)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        request_queue.push_back(Request{true, path, sess_id});
        // Counted under the same lock as the push, so that the counter and the queue agree when
        // HandleRequest takes both.
        ++queued;
    }
    LOG_DEBUG(kDetectorLog, "watch of '%s' for session %llu is queued", path.c_str(), Id(sess_id));
    // The loop applies requests between reads: waking its read applies
    // this one now instead of at the read's time-out.
    inotify.Wake();
    return 0;
}

int Detector::RemoveWatch(uint64_t sess_id)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        request_queue.push_back(Request{false, ustring(), sess_id});
        ++queued;
    }
    LOG_DEBUG(kDetectorLog, "end of the watch of session %llu is queued", Id(sess_id));
    // The loop applies requests between reads: waking its read applies
    // this one now instead of at the read's time-out.
    inotify.Wake();
    return 0;
}

// Waits for the requests queued up to now, not for later ones: with 5 queued and 3 applied it
// waits for 5, even if a sixth comes in meanwhile. A loop that is not running also ends the wait
// with 0, since it would apply nothing.
int Detector::WaitForRequests(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(mutex);
    const uint64_t until = queued;
    return requests_applied.wait_for(hold, limit, [&] { return applied >= until || !loop_running; }) ? 0 : -1;
}

// Works by numbered asks. With changes_asked at 4 this call becomes ask 5; the loop notes 5 before
// a read, and when that read finds the queue drained it sets changes_seen to 5. The last test
// turns a wait ended by the loop's stop into false.
bool Detector::WaitForChangesSeen(std::chrono::milliseconds limit)
{
    uint64_t ask = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!loop_running)
            return false;
        // Without an instance (set once, at construction) the kernel holds
        // nothing back.
        if (!inotify.IsValid())
            return true;
        ask = ++changes_asked;
    }
    // Without it, a read waiting already would answer only at its time-out.
    inotify.Wake();
    std::unique_lock<std::mutex> hold(mutex);
    return requests_applied.wait_for(hold, limit, [&] { return changes_seen >= ask || !loop_running; }) &&
           changes_seen >= ask;
}

uint64_t Detector::ChangesAsked(bool may_wake)
{
    uint64_t asked = 0;
    bool waited_for = false;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        asked = changes_asked;
        waited_for = changes_asked != changes_seen;
    }
    // The ask's own wake-up may have ended a read that found records: the
    // read that answers it must not wait out its time-out. Not while the
    // half of a move waits for its partner, which a read ended early would
    // hand on alone.
    if (waited_for && may_wake)
        inotify.Wake();
    return asked;
}

// One drained read answers every ask up to the number noted before it, and the mark only moves
// forward.
void Detector::ChangesSeen(uint64_t asked)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (asked > changes_seen) {
        changes_seen = asked;
        requests_applied.notify_all();
    }
}

void Detector::SetLoopRunning(bool running)
{
    const std::lock_guard<std::mutex> hold(mutex);
    loop_running = running;
    // Needed on stopping as well: the waiters test loop_running and would otherwise sleep until
    // their limit.
    requests_applied.notify_all();
}

// A round handles at most one kernel record, then the queued requests, then the retries. Requests
// come after the record, so it is translated with the roots as they stood when it was read.
void Detector::DoTask()
{
    LOG_DEBUG(kDetectorLog, "Detector start working");
    SetLoopRunning(true);
    for (;;) {
        const State state = NextRound();
        if (state == STOP) {
            SetLoopRunning(false);
            LOG_DEBUG(kDetectorLog, "Detector stop working");
            return;
        }
        // Skips the whole round: requests queued during a pause stay queued until the loop runs
        // again.
        if (state == PAUSE)
            continue;
        INotifyEvent kernel_event;
        Event event;
        // Taken before the read: only a read begun after an ask answers it.
        const uint64_t asked = ChangesAsked(cookie_cache.empty());
        if (!inotify.IsValid()) {
            WaitWithoutInstance();
            ClearCache();
        } else if (inotify.ReadEvent(kernel_event) < 1) {
            // No record came, so the halves of moves still held are given up as removals. This
            // precedes ChangesSeen, so that a waiter wakes with those removals already pushed.
            ClearCache();
            if (inotify.Drained())
                ChangesSeen(asked);
        } else if (Translate(kernel_event, event) == 0) {
            PushEvent(kernel_event, event);
        }
        HandleRequest();
        RetryUnwatchedWhenDue();
    }
}

// Takes the place of the read's time-out, so that the loop does not spin without an inotify
// instance; a change of state ends it early.
void Detector::WaitWithoutInstance()
{
    for (int i = 0; i < kNapsPerTimeout && GetState() == RUN; ++i)
        Nap();
}

// Takes the whole queue in one swap and works without the lock, so that AddWatch and RemoveWatch
// never wait for the disk. The count is taken with the queue: if 3 requests are taken and a fourth
// arrives during the work, applied becomes 3 and the fourth's waiter keeps waiting.
void Detector::HandleRequest()
{
    std::list<Request> requests;
    uint64_t taken = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        requests.swap(request_queue);
        taken = queued;
    }
    for (const Request& request : requests) {
        if (request.do_add)
            AddWatchInternal(request.path, request.sess_id);
        else
            RemoveWatchInternal(request.sess_id);
    }
    const std::lock_guard<std::mutex> hold(mutex);
    applied = taken;
    requests_applied.notify_all();
}

// Watches the folder first and records it last, so that a failure on the way leaves the session's
// earlier watch as it was.
void Detector::AddWatchInternal(const ustring& path, uint64_t sess_id)
{
    // The new request replaces a folder still waiting for a retry; it is entered again below if
    // the limit still holds.
    unwatched_roots.erase(sess_id);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder is refused as not a directory.
    if (lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        LOG_ERROR(kDetectorLog, "lstat(%s): %s (%d)", path.c_str(), strerror(error), error);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        LOG_ERROR(kDetectorLog, "'%s' is not a directory", path.c_str());
        return;
    }
    const int root = inotify.Add(path.str());
    if (root < 0) {
        // ENOSPC is inotify's answer when the user's watch limit is reached. That can pass, so the
        // folder is kept for RetryUnwatchedWhenDue; after other errors it is not.
        if (errno == ENOSPC)
            unwatched_roots[sess_id] = path;
        return;
    }
    const auto owner = index.find(root);
    // The watch found here is the other session's, so it is left in place and not removed.
    if (owner != index.end() && owner->second.sess_id != sess_id) {
        // One folder, two sessions: each change would reach only one of them.
        LOG_ERROR(kDetectorLog, "'%s' is watched for session %llu already", path.c_str(),
                  Id(owner->second.sess_id));
        return;
    }
    // Only for a folder now watched as the session's: a refused one may lie
    // inside another session's folder, which would sync it.
    CreateWorkingDirectory(path.str());
    const auto previous = reverse_index.find(sess_id);
    // When the root is unchanged, removing it would end the watch just added.
    if (previous != reverse_index.end() && previous->second != root) {
        // The session's old folder must not go on feeding it.
        RemoveWatchInternal(sess_id);
    }
    // The two maps mirror each other: index leads from a record's root to its session,
    // reverse_index from a session to the root to remove. They must change together.
    index[root] = root_info_t{sess_id, path.str()};
    reverse_index[sess_id] = root;
    LOG_INFO(kDetectorLog, "'%s' is added to watch", path.c_str());
}

void Detector::RemoveWatchInternal(uint64_t sess_id)
{
    unwatched_roots.erase(sess_id);
    const auto it = reverse_index.find(sess_id);
    if (it == reverse_index.end())
        return;
    // Erased in this order because both earlier steps still read the root through the iterator.
    inotify.Remove(it->second);
    index.erase(it->second);
    reverse_index.erase(it);
    LOG_INFO(kDetectorLog, "session id '%llu' is removed from watch", Id(sess_id));
}

// Can be repeated: folders that exist already count as success, which lets the event handling call
// it again whenever one of them disappears.
int Detector::CreateWorkingDirectory(const std::string& root)
{
    const std::string working = root + WorkingPath();
    if (mkdir(working.c_str(), kWorkingDirMode) != 0 && errno != EEXIST) {
        // Saved first, because the logging call may change errno.
        const int error = errno;
        LOG_ERROR(kDetectorLog, "mkdir(%s): %s (%d).", working.c_str(), strerror(error), error);
        return -1;
    }
    // The bin goes inside the folder itself, never through a link put in
    // its place.
    const DriftvaleApplication::UniqueFd folder(
        open(working.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Also the case when the name exists but is a link or a plain file.
    if (!folder) {
        const int error = errno;
        LOG_ERROR(kDetectorLog, "mkdir(%s): %s (%d).", working.c_str(), strerror(error), error);
        return -1;
    }
    if (mkdirat(folder.get(), kRecycleBin, kWorkingDirMode) != 0 && errno != EEXIST) {
        const int error = errno;
        LOG_ERROR(kDetectorLog, "mkdir(%s/%s): %s (%d).", working.c_str(), kRecycleBin, strerror(error),
                  error);
        return -1;
    }
    return 0;
}

// Matches whole path components at the top of the watched folder only: the folder itself and what
// lies below it, but neither a longer name with the same beginning nor a folder of that name
// deeper down. An empty path, such as an unset m_opt, does not match.
bool Detector::IsFromWorkingDirectory(const ustring& path)
{
    const std::string& text = path.str();
    const std::string& working = WorkingPath();
    return text.compare(0, working.size(), working) == 0 &&
           (text.size() == working.size() || text[working.size()] == '/');
}

bool Detector::IsRecycleBin(const ustring& path)
{
    return path.str() == WorkingPath() + "/" + kRecycleBin;
}

void Detector::PrintEvent(const INotifyEvent& event)
{
    if (!Logger::IsEnabled(Logger::L_DEBUG, kDetectorLog))
        return;
    LOG_DEBUG(kDetectorLog, "<%s> wd: %d, name: '%s', path: '%s'", INotifyEvent::TypeName(event.GetType()),
              event.GetDescriptor(), event.GetName().c_str(), event.GetEventPath().c_str());
}

// Returns 0 with the event filled in, or -1 when there is nothing to push now: the record was
// dealt with here, is of no interest, or is half of a move that has to wait.
int Detector::Translate(const INotifyEvent& kernel_event, Event& event)
{
    PrintEvent(kernel_event);
    const uint32_t mask = kernel_event.GetMask();
    // The kernel has dropped records and cannot say for which folder, so every session is
    // rescanned from its top. The held halves go too, since the rescan covers what they would have
    // reported.
    if ((mask & IN_Q_OVERFLOW) != 0) {
        LOG_NOTE(kDetectorLog, "Event queue overflow, rescan watch");
        cookie_cache.clear();
        for (const auto& [root, info] : index)
            sink->IssueRescan(info.sess_id, "/", false);
        return -1;
    }
    const std::string path = kernel_event.GetEventPath();
    const int root = kernel_event.GetRoot();
    if (path == "/") {
        LOG_NOTE(kDetectorLog, "watch root (%d) is changed", root);
        // Attribute and similar changes of the root itself end here; only its move, deletion or
        // unmount concerns the session.
        if ((mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) == 0)
            return -1;
        const auto it = index.find(root);
        if (it == index.end())
            return -1;
        const int error = (mask & IN_UNMOUNT) != 0 ? ERR_WATCH_VOL_UMOUNT : ERR_SYNCFOLDER_MISS;
        // The detector knows sessions but not their connections, hence connection id 0.
        UI_IPC::ReportSessionErrorToUI(0, it->second.sess_id, error, nullptr);
        // A folder moved away is no longer the session's: what happens in
        // it must not reach the session as its own changes.
        if ((mask & IN_MOVE_SELF) != 0)
            inotify.Remove(root);
        return -1;
    }
    switch (kernel_event.GetType()) {
    case IN_CLOSE_WRITE:
        event.m_type = Event::EV_MODIFY;
        event.m_path = path;
        break;
    case IN_DELETE:
        event.m_type = Event::EV_REMOVE;
        event.m_path = path;
        break;
    case IN_CREATE:
        // A new file shows by its IN_CLOSE_WRITE.
        if (!kernel_event.IsDir())
            return -1;
        event.m_type = Event::EV_CREATE;
        event.m_path = path;
        break;
    case IN_MOVED_TO: {
        // The two records of one move share a cookie. "/a" renamed to "/b" under one root gives a
        // single EV_RENAME with m_path "/a" and m_opt "/b". If the held half belongs to another
        // root, this session sees a creation, and the half stays in the cache until ClearCache
        // reports a removal to the other session.
        const auto held = cookie_cache.find(kernel_event.GetCookie());
        if (held != cookie_cache.end() && held->second.GetRoot() == root) {
            event.m_type = Event::EV_RENAME;
            event.m_path = held->second.GetEventPath();
            event.m_opt = path;
            cookie_cache.erase(held);
        } else {
            event.m_type = Event::EV_CREATE;
            event.m_path = path;
        }
        break;
    }
    case IN_MOVED_FROM:
        // Whether this is a rename or a removal is not known until the partner arrives or a read
        // comes back empty.
        cookie_cache[kernel_event.GetCookie()] = kernel_event;
        return -1;
    default:
        return -1;
    }
    if (IsWorkingDirectoryEvent(root, event))
        return -1;
    if (kernel_event.IsDir())
        event.m_mode |= Event::F_DIR;
    return TranslateSessionId(root, event);
}

// True means the event must not be pushed. One path inside the working directory is enough, so a
// file moved from there into the user's tree is skipped as well. If the folder or its bin was
// removed or renamed away, it is made again on the spot.
bool Detector::IsWorkingDirectoryEvent(int root, const Event& event)
{
    if (!IsFromWorkingDirectory(event.m_path) && !IsFromWorkingDirectory(event.m_opt))
        return false;
    const bool gone = event.m_type == Event::EV_REMOVE || event.m_type == Event::EV_RENAME;
    if (gone && (event.m_path.str() == WorkingPath() || IsRecycleBin(event.m_path))) {
        std::string watch_path;
        if (TranslateWatchPath(root, watch_path) != 0) {
            LOG_ERROR(kDetectorLog, "Failed to TranslateWatchPath for '%d'", root);
            return true;
        }
        LOG_DEBUG(kDetectorLog, "Translate: recreating working directory");
        CreateWorkingDirectory(watch_path);
    }
    LOG_DEBUG(kDetectorLog, "Translate: skipping working directory events");
    return true;
}

// A folder that is created or moved in may already hold entries made before its watch existed, for
// which no record will come. The expansion looks for them, under the new name after a rename, and
// follows the folder's own event.
void Detector::PushEvent(const INotifyEvent& kernel_event, const Event& event)
{
    if (ShouldBeFiltered(event))
        return;
    LOG_DEBUG(kDetectorLog, "PushEvent: %s at %llu", event.m_path.c_str(), Id(event.m_sess_id));
    sink->PushLocalEvent(event);
    const uint32_t type = kernel_event.GetType();
    if ((event.m_mode & Event::F_DIR) != 0 && (type == IN_MOVED_TO || type == IN_CREATE))
        sink->IssueExpand(event.m_sess_id, event.m_type == Event::EV_RENAME ? event.m_opt : event.m_path);
}

bool Detector::ShouldBeFiltered(const Event& event) const
{
    Registry::Entry entry;
    // Without a registry entry there are no lists to judge by, and the event is let through.
    if (Registry::getInstance().Find(event.m_sess_id, entry) != 1) {
        LOG_WARNING(kDetectorLog, "can not find registry entry for session %llu (event path: '%s')",
                    Id(event.m_sess_id), event.m_path.c_str());
        return false;
    }
    const bool is_dir = (event.m_mode & Event::F_DIR) != 0;
    if (PassFilter(entry, event.m_path, is_dir))
        return false;
    // A rename is dropped only when neither of its paths may be synchronised.
    return event.m_type != Event::EV_RENAME || !PassFilter(entry, event.m_opt, is_dir);
}

bool Detector::PassFilter(const Registry::Entry& entry, const ustring& path, bool is_dir)
{
    // The top folder is written without a trailing slash: with local_path "/data", "/" gives
    // "/data" and "/a" gives "/data/a".
    const ustring full_path = path == "/" ? entry.local_path : entry.local_path + path;
    FilterContext context(is_dir, path, full_path);
    context.SetWhiteList(entry.white_list.get());
    context.SetBlackList(entry.black_list.get());
    context.SetProfileSet(entry.server_black_lists.get());
    return SyncGate::Passes(context, SyncGate::Mode::kDetect, "detector");
}

// Reports the held halves as removals: their partner did not come, so the entry has left the
// session's folder.
void Detector::ClearCache()
{
    for (const auto& [cookie, half] : cookie_cache) {
        Event event;
        event.m_type = Event::EV_REMOVE;
        event.m_path = half.GetEventPath();
        // The root may have been removed while the half was held; no session is left to tell.
        if (TranslateSessionId(half.GetRoot(), event) != 0)
            continue;
        // Moved out of every watched folder from the working directory: the
        // path was never the user's, and a server removal of it would be
        // wrong. Gone itself, the directory comes back like a deleted one.
        if (IsWorkingDirectoryEvent(half.GetRoot(), event))
            continue;
        if (half.IsDir())
            event.m_mode |= Event::F_DIR;
        sink->PushLocalEvent(event);
    }
    cookie_cache.clear();
}

int Detector::TranslateSessionId(int root, Event& event) const
{
    const auto it = index.find(root);
    if (it == index.end())
        return -1;
    event.m_sess_id = it->second.sess_id;
    return 0;
}

int Detector::TranslateWatchPath(int root, std::string& path) const
{
    const auto it = index.find(root);
    if (it == index.end())
        return -1;
    path = it->second.watch_path;
    return 0;
}

// next_retry is a one-shot timer in the clock's seconds, 0 when not set. With an interval of 600,
// a gap first seen at 1000 sets it to 1600; rounds before that return at once, and the round at or
// after 1600 retries. What is still unwatched sets it again, from the time of that round.
void Detector::RetryUnwatchedWhenDue()
{
    if (inotify.UnwatchedCount() == 0 && unwatched_roots.empty()) {
        next_retry = 0;
        return;
    }
    const int64_t now = clock();
    if (next_retry == 0) {
        next_retry = now + retry_interval;
        return;
    }
    if (now < next_retry)
        return;
    std::vector<std::pair<int, std::string>> added;
    inotify.RetryUnwatched(added);
    // Changes made before the watch existed left no record, so each folder gained is rescanned.
    for (const auto& [root, path] : added) {
        const auto it = index.find(root);
        if (it == index.end())
            continue;
        LOG_INFO(kDetectorLog, "'%s%s' is watched now, rescan", it->second.watch_path.c_str(), path.c_str());
        sink->IssueRescan(it->second.sess_id, path, false);
    }
    // A copy, because AddWatchInternal erases from and adds to unwatched_roots while this loop
    // runs.
    const std::map<uint64_t, ustring> roots = unwatched_roots;
    for (const auto& [sess_id, path] : roots) {
        AddWatchInternal(path, sess_id);
        // AddWatchInternal returns nothing, so the session's entry in reverse_index decides
        // whether to rescan.
        if (reverse_index.count(sess_id) != 0)
            sink->IssueRescan(sess_id, "/", false);
    }
    next_retry = inotify.UnwatchedCount() == 0 && unwatched_roots.empty() ? 0 : now + retry_interval;
}
