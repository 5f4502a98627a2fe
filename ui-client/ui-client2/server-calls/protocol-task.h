#pragma once

#include <QObject>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "ui-client/ui-client2/server-calls/protocol-runner.h"

// Runs one runner at a time on a thread of its own and reports its progress
// every 2 s and once when it ends. The task lives on its owner's thread;
// the runner's end reaches it there, and only then is the thread joined and
// the runner deleted (isIdle turns true).
class ProtocolTask : public QObject {
    Q_OBJECT

public:
    explicit ProtocolTask(QObject* parent = nullptr);
    ~ProtocolTask() override;

    // Takes the runner; it runs on the task's thread once start is called.
    void setRunner(std::unique_ptr<ProtocolRunner> runner);
    void start();
    // Raises the runner's abort flag at once, in the caller's thread.
    void abort();

    void setTaskId(int id) { m_task_id = id; }
    bool isRunning() const { return m_running; }
    bool isFail() const { return m_fail; }
    bool isAborted() const { return m_aborted; }
    // No runner is set or running: the task may be handed out.
    bool isIdle() const { return !m_runner; }
    uint64_t getProgress() const { return m_progress; }
    uint64_t getTotal() const { return m_total; }

signals:
    void sigStartTask_StartToProtocolRunner();
    void sigAbortTask_StartToProtocolRunner();
    void sigUpdateProgress_StartToDownloadManager(int task_id);

private slots:
    void slotUpdateProgress_StartFromRunner(quint64 progress, quint64 total);
    void slotTaskDone_StartFromProtocolRunner(int return_code);

private:
    bool m_running = false;
    bool m_fail = false;
    bool m_aborted = false;
    int m_task_id = 0;
    uint64_t m_progress = 0;
    uint64_t m_total = 0;
    QTimer* m_timer;
    std::unique_ptr<QThread> m_run_thread;
    std::unique_ptr<ProtocolRunner> m_runner;
};
