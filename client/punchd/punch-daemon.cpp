/*
 * Runs requests one after another on a control thread and keeps a map from server id to punch
 * task. A sender queues pointers to its own request, reply and wake-up objects, then sleeps until
 * the control thread has filled in the reply. Connect adds a task, GetStatus reads one and
 * Disconnect ends one, while a "stop" request ends the loop. The owner calls run first, then kill,
 * then StopTasks, because StopTasks uses the map without locking and needs the control thread to
 * be gone.
 */
#include "client/punchd/punch-daemon.h"

#include <cstring>
#include <system_error>

#include "client/punchd/punchd-log.h"

namespace {

void SetError(PObject& reply, PunchDaemon::ErrorCode code, const char* text)
{
    reply["ret"] = static_cast<int32_t>(code);
    reply["msg"] = text;
}

} // namespace

PunchDaemon::PunchDaemon(TaskFactory factory) : factory(std::move(factory)) {}

// Joins without sending a stop, so it would block for as long as the control loop runs; kill has
// to come first.
PunchDaemon::~PunchDaemon()
{
    if (thread_daemon.joinable())
        thread_daemon.join();
}

int PunchDaemon::run()
{
    if (is_running)
        return -2;
    // Set before the thread exists, because do_main_loop tests it on entry and would otherwise
    // leave at once. It is taken back when the thread cannot be created.
    is_running = true;
    try {
        thread_daemon = std::thread([this] { do_main_loop(); });
    } catch (const std::system_error& e) {
        is_running = false;
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] punchd(%d): pthread_create: %s (%d)\n", e.what(),
                   e.code().value());
        return -1;
    }
    return 0;
}

int PunchDaemon::send_message(const PObject& request, PObject& reply)
{
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    // Held from before the request is queued until wait releases it. The control thread needs this
    // mutex to set done, so it cannot signal before this thread is waiting.
    std::unique_lock<std::mutex> hold(mutex);
    {
        const MutexLock queue(msg_lock);
        // The one consumer sleeps only on an empty queue, so only the first entry needs a wake-up.
        // Notifying before the push is fine: msg_lock is held until the entry is in, and the
        // consumer must retake it to look.
        if (msg_queue.empty())
            msg_cond.NotifyOne();
        msg_queue.push_back({&request, &reply, &mutex, &cond, &done});
    }
    cond.wait(hold, [&] { return done; });
    return 0;
}

int PunchDaemon::send_message(const PObject& request)
{
    PObject reply;
    return send_message(request, reply);
}

void PunchDaemon::kill()
{
    // After a "stop" request has been handled the flag is already false, and a further message
    // would never be answered. In that case only the join is left to do.
    if (is_running) {
        PObject stop;
        stop["action"] = "stop";
        send_message(stop);
    }
    if (thread_daemon.joinable())
        thread_daemon.join();
}

// For use after kill has joined the control thread, since the map is walked without
// connections_mutex. Each task is stopped and joined before its object is destroyed by clear.
void PunchDaemon::StopTasks()
{
    for (auto& entry : connections) {
        entry.second->Stop();
        entry.second->Join();
    }
    connections.clear();
}

std::string PunchDaemon::GetStatusMessage(StatusCode code)
{
    switch (code) {
    case SC_Disconnected:
        return "Disconnected (or not connected ever)";
    case SC_WaitToPunch:
        return "Waiting to be punched";
    case SC_Punching:
        return "Punching";
    case SC_Punched:
        return "Punched";
    case SC_PunchFailed:
        return "Punch failed";
    }
    return "Unknown status";
}

void PunchDaemon::do_main_loop()
{
    PUNCHD_LOG(Logger::L_INFO, "[INFO] punchd(%d): main thread starts receiving messages\n");
    while (is_running) {
        msg_t message;
        {
            const MutexLock hold(msg_lock);
            // Tested in a loop because a condition variable may wake without a notification.
            while (msg_queue.empty()) {
                PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] punchd(%d): waiting for instructions\n");
                msg_cond.Wait(msg_lock);
            }
            message = msg_queue.front();
            msg_queue.pop_front();
            PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] punchd(%d): recevied an instruction: %s\n",
                       message.msg->toString().c_str());
        }
        // Runs with msg_lock released, so that other senders can queue while a slow request is
        // being handled.
        handle_control(*message.msg, *message.result);
        (*message.result)["ack"] = "ok";
        // The mutex, condition and flag live on the sender's stack. Notifying under the mutex
        // keeps the sender from returning and destroying them in between; nothing in message may
        // be touched after this block.
        std::lock_guard<std::mutex> hold(*message.mutex);
        *message.done = true;
        message.cond->notify_one();
    }
    PUNCHD_LOG(Logger::L_INFO, "[INFO] punchd(%d): main thread down\n");
}

