/*
 * Takes messages from local connections with two threads and a bounded queue between them.
 * acceptExec accepts sockets and queues them; serveExec takes them out one at a time, reads one
 * message from each and has dispatch turn it into a signal, a file copy or a filter change with a
 * reply. The run state, the queue, the port and the awaited flag are shared under m_lock, and
 * m_changed is notified when the state or the queue changes. The signals are emitted from the
 * serving thread with no lock held.
 */
#include "ui-client/ui-client2/message-handler.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/ipc/ipc-sender.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"
#include "ui-client/ui-client2/client-paths.h"
#include "ui-client/ui-client2/context-menu-copy.h"
#include "ui-client/ui-client2/folder-filter.h"

namespace {

const char* const kComponent = "msg_mgr_debug";
// A failed listen is tried again this often, this far apart, before start
// gives up: the port search itself already tried every port upward.
constexpr int kListenTries = 5;
// Five tries have four pauses between them, so a start that fails spends 800 ms pausing, with
// m_lock held.
constexpr auto kListenPause = std::chrono::milliseconds(200);
constexpr int kMaxPort = 65535;

std::string SessionBlackList(uint64_t session_id)
{
    return SessionFolderPath(session_id) + "/conf/blacklist.filter";
}

} // namespace

MessageHandler::MessageHandler(int listen_port) : m_port(listen_port)
{
    // A one-second wait, so that the thread sees a stop that soon.
    m_listener.setTimeout(timeval{1, 0});
}

MessageHandler::~MessageHandler()
{
    stop();
}

int MessageHandler::start()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_run_status == RUNNING) {
        LOG_ERROR(kComponent, "Listen thread already running");
        return 0;
    }
    int bound = -1;
    for (int attempt = 0; attempt < kListenTries && bound < 0; ++attempt) {
        if (attempt > 0) {
            LOG_ERROR(kComponent, "find available port failed, try again");
            std::this_thread::sleep_for(kListenPause);
        }
        // On success this is the port really in use, which may differ from the one asked for;
        // below zero means none was found.
        bound = m_listener.prepare(m_port);
    }
    if (bound < 0) {
        LOG_ERROR(kComponent, "No port to listen on from %d: notice server not started", m_port);
        return -1;
    }
    m_port = bound;
    m_run_status = RUNNING;
    m_port_awaited = true;
    // A stop leaves the flag raised, and after a restart it would end the first read at once.
    __atomic_store_n(&m_abort, 0, __ATOMIC_RELAXED);
    try {
        // Both threads begin by taking m_lock, so neither looks at the state before start has
        // returned.
        m_serve_thread = std::thread(&MessageHandler::serveExec, this);
        m_accept_thread = std::thread(&MessageHandler::acceptExec, this);
    } catch (const std::system_error&) {
        LOG_ERROR(kComponent, "create listen thread failed");
        // If the first thread was made and the second was not, this lets the first one leave its
        // loop; stop then joins it.
        m_run_status = STOP;
        m_changed.notify_all();
        return -3;
    }
    return 0;
}

// Must not run on the serving thread, for instance from a slot called directly by one of the
// signals: the thread would then join itself.
void MessageHandler::stop()
{
    LOG_DEBUG(kComponent, "Stop loop");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_run_status == RUNNING) {
            m_run_status = STOP;
            // Atomic because a read in progress looks at the flag without taking m_lock.
            __atomic_store_n(&m_abort, 1, __ATOMIC_RELAXED);
            m_changed.notify_all();
        }
    }
    // Not under the lock, which the threads take to read the state; after a
    // failed thread start there may be none to join.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    if (m_serve_thread.joinable())
        m_serve_thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    // Connections accepted but not yet served are dropped without an answer.
    m_waiting.clear();
    m_listener.close();
    LOG_DEBUG(kComponent, "Exit message mgr main loop");
}

int MessageHandler::getControlPort()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_port;
}

void MessageHandler::expectDaemonPort()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_port_awaited = true;
}

void MessageHandler::acceptExec()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // A full queue holds back accepting. Only this thread adds to the queue, so after the
            // check it can only shrink, and the push below never takes it past kMaxWaiting.
            m_changed.wait(hold, [this] { return m_run_status == STOP || m_waiting.size() < kMaxWaiting; });
            if (m_run_status == STOP)
                return;
        }
        // Waits without the lock, for a second at most, so that serving goes on meanwhile and a
        // stop is noticed on the next round.
        if (!m_listener.isReady()) {
            LOG_DEBUG(kComponent, "select timeout");
            continue;
        }
        // The peer check happens here, while the sender still holds its end.
        DriftvaleApplication::UniqueFd sock(m_listener.accept());
        if (!sock) {
            LOG_ERROR(kComponent, "Failed to accept connection.");
            continue;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_waiting.push_back(std::move(sock));
        m_changed.notify_all();
    }
}

