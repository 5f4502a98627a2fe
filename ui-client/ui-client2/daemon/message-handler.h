#pragma once

#include <QObject>
#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <thread>

#include "include/mutex.h"
#include "lib/ipc/ipc-listener.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/daemon/pobject-metatype.h"

// The desktop client's notice server: one TCP listener on 127.0.0.1, at the
// first free port from the given one upward. The daemon announces its
// command port and sends its notices here, and order-handler its
// context-menu requests: one PObject per connection, handled in the order
// the connections come, one at a time, on a serving thread of its own.
// Only "filter_folders" and "resume_folders" are answered.
//
// A sender has a few seconds and a bounded size for its message, so a
// silent or flooding peer holds the others up only that long. Peers of
// another user are never served (IPCListener). A TCP peer's user is known
// only while its socket is open, and a sender waiting behind a silent one
// may have closed by the time that one is done: so once a message takes
// more than a moment an accepting thread takes and checks the connections
// that come, and queues them. Otherwise the serving thread accepts itself,
// which spares each message a hand-over between threads. The signals are emitted
// on the serving thread; receivers on other threads get queued calls.
class MessageHandler : public QObject {
    Q_OBJECT

public:
    enum SrvStatus { RUNNING = 0, STOP = 1 };

    // How long one sender may take to deliver its message, in seconds.
    static constexpr unsigned kMessageDeadline = 3;
    // What one message may build (PStream::SetRecvLimits).
    static constexpr size_t kMaxMessageValues = 4096;
    static constexpr size_t kMaxMessageBytes = size_t(1) << 20;
    // Accepted connections waiting to be served; beyond this the accepting
    // thread leaves the rest in the listener's queue.
    static constexpr size_t kMaxWaiting = 64;

    explicit MessageHandler(int listen_port);
    ~MessageHandler() override;
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // Listens and starts its threads: 0, also when it already runs;
    // -1 when no port could be listened on after a few paced tries; -3 when
    // the thread cannot be made. A start also awaits a new port
    // announcement.
    int start();
    // Ends both threads (within a fraction of a second, a message being
    // read included), closes the listener and drops the connections not yet
    // served. Safe when not running.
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
    void serveExec();
    // The next connection to serve, oldest first; none when stopped or
    // when nothing came within the listener's time-out.
    DriftvaleApplication::UniqueFd nextConnection();
    void setServing(bool serving);
    void handleMessage(DriftvaleApplication::UniqueFd sock);
    // What the message asks; the reply, when it gets one, in reply.
    bool dispatch(const PObject& message, PObject& reply);
    void handleDaemonPort(const PObject& port);
    void handleFilter(const PObject& message, PObject& reply);

    // Taken by start and stop for their changes (stop joins the threads
    // without it); the threads take it only to read the state and the
    // queue, never while they wait on a socket or handle.
    Mutex m_lock;
    SrvStatus m_run_status GUARDED_BY(m_lock) = STOP;
    bool m_port_awaited GUARDED_BY(m_lock) = false;
    int m_port GUARDED_BY(m_lock);
    std::deque<DriftvaleApplication::UniqueFd> m_waiting GUARDED_BY(m_lock);
    // A message is being read or handled, and how many were begun: once one
    // takes a moment, it is the accepting thread's turn.
    bool m_serving GUARDED_BY(m_lock) = false;
    uint64_t m_served GUARDED_BY(m_lock) = 0;
    // Signalled under m_lock when m_run_status changes.
    CondVar m_changed;
    // Opened by start and closed by stop, each under m_lock while no
    // thread runs; in between both threads wait on it and accept from it,
    // which it allows as a non-blocking listener.
    IPCListener m_listener;
    std::thread m_accept_thread;
    std::thread m_serve_thread;
    // Raised by stop to end a read in progress (read by the channel's waits).
    int m_abort = 0;
};
