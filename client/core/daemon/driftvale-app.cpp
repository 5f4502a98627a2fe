/*
 * Runs the daemon's command loop on a thread of its own and owns the table of tasks that the
 * commands build and tear down. Requests enter a queue guarded by msg_lock and are handled one at
 * a time, so one command's work on the table ends before the next begins. A link prepares the
 * databases and filters, fills the table and only then starts its threads; an unlink goes the
 * other way, joining the threads before it frees the tasks and clears the shared singletons. The
 * table's order is fixed, because the accessors cast its entries by position.
 */
#include "client/core/daemon/internal/driftvale-app.h"

#include <chrono>
#include <csignal>
#include <cstring>

#include "client/core/abort/barrier.h"
#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/settings.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/recycle-cleaner.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/core/filter-db/filter-db.h"
#include "client/core/worker/worker.h"
#include "client/emblem/emblem-messages.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/file-status-sink.h"
#include "lib/channel/channel.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"

namespace {

// How long the first file status row of a group waits for its commit at
// most, and how many rows a group holds.
constexpr std::chrono::milliseconds kStatusGroupAge(200);
constexpr size_t kStatusGroupLimit = 1024;
// How long a session's first rescan waits at most for the detector to
// watch the session's folder (the walk that sets up the watches).
constexpr std::chrono::seconds kWatchWaitLimit(30);

// The request as a log line shows it: no secret value.
ustring LogText(const PObject& value)
{
    return MaskSecrets(value).toString();
}

// The signals that end the daemon, taken by the accept loop's thread only.
sigset_t StopSignals()
{
    sigset_t set;
    // A sigset_t holds no defined value until it is emptied, so this must come before the first
    // sigaddset.
    sigemptyset(&set);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&set, s);
    return set;
}

} // namespace

// Sets the event manager's lookup and status sink once per app object; do_link does not set them
// again.
DriftvaleApp::DriftvaleApp()
{
    EventManager& events = EventManager::getInstance();
    events.SetSessionLookup(std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    events.SetStatusSink(std::make_shared<FileStatusSink>(UptodateEvent2Module));
}

DriftvaleApp::~DriftvaleApp() = default;

int DriftvaleApp::run()
{
    if (app_running.load() == 1)
        return -1;
    // Set before the thread exists: the loop tests it on its first pass and would end at once if
    // it still read 0.
    app_running = 1;
    {
        // What kill queued after a "stop" had ended the last thread is
        // stale: it must not end the new one.
        const std::lock_guard<std::mutex> hold(msg_lock);
        msg_queue.clear();
    }
    // Threads inherit the signal mask: made with the stop signals blocked,
    // the command thread and every task it starts leave them to the first
    // thread, whose wait for a connection they then cut short.
    const sigset_t stop = StopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    const int r = pthread_create(&msg_thread, nullptr, run_thread, this);
    // Restored before the result is looked at, so the caller gets its own mask back whether or not
    // the thread was made.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (r != 0) {
        // pthread_create returns its error number and does not set errno, hence strerror(r).
        LOG_ERROR(kComponent, "pthread_create: %s (%d)", std::strerror(r), r);
        app_running = 0;
        return -1;
    }
    // Kept apart from app_running, which a "stop" request sets to 0 while the ended thread still
    // has to be joined.
    thread_started = true;
    return 0;
}

// pthread_create takes a plain function, so the object comes in as the argument; it must outlive
// the thread.
void* DriftvaleApp::run_thread(void* app)
{
    static_cast<DriftvaleApp*>(app)->do_main_loop();
    return nullptr;
}

// Goes through the queue like any request, so commands queued earlier are handled first, and the
// join returns once the tasks are down too. If the loop has already ended, the entry just stays
// queued until run clears it. Must not be called on the command thread, which cannot join itself.
void DriftvaleApp::kill()
{
    msg_t stop;
    stop.msg["action"] = "stop";
    enqueue(std::move(stop));
    if (thread_started) {
        pthread_join(msg_thread, nullptr);
        thread_started = false;
    }
}

void DriftvaleApp::enqueue(msg_t entry)
{
    const std::lock_guard<std::mutex> hold(msg_lock);
    msg_queue.push_back(std::move(entry));
    msg_cond.notify_one();
}

// Blocks until the command thread has handled the request, with no time limit, so a handler on
// that thread must not call it. The entry points at locals of this frame, which stay valid because
// the function returns only after done is set. The result is always 0: what the command made of
// the request is in reply, where "ack" means handled, not succeeded.
int DriftvaleApp::send_message(const PObject& request, PObject& reply)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    msg_t entry;
    entry.msg = request;
    entry.result = &reply;
    entry.mutex = &mutex;
    entry.cond = &cond;
    entry.done = &done;
    // Taken before the entry is queued, so the loop can set done only once this thread is inside
    // the wait.
    std::unique_lock<std::mutex> wait(mutex);
    enqueue(std::move(entry));
    cond.wait(wait, [&done] { return done; });
    return 0;
}