void MessageHandler::serveExec()
{
    for (;;) {
        DriftvaleApplication::UniqueFd sock;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait(hold, [this] { return m_run_status == STOP || !m_waiting.empty(); });
            if (m_run_status == STOP)
                return;
            sock = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_changed.notify_all();
        }
        // Handled outside the lock, so a slow sender does not keep acceptExec from queueing
        // others.
        handleMessage(std::move(sock));
    }
}

void MessageHandler::handleMessage(DriftvaleApplication::UniqueFd owned)
{
    // Kept for the log lines only, as release() below takes the descriptor out of owned.
    const int sock = owned.get();
    IPCSender channel;
    if (channel.assign(owned.release()) != 0) {
        LOG_ERROR(kComponent, "Invalid client socket: %d", sock);
        return;
    }
    // The deadline, the limits and the abort flag have to be in place before recv, the step they
    // bound.
    channel.setTimeout(kMessageDeadline);
    channel.setRecvLimits(kMaxMessageValues, kMaxMessageBytes);
    channel.setAbortFlag(&m_abort);
    PObject message;
    if (channel.recv(message) != 0) {
        LOG_ERROR(kComponent, "Failed to recieve message from channel for sock %d", sock);
        return;
    }
    LOG_DEBUG(kComponent, "message: %s", MaskSecrets(message).toString().c_str());
    PObject reply;
    if (dispatch(message, reply) && channel.send(reply) != 0)
        LOG_ERROR(kComponent, "Failed to send reply for sock %d", sock);
}

// The kinds are tried in order: a message with "daemon_port" is only an announcement, even if it
// also has an "action", and one with neither is passed on as a notice. True means that reply is to
// be sent.
bool MessageHandler::dispatch(const PObject& message, PObject& reply)
{
    if (!message.isMap()) {
        LOG_ERROR(kComponent, "Message is not a map: dropped");
        return false;
    }
    if (message.hasMember("daemon_port")) {
        handleDaemonPort(message["daemon_port"]);
        return false;
    }
    if (!message.hasMember("action")) {
        emit sigHandleDaemonNotify_StartToDaemonManager(message);
        return false;
    }
    const ustring action = message["action"].asString();
    if (action == "list_version" || action == "share_link") {
        emit sigCommandDownloadManager_StartToDownloadManager(message);
    } else if (action == "daemon_reload_session") {
        if (message.hasMember("session_id"))
            emit sigReloadSession_StartToDaemonManager(message["session_id"].asUInt64());
    } else if (action == "contextmenu_do_file_copy") {
        if (message.hasMember("path"))
            DoContextMenuFileCopy(message["path"].asString());
    } else if (action == "filter_folders" || action == "resume_folders") {
        handleFilter(message, reply);
        return true;
    }
    // "context_menu_send_to" and unknown actions: nothing to do.
    return false;
}

void MessageHandler::handleDaemonPort(const PObject& port)
{
    // Checked before the awaited flag is touched, so that a bad value such as 0 or 70000 does not
    // use up the one announcement awaited.
    if (!port.isInteger() || port.asUInt64() < 1 || port.asUInt64() > kMaxPort) {
        LOG_WARNING(kComponent, "Daemon port announcement %s is no port: dropped", port.toString().c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_port_awaited) {
            LOG_WARNING(kComponent, "Daemon port %llu announced when none is awaited: dropped",
                        static_cast<unsigned long long>(port.asUInt64()));
            return;
        }
        m_port_awaited = false;
    }
    // Emitted after the lock is let go: a receiver called directly may call expectDaemonPort,
    // which takes m_lock itself.
    emit sigSetDaemonPort_StartToDaemonManager(static_cast<int>(port.asUInt64()));
}

void MessageHandler::handleFilter(const PObject& message, PObject& reply)
{
    // Set first, so that error replies are an "ack" too; success is one without "error".
    reply["action"] = "ack";
    if (!message.hasMember("session_id")) {
        reply["error"] = "Missing session_id.";
        return;
    }
    const uint64_t session_id = message["session_id"].asUInt64();
    std::vector<std::string> folders;
    // The whole list is checked before anything is changed, so one bad folder leaves the filter as
    // it was. An empty string fails as well, its first character being the terminator.
    for (const PObject& folder : message["folders"].asArray()) {
        // Excluded folders are paths in the sync folder, from its top.
        if (!folder.isString() || folder.asString().c_str()[0] != '/') {
            LOG_ERROR(kComponent, "Folder %s is no path in a sync folder: filter unchanged",
                      folder.toString().c_str());
            reply["error"] = "Invalid folder.";
            return;
        }
        folders.emplace_back(folder.asString().c_str(), folder.asString().length());
    }
    const bool exclude = message["action"].asString() == "filter_folders";
    if (ChangeExcludedFolders(SessionBlackList(session_id), exclude, folders) != 0) {
        reply["error"] = "Failed to change the folder filter.";
        return;
    }
    // Only after the change has succeeded, so that the reload finds the new filter.
    emit sigReloadSession_StartToDaemonManager(session_id);
}