// A request with no action or an unknown one gets no ret or msg here; through the queue its reply
// holds just the "ack" that do_main_loop adds.
void PunchDaemon::handle_control(const PObject& request, PObject& reply)
{
    PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] punchd(%d): >>> %s\n", request.toString().c_str());
    if (!request.hasMember("action"))
        return;
    const ustring action = request["action"].asString();
    if (action == "stop")
        is_running = false;
    else if (action == "Connect")
        do_connect(request, reply);
    else if (action == "GetStatus")
        do_get_status(request, reply);
    else if (action == "Disconnect")
        do_disconnect(request, reply);
    else
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] punchd(%d): <<< Unknown action: %s\n", action.c_str());
    PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] punchd(%d): <<< %s\n", reply.toString().c_str());
}

// Reads the id under "serverId", whereas GetStatus and Disconnect expect "server_id".
void PunchDaemon::do_connect(const PObject& request, PObject& reply)
{
    static const char* const kKeys[][2] = {
        {"serverId", "Missing parameter: serverId"},
        {"bhExternalIp", "Missing parameter: bhExternalIp"},
        {"udpPunchPort", "Missing parameter: udpPunchPort"},
    };
    for (const auto& key : kKeys) {
        if (!request.hasMember(key[0])) {
            SetError(reply, ERR_MALFORMATED, key[1]);
            return;
        }
    }
    const std::string serverId = request["serverId"].asString().str();
    const std::string bhExternalIp = request["bhExternalIp"].asString().str();
    const int udpPunchPort = request["udpPunchPort"].asUInt16();
    PUNCHD_LOG(Logger::L_INFO,
               "[INFO] punchd(%d): Trying punch to serverId='%s' bhExternalIp='%s' udpPunchPort='%d'\n",
               serverId.c_str(), bhExternalIp.c_str(), udpPunchPort);
    {
        std::lock_guard<std::mutex> hold(connections_mutex);
        // An entry counts even when its punch has failed or its session has ended, so the client
        // must send Disconnect before it can connect to that server again.
        if (connections.count(serverId)) {
            SetError(reply, ERR_CONNECTION_EXISTS, "Connection exists; please disconnect first.");
            return;
        }
    }
    std::unique_ptr<PunchTask> task = factory(serverId, bhExternalIp, udpPunchPort);
    if (!task || task->Start() != 0) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] punchd(%d): Failed in punch_task.Start()\n");
        SetError(reply, ERR_GENERAL, "punch_task.Start() failed");
        return;
    }
    {
        // The lock was released while the task was built and started. No duplicate can slip in
        // meanwhile, because only the control thread adds entries.
        std::lock_guard<std::mutex> hold(connections_mutex);
        connections[serverId] = std::move(task);
    }
    // Success means that the task's thread has started, not that the punch worked; the outcome is
    // seen through GetStatus.
    reply["ret"] = static_cast<int32_t>(ERR_SUCCESS);
}

void PunchDaemon::do_get_status(const PObject& request, PObject& reply)
{
    if (!request.hasMember("server_id")) {
        SetError(reply, ERR_MALFORMATED, "Missing parameter: server_id");
        return;
    }
    reply["ret"] = static_cast<int32_t>(ERR_SUCCESS);
    const auto found = connections.find(request["server_id"].asString().str());
    // An unknown server is no error here: ret stays ERR_SUCCESS, the status is SC_Disconnected and
    // the reply has no port.
    if (found == connections.end()) {
        reply["status_code"] = static_cast<int32_t>(SC_Disconnected);
        reply["status_msg"] = GetStatusMessage(SC_Disconnected).c_str();
        return;
    }
    StatusCode status = SC_Disconnected;
    int port = -1;
    found->second->GetInfo(status, port);
    reply["status_code"] = static_cast<int32_t>(status);
    reply["status_msg"] = GetStatusMessage(status).c_str();
    reply["port"] = static_cast<int32_t>(port);
}

void PunchDaemon::do_disconnect(const PObject& request, PObject& reply)
{
    if (!request.hasMember("server_id")) {
        SetError(reply, ERR_MALFORMATED, "Missing parameter: server_id");
        return;
    }
    std::lock_guard<std::mutex> hold(connections_mutex);
    const auto found = connections.find(request["server_id"].asString().str());
    if (found == connections.end()) {
        SetError(reply, ERR_CONNECTION_NOT_FOUND, "Connection not found");
        return;
    }
    // Stop ends the session, Join waits for the thread, and only then may erase destroy the object
    // that the thread runs on. The control thread is busy until all three are done.
    found->second->Stop();
    found->second->Join();
    connections.erase(found);
    reply["ret"] = static_cast<int32_t>(ERR_SUCCESS);
}
