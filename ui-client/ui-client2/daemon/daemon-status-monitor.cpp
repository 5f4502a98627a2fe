/*
 * Polls in a loop that looks at the shared state before each exchange and again before the pause;
 * the destructor sets that state and then joins, so the thread cannot outlive the members it
 * reads.
 */
#include "ui-client/ui-client2/daemon/internal/daemon-status-monitor.h"

#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/ipc.h"

DaemonStatusMonitor::DaemonStatusMonitor(unsigned long interval_ms) : m_interval_ms(interval_ms)
{
    // A queued signal copies its argument, so the type must be known to Qt.
    qRegisterMetaType<PObject>("PObject");
}

DaemonStatusMonitor::~DaemonStatusMonitor()
{
    stop();
    wait();
}

int DaemonStatusMonitor::getState()
{
    const MutexLock hold(m_state_lock);
    return m_state;
}

void DaemonStatusMonitor::stop()
{
    const MutexLock hold(m_state_lock);
    m_state = STATE_STOP;
}

void DaemonStatusMonitor::resume()
{
    const MutexLock hold(m_state_lock);
    m_state = STATE_RUNNING;
}

void DaemonStatusMonitor::run()
{
    const PObject request = CommandRequest("get_status");
    while (getState() != STATE_STOP) {
        // A fresh reply each round keeps a failed exchange from handing on the previous round's
        // status.
        PObject reply;
        if (IPC::handleCommand(request, reply) < 0)
            emit sigCheckDaemonAlive_StartToDaemonManager();
        emit sigProcessDeamonStatusChange_StartToDaemonManager(reply);
        // A stop that came during the exchange skips the pause, which msleep could not cut short.
        if (getState() == STATE_STOP)
            break;
        QThread::msleep(m_interval_ms);
    }
}
