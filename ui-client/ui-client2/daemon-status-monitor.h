#pragma once

#include <QObject>
#include <QThread>

#include "protocol/pobject.h"

// The thread that asks the daemon for its status once a second while the
// daemon manager has a daemon.
class DaemonStatusMonitor : public QThread {
    Q_OBJECT

public:
    DaemonStatusMonitor() = default;
    ~DaemonStatusMonitor() override;

    // Ends the polling; the thread ends after at most one exchange.
    void stop();

signals:
    void sigProcessDeamonStatusChange_StartToDaemonManager(PObject status);
    void sigCheckDaemonAlive_StartToDaemonManager();

protected:
    void run() override;
};
