#include "ui-client/ui-client2/daemon/message-handler.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/ipc/ipc-sender.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"
#include "ui-client/ui-client2/daemon/internal/context-menu-copy.h"
#include "ui-client/ui-client2/model/folder-filter.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"

namespace {

const char* const kComponent = "msg_mgr_debug";
// A failed listen is tried again this often, this far apart, before start
// gives up: the port search itself already tried every port upward.
constexpr int kListenTries = 5;
constexpr auto kListenPause = std::chrono::milliseconds(200);
constexpr int kMaxPort = 65535;
// How often the accepting thread looks whether one message is taking long.
constexpr auto kStandInDelay = std::chrono::milliseconds(100);

std::string SessionBlackList(uint64_t session_id)
{
    return SessionFolderPath(session_id) + "/conf/blacklist.filter";
}

} // namespace

MessageHandler::MessageHandler(int listen_port) : m_port(listen_port)
{
    // A short wait, so that the threads see a stop and a queued connection
    // that soon.
    m_listener.setTimeout(timeval{0, 100000});
}

MessageHandler::~MessageHandler()
{
    stop();
}

int MessageHandler::start()
{
    const MutexLock hold(m_lock);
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
        bound = m_listener.prepare(m_port);
    }
    if (bound >= 0 && m_listener.setNonBlocking() != 0) {
        m_listener.close();
        bound = -1;
    }
    if (bound < 0) {
        LOG_ERROR(kComponent, "No port to listen on from %d: notice server not started", m_port);
        return -1;
    }
    m_port = bound;
    m_run_status = RUNNING;
    m_port_awaited = true;
    __atomic_store_n(&m_abort, 0, __ATOMIC_RELAXED);
    try {
        m_serve_thread = std::thread(&MessageHandler::serveExec, this);
        m_accept_thread = std::thread(&MessageHandler::acceptExec, this);
    } catch (const std::system_error&) {
        LOG_ERROR(kComponent, "create listen thread failed");
        m_run_status = STOP;
        m_changed.NotifyAll();
        return -3;
    }
    return 0;
}

void MessageHandler::stop()
{
    LOG_DEBUG(kComponent, "Stop loop");
    {
        const MutexLock hold(m_lock);
        if (m_run_status == RUNNING) {
            m_run_status = STOP;
            __atomic_store_n(&m_abort, 1, __ATOMIC_RELAXED);
            m_changed.NotifyAll();
        }
    }
    // Not under the lock, which the threads take to read the state; after a
    // failed thread start there may be none to join.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    if (m_serve_thread.joinable())
        m_serve_thread.join();
    const MutexLock hold(m_lock);
    m_waiting.clear();
    m_listener.close();
    LOG_DEBUG(kComponent, "Exit message mgr main loop");
}

int MessageHandler::getControlPort()
{
    const MutexLock hold(m_lock);
    return m_port;
}

void MessageHandler::expectDaemonPort()
{
    const MutexLock hold(m_lock);
    m_port_awaited = true;
}

void MessageHandler::acceptExec()
{
    // Looks in now and then rather than being woken for every message: most
    // are over in microseconds and need no stand-in.
    uint64_t seen = 0;
    for (;;) {
        {
            const MutexLock hold(m_lock);
            if (m_changed.WaitFor(m_lock, kStandInDelay,
                                  [this]() REQUIRES(m_lock) { return m_run_status == STOP; }))
                return;
            const bool same_message = m_serving && m_served == seen;
            seen = m_served;
            if (!same_message || m_waiting.size() >= kMaxWaiting)
                continue;
        }
        // One message has been served for a whole look: take what comes
        // meanwhile, checking each peer while it still holds its end.
        while (m_listener.isReady()) {
            DriftvaleApplication::UniqueFd sock(m_listener.accept());
            const MutexLock hold(m_lock);
            if (sock)
                m_waiting.push_back(std::move(sock));
            if (m_run_status == STOP || !m_serving || m_served != seen || m_waiting.size() >= kMaxWaiting)
                break;
        }
    }
}

DriftvaleApplication::UniqueFd MessageHandler::nextConnection()
{
    {
        const MutexLock hold(m_lock);
        if (m_run_status == STOP)
            return {};
        if (!m_waiting.empty()) {
            DriftvaleApplication::UniqueFd first = std::move(m_waiting.front());
            m_waiting.pop_front();
            return first;
        }
    }
    if (!m_listener.isReady())
        return {};
    DriftvaleApplication::UniqueFd own(m_listener.accept());
    if (!own)
        return {};
    // The accepting thread may have queued an older one meanwhile.
    const MutexLock hold(m_lock);
    if (m_waiting.empty())
        return own;
    m_waiting.push_back(std::move(own));
    DriftvaleApplication::UniqueFd first = std::move(m_waiting.front());
    m_waiting.pop_front();
    return first;
}

void MessageHandler::setServing(bool serving)
{
    const MutexLock hold(m_lock);
    m_serving = serving;
    if (serving)
        ++m_served;
}

void MessageHandler::serveExec()
{
    for (;;) {
        {
            const MutexLock hold(m_lock);
            if (m_run_status == STOP)
                return;
        }
        DriftvaleApplication::UniqueFd sock = nextConnection();
        if (!sock)
            continue;
        setServing(true);
        handleMessage(std::move(sock));
        setServing(false);
    }
}

void MessageHandler::handleMessage(DriftvaleApplication::UniqueFd owned)
{
    const int sock = owned.get();
    IPCSender channel;
    if (channel.assign(owned.release()) != 0) {
        LOG_ERROR(kComponent, "Invalid client socket: %d", sock);
        return;
    }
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
    if (!port.isInteger() || port.asUInt64() < 1 || port.asUInt64() > kMaxPort) {
        LOG_WARNING(kComponent, "Daemon port announcement %s is no port: dropped", port.toString().c_str());
        return;
    }
    {
        const MutexLock hold(m_lock);
        if (!m_port_awaited) {
            LOG_WARNING(kComponent, "Daemon port %llu announced when none is awaited: dropped",
                        static_cast<unsigned long long>(port.asUInt64()));
            return;
        }
        m_port_awaited = false;
    }
    emit sigSetDaemonPort_StartToDaemonManager(static_cast<int>(port.asUInt64()));
}

void MessageHandler::handleFilter(const PObject& message, PObject& reply)
{
    reply["action"] = "ack";
    if (!message.hasMember("session_id")) {
        reply["error"] = "Missing session_id.";
        return;
    }
    const uint64_t session_id = message["session_id"].asUInt64();
    std::vector<std::string> folders;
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
    emit sigReloadSession_StartToDaemonManager(session_id);
}
