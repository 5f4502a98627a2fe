#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "client/core/daemon-services/registry.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

struct AbortFilter;
class Detector;
class HandlerFactory;
class Syncer;
class Task;
class Worker;

// The daemon's application object, one per process: the command queue with
// the one command thread that runs the desktop client's commands in arrival
// order, and the task table that "link" builds and starts and "unlink" and
// "stop" tear down.
//
// Task table: 0 detector, 1 a task that ends at once, 2 recycle-bin cleaner,
// 3 syncer, then worker_count workers.
//
// Threads: send_message and kill are called by one controlling thread (the
// accept loop); every other operation runs on the command thread, which
// alone touches the task table.
class DriftvaleApp {
public:
    // One queued command. The reply and the "done" report belong to the
    // sender; a command without them (kill's "stop") wants no answer.
    struct msg_t {
        PObject msg;
        PObject* result = nullptr;
        std::mutex* mutex = nullptr;
        std::condition_variable* cond = nullptr;
        bool* done = nullptr;
    };

    static constexpr size_t kFirstWorkerIndex = 4;
    // Reported by "link".
    static constexpr int kBuildNumber = 3501;

    // Wires the event manager to the session registry and to the emblems.
    DriftvaleApp();
    // The teardown has run by now (kill); nothing is stopped here.
    ~DriftvaleApp();
    DriftvaleApp(const DriftvaleApp&) = delete;
    DriftvaleApp& operator=(const DriftvaleApp&) = delete;

    // Starts the command thread once; 0, or -1 when it runs already or
    // cannot be made. The thread takes no process signal: they are the
    // accept loop's.
    int run();
    // Queues a "stop" that waits for nobody and waits for the command thread
    // to end.
    void kill();
    // Queues the request and returns once the command thread has run it and
    // filled reply; 0.
    int send_message(const PObject& request, PObject& reply);

    // Run on the command thread.
    void handle_control(const PObject& request, PObject& reply);
    int do_link(const PObject& request, PObject& reply);
    int do_unlink();
    void pause_worker();
    void resume_worker();
    // Aborts the work of every worker that the filter selects and returns
    // once each of them has handed its event back.
    void interrupt_worker(const AbortFilter& filter);

    // The connection commands; the only member they put into reply is
    // "error".
    void add_connection(const PObject& request, PObject& reply);
    void reload_connection(const PObject& request, PObject& reply);
    void remove_connection(const PObject& request, PObject& reply);

    // "get_status": reply gets "session_list", "connection_list" and
    // "worker_list" in that order; each stays null without an element. The
    // three are read one after the other, not as one snapshot.
    void get_status(const PObject& request, PObject& reply);
    // Each appends its elements to list.
    void get_session_status(PObject& list);
    void get_connection_status(PObject& list);
    // Only the workers with an upload or a download under way: idle, paused
    // and stopped ones are left out.
    void get_worker_status(PObject& list);

    // "add_session": sets up a session's folders, event database and lists
    // and registers it, paused; reply gets only "error", on failure.
    void add_session(const PObject& request, PObject& reply);
    // From the session info add_session builds: 0, or -1, after which a
    // session already registered under its id is as it was.
    int create_registry_entry(const PObject& info);
    // The set-up itself, once a registered session under the id holds no
    // work: 0, or -1.
    int set_up_registry_entry(const PObject& info);
    // The folders of a session: 0, or -1. sess_id is not used.
    int create_session_environment(const ustring& local_path, const ustring& config_path, uint64_t sess_id);

    // The session commands; the only member they put into reply is "error".
    void reload_session(const PObject& request, PObject& reply);
    void remove_session(const PObject& request, PObject& reply);
    void pause_session(const PObject& request, PObject& reply);
    void resume_session(const PObject& request, PObject& reply);
    void add_watch_session(const PObject& request, PObject& reply);
    void remove_watch_session(const PObject& request, PObject& reply);
    void add_event(const PObject& request, PObject& reply);
    // Steps of "reload_session" and "remove_session". The first three keep
    // the command thread's copy in step with what they store.
    void change_permission(Registry::Entry& entry, bool read_only);
    void reload_filter(Registry::Entry& entry, PObject& reply);
    void change_recursive(Registry::Entry& entry, bool recursive);
    void remove_one_session(uint64_t sess_id, PObject& reply);

    // The life cycle of the shared services and of the task table.
    int init_env();
    int init_members();
    int init_tasks();
    void start_all();
    void stop_all();
    void destroy_tasks();
    void destroy_env();
    void print_settings() const;

    // Something exists at the path and is a folder; a link is not followed.
    static bool is_dir(const ustring& path);

    // Where the workers of the next "link" take their handlers from; null
    // (the default) is the standard transfer handlers. Not owned: it must
    // outlive the workers. For tests.
    void set_handler_factory(const HandlerFactory* factory) { handler_factory = factory; }

    // The task slots while linked, else null; for the commands and tests.
    Detector* detector() const;
    Syncer* syncer() const;
    size_t worker_count() const;
    Worker* worker(size_t i) const;
    bool is_linked() const { return !task.empty(); }

private:
    // "link" and "unlink" in the form of the action table.
    void link_command(const PObject& request, PObject& reply);
    void unlink_command(const PObject& request, PObject& reply);
    static void* run_thread(void* app);
    void do_main_loop();
    // Appends to the queue and wakes the command thread.
    void enqueue(msg_t entry);

    std::atomic<int> app_running{0};
    std::vector<std::unique_ptr<Task>> task;
    size_t first_worker_index = 0;
    const HandlerFactory* handler_factory = nullptr;

    std::deque<msg_t> msg_queue;
    std::mutex msg_lock;
    std::condition_variable msg_cond;
    pthread_t msg_thread{};
    bool thread_started = false;
};
