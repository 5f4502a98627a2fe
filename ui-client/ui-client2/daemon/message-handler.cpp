/*
 * Runs the notice server as a pipeline of threads over one list, m_pending. acceptExec appends
 * each connection and offers it to a reader through m_unread, readExec receives its message and
 * marks it read, and serveExec takes it out through takeNext and passes it to handleMessage, whose
 * dispatch emits a signal, requests a copy or changes a filter. m_lock guards the lists and the
 * run state, while socket reads and message handling run outside it. The listener must be open
 * before the threads start, and they must all be joined before what they use is freed.
 */
#include "ui-client/ui-client2/daemon/message-handler.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/ipc/ipc-sender.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"
#include "ui-client/ui-client2/daemon/internal/context-menu-copy.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/model/folder-filter.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"

namespace {

// A failed listen is tried again this often, this far apart, before start
// gives up: the port search itself already tried every port upward.
constexpr int kListenTries = 5;
// Five tries have four pauses between them, so a start that fails sleeps 800 ms in all, with
// m_lock held.
constexpr auto kListenPause = std::chrono::milliseconds(200);
constexpr int kMaxPort = 65535;
// How long the threads wait at a time before they look at the state again.
constexpr auto kListenerWait = std::chrono::milliseconds(100);
// How long a connection still being read holds up those that came after
// it: long enough for a read of a message already there, short enough
// that a silent peer delays the others by no more.
constexpr auto kOrderGrace = std::chrono::milliseconds(200);

std::string SessionBlackList(uint64_t session_id)
{
    return SessionFolderPath(session_id) + "/conf/blacklist.filter";
}

} // namespace

// One connection: a reader's from when it takes it until it sets read
// (under m_lock), then the serving thread's.
struct MessageHandler::Pending {
    IPCSender channel;
    int sock = -1;
    // Taken from the steady clock, so a change of the system time cannot stretch or cut the grace.
    std::chrono::steady_clock::time_point came;
    PObject message;
    bool received = false;
    // Under m_lock.
    bool read = false;
};

MessageHandler::MessageHandler(int listen_port) : m_port(listen_port)
{
    // A short wait, so that the threads see a stop and a queued connection
    // that soon.
    m_listener.setTimeout(timeval{0, 100000});
}

MessageHandler::~MessageHandler()
{
    // The threads use the members and must be joined first; destroying a std::thread that is still
    // joinable would also end the program.
    stop();
}

int MessageHandler::start()
{
    const MutexLock hold(m_lock);
    if (m_run_status == RUNNING) {
        LOG_ERROR(kMsgMgrLog, "Listen thread already running");
        return 0;
    }
    int bound = -1;
    for (int attempt = 0; attempt < kListenTries && bound < 0; ++attempt) {
        if (attempt > 0) {
            LOG_ERROR(kMsgMgrLog, "find available port failed, try again");
            std::this_thread::sleep_for(kListenPause);
        }
        bound = m_listener.prepare(m_port);
    }
    // A connection can vanish between isReady and accept; on a blocking listener accept would then
    // hang, and stop with it.
    if (bound >= 0 && m_listener.setNonBlocking() != 0) {
        m_listener.close();
        bound = -1;
    }
    if (bound < 0) {
        LOG_ERROR(kMsgMgrLog, "No port to listen on from %d: notice server not started", m_port);
        return -1;
    }
    m_port = bound;
    m_run_status = RUNNING;
    m_port_awaited = true;
    // A stop before this start left the flag at 1, which would end the new threads' first reads at
    // once.
    __atomic_store_n(&m_abort, 0, __ATOMIC_RELAXED);
    try {
        // Both threads begin by taking m_lock, so they look at the state only after start has
        // returned and released it.
        m_serve_thread = std::thread(&MessageHandler::serveExec, this);
        m_accept_thread = std::thread(&MessageHandler::acceptExec, this);
    } catch (const std::system_error&) {
        LOG_ERROR(kMsgMgrLog, "create listen thread failed");
        m_run_status = STOP;
        m_changed.NotifyAll();
        return -3;
    }
    return 0;
}