void DriftvaleApp::do_main_loop()
{
    LOG_INFO(kComponent, "main thread starts receiving messages");
    while (app_running.load() != 0) {
        msg_t entry;
        {
            std::unique_lock<std::mutex> hold(msg_lock);
            while (msg_queue.empty()) {
                LOG_DEBUG(kComponent, "waiting for instructions");
                // Waits in a loop because a condition variable can wake without a notify; front()
                // on an empty queue would be undefined.
                msg_cond.wait(hold);
            }
            // Moved out under the lock and handled after it is released, so callers can go on
            // queueing while a long command such as "link" runs.
            entry = std::move(msg_queue.front());
            msg_queue.pop_front();
        }
        // Entries without a result, such as the "stop" from kill, still need a reply object for
        // the handlers to write to.
        PObject ignored;
        handle_control(entry.msg, entry.result != nullptr ? *entry.result : ignored);
        if (entry.result != nullptr && entry.mutex != nullptr && entry.cond != nullptr) {
            (*entry.result)["ack"] = "ok";
            // Setting done and notifying both happen under the caller's mutex. The mutex and the
            // condition live on the caller's stack, and the caller cannot leave its wait and
            // destroy them until this lock is released. The reply is complete by then, as "ack"
            // was written before.
            const std::lock_guard<std::mutex> hold(*entry.mutex);
            *entry.done = true;
            entry.cond->notify_one();
        }
    }
    LOG_INFO(kComponent, "main thread down");
}

namespace {

// The commands after "stop", in the order they are compared. Those that
// call the detector or the syncer need the task table that "link" builds.
struct Action {
    const char* name;
    void (DriftvaleApp::*run)(const PObject& request, PObject& reply);
    bool needs_link;
};

} // namespace

// Looks the action up by name and runs its member function. A request without "action" changes
// nothing, and an unknown one is only logged; in both cases a waiting caller gets just the "ack"
// that the loop adds.
void DriftvaleApp::handle_control(const PObject& request, PObject& reply)
{
    static const Action kActions[] = {
        {"link", &DriftvaleApp::link_command, false},
        {"unlink", &DriftvaleApp::unlink_command, false},
        {"pause", &DriftvaleApp::pause_session, true},
        {"resume", &DriftvaleApp::resume_session, true},
        {"link_connection", &DriftvaleApp::add_connection, false},
        {"reload_connection", &DriftvaleApp::reload_connection, false},
        {"unlink_connection", &DriftvaleApp::remove_connection, false},
        {"reload_session", &DriftvaleApp::reload_session, true},
        {"add_session", &DriftvaleApp::add_session, true},
        {"remove_session", &DriftvaleApp::remove_session, true},
        {"add_event", &DriftvaleApp::add_event, true},
        {"remove_watch_session", &DriftvaleApp::remove_watch_session, true},
        {"add_watch_session", &DriftvaleApp::add_watch_session, true},
        {"get_status", &DriftvaleApp::get_status, false},
    };
    LOG_DEBUG(kComponent, ">>> %s", LogText(request).c_str());
    if (!request.hasMember("action"))
        return;
    const ustring action = request["action"].asString();
    if (action == "stop") {
        // The loop reads this only after the handler returns, so the tasks are torn down and the
        // "stop" itself is acknowledged before the thread ends.
        app_running = 0;
        do_unlink();
        return;
    }
    const Action* found = nullptr;
    for (const Action& a : kActions) {
        if (action == a.name) {
            found = &a;
            break;
        }
    }
    if (found == nullptr) {
        LOG_ERROR(kComponent, "<<< Unknown IPC action: %s", action.c_str());
    } else if (found->needs_link && !is_linked()) {
        // Until a link, detector() and syncer() return null. A "pause" sent too early therefore
        // gets the "Not linked" error and its handler is not run.
        LOG_ERROR(kComponent, "<<< %s before link: refused", action.c_str());
        reply["error"] = "Not linked";
    } else {
        (this->*found->run)(request, reply);
    }
    LOG_DEBUG(kComponent, "<<< %s", LogText(reply).c_str());
}

void DriftvaleApp::link_command(const PObject& request, PObject& reply)
{
    do_link(request, reply);
}

void DriftvaleApp::unlink_command(const PObject&, PObject&)
{
    do_unlink();
}

