#pragma once

#include <QThread>

// A thread that runs an event loop until quit, for an object moved into it
// whose slots may block: the daemon manager's, the launcher's worker.
class HandlerThread : public QThread {
    Q_OBJECT

protected:
    void run() override { exec(); }
};
