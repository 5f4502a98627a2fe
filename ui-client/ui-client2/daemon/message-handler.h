#pragma once

#include <QObject>
#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "include/mutex.h"
#include "lib/ipc/ipc-listener.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/daemon/pobject-metatype.h"

// The desktop client's notice server: one TCP listener on 127.0.0.1, at the
// first free port from the given one upward. The daemon announces its
// command port and sends its notices here, and order-handler its
// context-menu requests: one PObject per connection. Only
// "filter_folders" and "resume_folders" are answered.
//
// An accepting thread takes and checks each connection as it comes (a TCP
// peer's user is known only while its socket is open) and hands it to a
// reader thread (made as needed, kept to the stop), each connection with
// its own deadline and a bounded size, so a silent or flooding peer holds
// up no other. A serving thread handles the messages one at a time in the
// order their connections came; one still being read holds those after it
// only briefly, since a sender's earlier message is wholly there before
// its next connection opens. Peers of another user are never served
// (IPCListener). The signals are emitted on the serving thread; receivers
// on other threads get queued calls.
class MessageHandler : public QObject {
    Q_OBJECT

public:
    enum SrvStatus { RUNNING = 0, STOP = 1 };

    // How long one sender may take to deliver its message, in seconds.
    static constexpr unsigned kMessageDeadline = 3;
    // What one message may build (PStream::SetRecvLimits).
    static constexpr size_t kMaxMessageValues = 4096;
    static constexpr size_t kMaxMessageBytes = size_t(1) << 20;
    // Connections read at once, each by a reader thread of its own (made
    // as needed, kept until the stop); beyond this the accepting thread
    // leaves the rest in the listener's queue until one is done.
    static constexpr size_t kMaxInFlight = 32;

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
    struct Pending;
    void acceptExec();
    void serveExec();
    void readExec();
    // The next message to handle, oldest connection first; none while the
    // oldest still being read may yet come before the others.
    std::unique_ptr<Pending> takeNext() REQUIRES(m_lock);
    void handleMessage(Pending& pending);
    // What the message asks; the reply, when it gets one, in reply.
    bool dispatch(const PObject& message, PObject& reply);
    void handleDaemonPort(const PObject& port);
    void handleFilter(const PObject& message, PObject& reply);

    // Taken by start and stop for their changes (stop joins the threads
    // without it); the threads take it only to read the state and the
    // connections, never while they wait on a socket or handle.
    Mutex m_lock;
    SrvStatus m_run_status GUARDED_BY(m_lock) = STOP;
    bool m_port_awaited GUARDED_BY(m_lock) = false;
    int m_port GUARDED_BY(m_lock);
    // The connections being read or waiting to be handled, in the order
    // they came.
    std::deque<std::unique_ptr<Pending>> m_pending GUARDED_BY(m_lock);
    // Those of them no reader has taken yet, and the readers waiting for
    // one: a connection never waits for a reader busy with another.
    std::deque<Pending*> m_unread GUARDED_BY(m_lock);
    size_t m_idle_readers GUARDED_BY(m_lock) = 0;
    // Signalled under m_lock when a connection joins m_unread or the state
    // changes.
    CondVar m_unread_changed;
    // Signalled under m_lock when m_run_status changes, a read ends or a
    // connection leaves m_pending.
    CondVar m_changed;
    // Opened by start and closed by stop, each under m_lock while no
    // thread runs; in between the accepting thread waits on it.
    IPCListener m_listener;
    std::thread m_accept_thread;
    std::thread m_serve_thread;
    // The accepting thread's to add to while it runs, stop's to join after.
    std::vector<std::thread> m_readers;
    // Raised by stop to end a read in progress (read by the channel's waits).
    int m_abort = 0;
};