void MessageHandler::stop()
{
    LOG_DEBUG(kMsgMgrLog, "Stop loop");
    {
        const MutexLock hold(m_lock);
        if (m_run_status == RUNNING) {
            m_run_status = STOP;
            __atomic_store_n(&m_abort, 1, __ATOMIC_RELAXED);
            m_changed.NotifyAll();
            m_unread_changed.NotifyAll();
        }
    }
    // Not under the lock, which the threads take to read the state; after a
    // failed thread start there may be none to join.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    if (m_serve_thread.joinable())
        m_serve_thread.join();
    // The abort ends every read still waiting.
    for (std::thread& reader : m_readers)
        reader.join();
    m_readers.clear();
    const MutexLock hold(m_lock);
    // m_unread holds plain pointers into the entries m_pending owns, and a reader keeps one during
    // its read, so both lists are emptied only after the readers are joined.
    m_unread.clear();
    m_idle_readers = 0;
    m_pending.clear();
    m_listener.close();
    LOG_DEBUG(kMsgMgrLog, "Exit message mgr main loop");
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
    for (;;) {
        {
            const MutexLock hold(m_lock);
            if (m_changed.WaitFor(m_lock, kListenerWait,
                                  [this]() REQUIRES(m_lock) {
                                      return m_run_status == STOP || m_pending.size() < kMaxInFlight;
                                  }) &&
                m_run_status == STOP)
                return;
            // A wait that timed out with the list full goes round again. Only this thread adds to
            // m_pending, so the room seen here is still there at the push below.
            if (m_pending.size() >= kMaxInFlight)
                continue;
        }
        // Waits outside m_lock for at most the 100 ms set in the constructor, so that readers and
        // the serving thread can go on and a stop is soon seen.
        if (!m_listener.isReady())
            continue;
        const int sock = m_listener.accept();
        if (sock < 0)
            continue;
        auto pending = std::make_unique<Pending>();
        if (pending->channel.assign(sock) != 0) {
            LOG_ERROR(kMsgMgrLog, "Invalid client socket: %d", sock);
            continue;
        }
        pending->sock = sock;
        pending->channel.setTimeout(kMessageDeadline);
        pending->channel.setRecvLimits(kMaxMessageValues, kMaxMessageBytes);
        pending->channel.setAbortFlag(&m_abort);
        pending->came = std::chrono::steady_clock::now();
        const MutexLock hold(m_lock);
        // The plain pointer is taken before the move empties pending; it stays valid because
        // moving a unique_ptr does not move the entry itself.
        m_unread.push_back(pending.get());
        m_pending.push_back(std::move(pending));
        // A reader that was notified but has not yet run still counts as idle, so the test is
        // against all unread connections: with one idle reader and two unread, 2 > 1 makes
        // another.
        if (m_unread.size() > m_idle_readers) {
            try {
                m_readers.emplace_back(&MessageHandler::readExec, this);
            } catch (const std::system_error&) {
                // The readers there are take it in turn.
                LOG_ERROR(kMsgMgrLog, "Failed to start a reader for sock %d", sock);
            }
        }
        m_unread_changed.NotifyOne();
    }
}

void MessageHandler::readExec()
{
    for (;;) {
        Pending* pending = nullptr;
        {
            const MutexLock hold(m_lock);
            ++m_idle_readers;
            m_unread_changed.Wait(
                m_lock, [this]() REQUIRES(m_lock) { return m_run_status == STOP || !m_unread.empty(); });
            --m_idle_readers;
            if (m_run_status == STOP)
                return;
            // A stop is checked first, so connections still unread at that point are left for stop
            // to drop.
            pending = m_unread.front();
            m_unread.pop_front();
        }
        // Needs no lock: until read is set, the other threads look only at this entry's read and
        // came.
        const bool received = pending->channel.recv(pending->message) == 0;
        const MutexLock hold(m_lock);
        pending->received = received;
        // Hands the entry over: once the lock is released the serving thread may take and destroy
        // it, so pending must not be used after this.
        pending->read = true;
        m_changed.NotifyAll();
    }
}

std::unique_ptr<MessageHandler::Pending> MessageHandler::takeNext()
{
    // Example: A came at 0 ms and B at 50 ms, both unread, and C at 60 ms is read. At 210 ms A is
    // past its 200 ms but B is only 160 ms old, so nothing is returned; from 250 ms C goes by
    // both. A and B stay listed and are served once read.
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->read) {
            std::unique_ptr<Pending> next = std::move(*it);
            m_pending.erase(it);
            // Wakes the accepting thread, which may be waiting for the list to fall below
            // kMaxInFlight.
            m_changed.NotifyAll();
            return next;
        }
        // An older connection still being read goes first while it may
        // just be on its way; past that it is a slow peer, and the others
        // go by.
        if (now - (*it)->came < kOrderGrace)
            return nullptr;
    }
    return nullptr;
}