// Returns 0 when linked, also when it was linked before, and -1 when init_env fails; in that case
// no table is built and no thread started.
int DriftvaleApp::do_link(const PObject&, PObject& reply)
{
    LOG_INFO(kComponent, "Link driftvale daemon, version:%d", kBuildNumber);
    // A second table over the first would leave the running tasks unowned.
    if (is_linked()) {
        LOG_WARNING(kComponent, "already linked: the running tasks are kept, nothing is built again");
        return 0;
    }
    if (init_env() != 0) {
        LOG_ERROR(kComponent, "failed to initialize environment");
        reply["error"] = "Failed to initialize environment";
        return -1;
    }
    init_members();
    start_all();
    return 0;
}

// The order matters: threads end before their task objects are freed, and the tasks are gone
// before the databases they may use are closed. "stop" calls this without a link as well; the
// loops over the table then have nothing to do.
int DriftvaleApp::do_unlink()
{
    LOG_INFO(kComponent, "unlink daemon");
    stop_all();
    destroy_tasks();
    destroy_env();
    return 0;
}

// Touches only the end of the table, from first_worker_index on; the detector, the cleaner and the
// syncer keep running.
void DriftvaleApp::pause_worker()
{
    LOG_DEBUG(kComponent, "pausing the workers");
    for (size_t i = first_worker_index; i < task.size(); ++i)
        task[i]->Pause();
}

void DriftvaleApp::resume_worker()
{
    LOG_DEBUG(kComponent, "resuming the workers");
    for (size_t i = first_worker_index; i < task.size(); ++i)
        task[i]->Resume();
}

void DriftvaleApp::interrupt_worker(const AbortFilter& filter)
{
    // Every registration happens here, before the wait; each worker that
    // registered signals once it has handed its event back.
    LOG_DEBUG(kComponent, "interrupting the workers' work of %s", filter.Describe().c_str());
    // The workers are handed the address of this local, so the function must not return before
    // Wait does.
    Barrier barrier;
    // The cast is unchecked and relies on init_tasks putting nothing but Workers from
    // first_worker_index on.
    for (size_t i = first_worker_index; i < task.size(); ++i)
        static_cast<Worker*>(task[i].get())->SetAbort(filter, &barrier);
    barrier.Wait();
}

// Returns -1 when the filter database or the system filter cannot be loaded, which makes do_link
// give up. Failing to prepare the private folders is only logged, as opening the filter database
// next decides whether the link can go on.
int DriftvaleApp::init_env()
{
    const Settings& settings = Settings::getInstance();
    print_settings();
    // The umask stays as inherited: the databases and folders made from here
    // on are the user's own.
    Channel::SetVerifyCAPath(settings.getCertPath());
    if (settings.preparePrivateFolders() != 0)
        LOG_WARNING(kComponent, "cannot create the private folders of the default databases");
    const ustring filter_db = settings.getFilterDbPath();
    if (FilterDB::getInstance().initialize(filter_db) != 0) {
        LOG_ERROR(kComponent, "Failed to init filter DB at [%s]", filter_db.c_str());
        return -1;
    }
    FileStatusDB::initialize(settings.getFStatDbPath());
    // The rows of a burst of events share their commits; emblems and
    // notices follow the commit of the rows they announce.
    FileStatusDB::setGroupCommit(kStatusGroupAge, kStatusGroupLimit);
    // Each link starts without the rows of an earlier run. No task thread exists yet at this
    // point, so no fresh row is lost.
    FileStatusDB::removeAllEntry();
    ClearFileStatu2Module();
    const ustring system_filter = settings.getSystemFilterPath();
    if (BlackList2::getInstance().Load(system_filter) != 0) {
        LOG_ERROR(kComponent, "Failed to load system filter from %s.", system_filter.c_str());
        return -1;
    }
    ProfileManager::GetInstance().Initialize("", false);
    return 0;
}

int DriftvaleApp::init_members()
{
    return init_tasks();
}

