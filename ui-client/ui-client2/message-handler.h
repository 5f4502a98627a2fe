#pragma once

#include <QObject>
#include <QtGlobal>

#include <mutex>
#include <thread>

#include "lib/ipc/ipc-listener.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/pobject-metatype.h"

// The desktop client's notice server: one TCP listener on 127.0.0.1, at the
// first free port from the given one upward, served by an accept thread of
// its own. The daemon announces its command port and sends its notices
// here, and order-handler its context-menu requests: one PObject per
// connection, handled in the order the connections come, one at a time.
// Only "filter_folders" and "resume_folders" are answered.
//
// A sender has a few seconds and a bounded size for its message, so a
// silent or flooding peer holds the others up only that long. Peers of
// another user are never served (IPCListener). The signals are emitted on
// the accept thread; receivers on other threads get queued calls.
class MessageHandler : public QObject {
    Q_OBJECT

public:
    enum SrvStatus { RUNNING = 0, STOP = 1 };

    // How long one sender may take to deliver its message, in seconds.
    static constexpr unsigned kMessageDeadline = 3;
    // What one message may build (PStream::SetRecvLimits).
    static constexpr size_t kMaxMessageValues = 4096;
    static constexpr size_t kMaxMessageBytes = size_t(1) << 20;

    explicit MessageHandler(int listen_port);
    ~MessageHandler() override;
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // Listens and starts the accept thread: 0, also when it already runs;
    // -1 when no port could be listened on after a few paced tries; -3 when
    // the thread cannot be made. A start also awaits a new port
    // announcement.
    int start();
    // Ends the accept thread (within about a second, a message being read
    // included) and closes the listener. Safe when not running.
    void stop();
    // Before a start the first port to try; after it the port in use.
    int getControlPort();
    // The next {"daemon_port": n} is taken (once): the daemon manager calls
    // it before it starts a daemon again. Announcements that come when none
    // is awaited are dropped with a WARNING.
    void expectDaemonPort();

signals:
    void sigSetDaemonPort_StartToDaemonManager(int port);
    void sigHandleDaemonNotify_StartToDaemonManager(PObject notice);
    void sigCommandDownloadManager_StartToDownloadManager(PObject command);
    void sigReloadSession_StartToDaemonManager(quint64 session_id);

private:
    void acceptExec();
    void handleMessage(int sock);
    // What the message asks; the reply, when it gets one, in reply.
    bool dispatch(const PObject& message, PObject& reply);
    void handleDaemonPort(const PObject& port);
    void handleFilter(const PObject& message, PObject& reply);

    // Taken by start and stop for their changes (stop joins the thread
    // without it); the accept thread takes it only to read the state, never
    // while it waits or handles.
    std::mutex m_lock;
    // Guarded by m_lock.
    SrvStatus m_run_status = STOP;
    bool m_port_awaited = false;
    int m_port;
    // Opened by start and closed by stop, each under m_lock while no accept
    // thread runs; the accept thread alone uses it in between.
    IPCListener m_listener;
    std::thread m_thread;
    // Raised by stop to end a read in progress (read by the channel's waits).
    int m_abort = 0;
};
