#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

// A file whose sync state changed, with the root folder of its sync task.
struct PathItem {
    QString file_path;
    QString sync_folder;
};

// Collects the files the tray reports and, at each timer tick on a thread
// of its own, logs every folder whose emblem depends on them once: the
// files' parents up to their sync task's root. It sends nothing; the
// emblems are refreshed by the shell's requests and the daemon.
class CIconUpdater : public QObject {
    Q_OBJECT
public:
    CIconUpdater();
    ~CIconUpdater() override;
    CIconUpdater(const CIconUpdater&) = delete;
    CIconUpdater& operator=(const CIconUpdater&) = delete;

    void startThread();
    // Quits the thread's loop, stops a tick between paths and waits.
    void stopThread();
    // From any thread; an empty argument queues nothing.
    void pushPath(QString file_path, QString sync_folder);
    // The parents of item's file, nearest first, down to the first one no
    // longer than the sync folder (that folder itself for a file inside it).
    static QStringList genPropagatePath(PathItem item);

public slots:
    // Public so that the client manager's timer, on another thread, reaches it.
    void slotUpdateAllPath_StartFromTimer();

private:
    QList<PathItem> m_lstUpdatePath; // under m_list_mutex, oldest first
    // A standard mutex, which the thread checker sees, unlike QMutex.
    std::mutex m_list_mutex;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_abort{false};
};