// Builds the tasks without starting them. Positions matter: detector() reads entry 0 and syncer()
// entry 3, so even the idle second entry has to stay, or the syncer would move to 2.
int DriftvaleApp::init_tasks()
{
    const size_t workers = Settings::getInstance().getWorkerCount();
    task.clear();
    // Kernel, sink and clock stay null, which selects the system's inotify calls, the event
    // manager and the steady clock.
    Detector::Options detector;
    detector.retry_interval = Settings::getInstance().getWatchRetryInterval();
    task.push_back(std::make_unique<Detector>(nullptr, std::move(detector)));
    // Its thread starts and ends at once.
    task.push_back(std::make_unique<Task>(nullptr, nullptr));
    task.push_back(std::make_unique<RecycleCleaner>());
    auto syncer = std::make_unique<Syncer>();
    // The plain pointer stays good while the table grows, since the vector moves its unique_ptrs
    // and not the tasks they own.
    Detector* const watcher = static_cast<Detector*>(task[0].get());
    // The result of the wait is dropped: after the limit the hook returns all the same, whether or
    // not the folder is watched.
    syncer->SetBeforeFirstRescan([watcher] { watcher->WaitForRequests(kWatchWaitLimit); });
    Syncer* const puller = syncer.get();
    EventManager::getInstance().SetServerEventsDoneListener(
        [puller](uint64_t sess_id) { puller->NoteServerEventsDone(sess_id); });
    task.push_back(std::move(syncer));
    const HandlerFactory& handlers = handler_factory != nullptr ? *handler_factory : StandardHandlers();
    for (size_t i = 0; i < workers; ++i)
        task.push_back(std::make_unique<Worker>(nullptr, nullptr, handlers));
    // Must equal the number of tasks pushed before the workers, which is four. With 3 workers the
    // table has 7 entries, the workers are at 4 to 6, and worker_count gives 7 - 4 = 3.
    first_worker_index = kFirstWorkerIndex;
    LOG_DEBUG(kComponent, "totally %zu tasks", task.size());
    return 0;
}

// Runs only once the table is complete, because tasks reach each other: the syncer's hook calls
// the detector.
void DriftvaleApp::start_all()
{
    for (const auto& t : task)
        t->Run();
}

// Two passes, so that every task has been told to stop before the first join blocks; in a single
// pass the later tasks would work on while an earlier one winds down.
void DriftvaleApp::stop_all()
{
    for (const auto& t : task)
        t->Stop();
    for (const auto& t : task)
        t->Join();
    LongPollManager::GetInstance().RemoveAll();
}

void DriftvaleApp::destroy_tasks()
{
    // The listener holds a plain pointer to the syncer, so it is taken out before the table frees
    // that object.
    EventManager::getInstance().SetServerEventsDoneListener(nullptr);
    task.clear();
}

// These singletons outlive the table, so they are emptied only after do_unlink has joined and
// freed the tasks.
void DriftvaleApp::destroy_env()
{
    FilterDB::getInstance().destroy();
    FileStatusDB::destroy();
    BlackList2::getInstance().Destroy();
    EventManager::getInstance().Clear();
    Registry::getInstance().Clear();
    ConnectionManager::getInstance().clear();
}

void DriftvaleApp::print_settings() const
{
    const Settings& s = Settings::getInstance();
    LOG_DEBUG(kComponent, "======= Settings =======");
    LOG_DEBUG(kComponent, "pid_file_path: %s", s.getPidFilePath().c_str());
    LOG_DEBUG(kComponent, "log_file_path: %s", s.getLogFilePath().c_str());
    LOG_DEBUG(kComponent, "log_level_file_path: %s", s.getLogLevelFilePath().c_str());
    LOG_DEBUG(kComponent, "worker_count: %zu", s.getWorkerCount());
    LOG_DEBUG(kComponent, "socket_path: %s", s.getSocketPath().c_str());
    LOG_DEBUG(kComponent, "is_foreground: %s", s.isForeground() ? "true" : "false");
    LOG_DEBUG(kComponent, "fstat_db_path: %s", s.getFStatDbPath().c_str());
    LOG_DEBUG(kComponent, "filter_db_path: %s", s.getFilterDbPath().c_str());
    LOG_DEBUG(kComponent, "cert_path: %s", s.getCertPath().c_str());
}

// False for a missing path and for a failed stat alike; a caller cannot tell the two apart.
bool DriftvaleApp::is_dir(const ustring& path)
{
    FILE_INFO info;
    return FSStat(path, info) == 0 && info.isExist && info.type == FT_DIR;
}

// Null until linked. The table keeps ownership, so the pointer is good only until the next unlink.
Detector* DriftvaleApp::detector() const
{
    return is_linked() ? static_cast<Detector*>(task[0].get()) : nullptr;
}

Syncer* DriftvaleApp::syncer() const
{
    return is_linked() ? static_cast<Syncer*>(task[3].get()) : nullptr;
}

// The check also guards the subtraction: on an empty table the unsigned difference would wrap to a
// huge count.
size_t DriftvaleApp::worker_count() const
{
    return is_linked() ? task.size() - first_worker_index : 0;
}

// Null when i is out of range, which covers the unlinked state, where the count is 0. With 3
// workers, i = 2 gives entry 6 and i = 3 gives null.
Worker* DriftvaleApp::worker(size_t i) const
{
    return i < worker_count() ? static_cast<Worker*>(task[first_worker_index + i].get()) : nullptr;
}
