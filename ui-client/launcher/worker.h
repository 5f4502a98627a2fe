#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "ui-client/ui-client2/daemon/handler-thread.h"

class Service;

// Runs the package service in the handler thread, into which it moves
// itself: the versions, the upgrade when one is needed, the aged folder and
// the start script, then sigServiceDone. It touches no widget; the dialog
// follows its queued signals.
class Worker : public QObject {
    Q_OBJECT

public:
    Worker();
    ~Worker() override;

    void StartThread();
    void QuitThread();
    void JoinThread();

signals:
    void sigServiceDone();
    void sigShowMsg();
    void sigUpdateProgress(int total, int steps);
    void sigSetLabelText(QString text);

public slots:
    void HandleServicce();

private:
    std::unique_ptr<HandlerThread> m_handler_thread;
    std::unique_ptr<Service> m_service;
};
