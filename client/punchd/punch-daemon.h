#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/punchd/punch-task.h"
#include "include/mutex.h"
#include "include/punch-daemon-codes.h"
#include "protocol/pobject.h"

// The controller of driftvale-connect: one control thread runs every request
// in arrival order, keeping at most one punch task per server id. Senders
// queue a request and block until the control thread has answered it.
class PunchDaemon : public PunchDaemonCodes {
public:
    using TaskFactory = std::function<std::unique_ptr<PunchTask>(
        const std::string& serverId, const std::string& bhExternalIp, int udpPunchPort)>;

    explicit PunchDaemon(TaskFactory factory);
    // Leaves tasks still in the map to whoever stops them (StopTasks).
    ~PunchDaemon();
    PunchDaemon(const PunchDaemon&) = delete;
    PunchDaemon& operator=(const PunchDaemon&) = delete;

    // -2 when already running, 0, or -1 (logged) when the thread cannot start.
    int run();
    // Queues the request and waits for its reply; always 0.
    int send_message(const PObject& request, PObject& reply);
    int send_message(const PObject& request);
    // Sends "stop" while running, then joins the control thread.
    void kill();
    // Stops and joins every task left in the map, so that no session outlives
    // the process-wide clean-up of the libraries it uses.
    void StopTasks();

    static std::string GetStatusMessage(StatusCode code);

    // The request handler of the control thread; public for the fuzz target.
    void handle_control(const PObject& request, PObject& reply);

private:
    struct msg_t {
        const PObject* msg;
        PObject* result;
        std::mutex* mutex;
        std::condition_variable* cond;
        bool* done;
    };

    void do_main_loop();
    void do_connect(const PObject& request, PObject& reply);
    void do_get_status(const PObject& request, PObject& reply);
    void do_disconnect(const PObject& request, PObject& reply);

    const TaskFactory factory;
    // Only the control thread touches the map; Connect and Disconnect hold
    // connections_mutex around their map work all the same.
    std::map<std::string, std::unique_ptr<PunchTask>> connections;
    std::mutex connections_mutex;
    Mutex msg_lock;
    CondVar msg_cond;
    std::deque<msg_t> msg_queue GUARDED_BY(msg_lock);
    // Written by run before the thread starts and by the control thread;
    // kill reads it after its earlier requests were answered.
    std::atomic<bool> is_running{false};
    std::thread thread_daemon;
};
