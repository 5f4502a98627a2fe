#pragma once

#include <QThread>

#include <mutex>

#include "include/mutex.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/daemon/pobject-metatype.h"

// Asks the daemon for its status ("get_status") about once a second on a
// thread of its own and hands each reply on; a failed exchange is reported
// first, and its (possibly empty) reply is still handed on. Both signals
// cross to the daemon manager's thread as queued calls, in the order of the
// polls. stop() takes effect at the next look at the state, after at most
// one exchange and one pause, also when it comes before the thread runs; a
// stopped monitor polls again only after resume() and start().
class DaemonStatusMonitor : public QThread {
    Q_OBJECT
public:
    enum State { STATE_RUNNING = 0, STATE_STOP = 2 };

    // The pause between the end of one poll and the start of the next; tests
    // give a shorter one.
    explicit DaemonStatusMonitor(unsigned long interval_ms = 1000);
    // Stops the polling and waits for the thread.
    ~DaemonStatusMonitor() override;

    int getState();
    void stop();
    void resume();

signals:
    void sigProcessDeamonStatusChange_StartToDaemonManager(PObject status_response);
    void sigCheckDaemonAlive_StartToDaemonManager();

protected:
    void run() override;

private:
    const unsigned long m_interval_ms;
    // A std::mutex inside, which the thread checker sees through.
    Mutex m_state_lock;
    int m_state GUARDED_BY(m_state_lock) = STATE_RUNNING;
};