void MessageHandler::serveExec()
{
    for (;;) {
        std::unique_ptr<Pending> next;
        {
            const MutexLock hold(m_lock);
            // The stop is tested before takeNext, so no further message is taken once stop has set
            // the state.
            while (m_run_status != STOP && !(next = takeNext())) {
                // A new connection does not signal m_changed; the end of its read does, and before
                // that there is nothing to serve.
                if (m_pending.empty())
                    m_changed.Wait(m_lock);
                else
                    m_changed.WaitUntil(m_lock, std::chrono::steady_clock::now() + kOrderGrace / 4);
            }
            if (!next)
                return;
        }
        // Runs without m_lock, so a slow copy request or filter change does not hold up accepting
        // and reading.
        handleMessage(*next);
    }
}

void MessageHandler::handleMessage(Pending& pending)
{
    if (!pending.received) {
        LOG_ERROR(kMsgMgrLog, "Failed to recieve message from channel for sock %d", pending.sock);
        return;
    }
    LOG_DEBUG(kMsgMgrLog, "message: %s", MaskSecrets(pending.message).toString().c_str());
    PObject reply;
    // A reply goes out only when dispatch returns true; for the other messages the peer gets none,
    // even when they were dropped.
    if (dispatch(pending.message, reply) && pending.channel.send(reply) != 0)
        LOG_ERROR(kMsgMgrLog, "Failed to send reply for sock %d", pending.sock);
}

bool MessageHandler::dispatch(const PObject& message, PObject& reply)
{
    if (!message.isMap()) {
        LOG_ERROR(kMsgMgrLog, "Message is not a map: dropped");
        return false;
    }
    // Tested before "action", so a message with both members is taken as a port announcement only.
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
    // The range is checked on the 64-bit value, before the cast to int could cut it: 70000 is
    // dropped here. A dropped value does not use up the awaited announcement.
    if (!port.isInteger() || port.asUInt64() < 1 || port.asUInt64() > kMaxPort) {
        LOG_WARNING(kMsgMgrLog, "Daemon port announcement %s is no port: dropped", port.toString().c_str());
        return;
    }
    {
        const MutexLock hold(m_lock);
        if (!m_port_awaited) {
            LOG_WARNING(kMsgMgrLog, "Daemon port %llu announced when none is awaited: dropped",
                        static_cast<unsigned long long>(port.asUInt64()));
            return;
        }
        // Cleared under the same lock as the test, so one expectDaemonPort lets one announcement
        // through.
        m_port_awaited = false;
    }
    // Emitted after m_lock is released: a directly connected slot that called getControlPort or
    // expectDaemonPort would otherwise lock it twice.
    emit sigSetDaemonPort_StartToDaemonManager(static_cast<int>(port.asUInt64()));
}

void MessageHandler::handleFilter(const PObject& message, PObject& reply)
{
    // Set first, so that error replies carry it too; the peer tells failure by the "error" member.
    reply["action"] = "ack";
    if (!message.hasMember("session_id")) {
        reply["error"] = "Missing session_id.";
        return;
    }
    const uint64_t session_id = message["session_id"].asUInt64();
    std::vector<std::string> folders;
    // All folders are checked before the filter is touched: with "/a" and "b" the request fails
    // and "/a" is not applied either. An empty string fails too, as its first character is the
    // terminator.
    for (const PObject& folder : message["folders"].asArray()) {
        // Excluded folders are paths in the sync folder, from its top.
        if (!folder.isString() || folder.asString().c_str()[0] != '/') {
            LOG_ERROR(kMsgMgrLog, "Folder %s is no path in a sync folder: filter unchanged",
                      folder.toString().c_str());
            reply["error"] = "Invalid folder.";
            return;
        }
        folders.emplace_back(folder.asString().c_str(), folder.asString().length());
    }
    // dispatch lets only two actions through to here, so anything but "filter_folders" is
    // "resume_folders".
    const bool exclude = message["action"].asString() == "filter_folders";
    if (ChangeExcludedFolders(SessionBlackList(session_id), exclude, folders) != 0) {
        reply["error"] = "Failed to change the folder filter.";
        return;
    }
    // Comes only after the filter was changed, so that the reload finds the new list.
    emit sigReloadSession_StartToDaemonManager(session_id);
}
