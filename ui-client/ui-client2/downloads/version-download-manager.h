#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

#include "include/system-db-data.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/downloads/download-task-data.h"
#include "ui-client/ui-client2/server-calls/protocol-task.h"

// Version downloads (ten at a time) and share links (one at a time), each a
// server request on a connection of its own, outside the sync daemon. The
// manager and its tasks live on the handler thread; every slot runs there,
// reached by queued calls. The history is kept for this run only.
class VersionDownloadManager : public QObject {
    Q_OBJECT

public:
    static constexpr int kDownloadTasks = 10;
    static constexpr int kRefreshPeriodMs = 2000;

    // The process's manager, made on the first call.
    static VersionDownloadManager* getInstance();

    // A manager of its own (tests); the process uses getInstance.
    VersionDownloadManager();
    ~VersionDownloadManager() override;

    void startThread();
    void joinThread();

public slots:
    void slotHandleCommand(PObject command);
    void slotHandleVersionList(PObject command);
    void slotHandleShareLink(QString path);
    void slotHandleVersionBrowse(QString path);
    void slotHandlVersionDownload(VersionData version_data, PathInfo path_info, QString location);
    void slotAbortDownload_StartFromControlCenter(int task_id);
    void slotDeleteDownloadHistory_StartFromControlCenter(int task_id);
    void slotUpdateDownloadProgress_StartFromControlCenter();
    void slotUpdateProgress();
    void slotUpdateProgress(int task_id);
    void slotAbortAll();
    // The share link for a file already looked up (the path finding skipped).
    void doShareLink(PathInfo path_info);
    // False from a share link's request until its runner is gone: a request
    // meanwhile is dropped. On the manager's thread.
    bool isShareLinkIdle() const;
    // Download tasks free for a request now: a task comes back once its
    // runner is gone, a moment after its download ended. On the manager's
    // thread.
    int freeDownloadTasks() const;

signals:
    void sigRefreshDownloadTable(QList<DownloadTaskData> history);
    void sigLaunchVersionBrowse(PathInfo download_info);
    void sigAllDownloadTaskBusy();
    void sigShareLinkDone(QString base_name, QString share_link);
    void sigShareLinkFail(QString base_name);
    void sigShareLinkNoHost(QString base_name);
    void sigShareLinkNotSupport(QString base_name);

private:
    // The enabled task's record of a local path, its relative path with "/".
    static bool FindPath(const QString& path, PathInfo& info);

    // Sends a copy of the history that shares no storage with it: the
    // receivers read theirs on other threads while this one goes on
    // writing its own.
    void sendHistory();

    std::unique_ptr<QThread> m_handler_thread;
    // Taken by the handler thread as it ends and by the joiner after the
    // join, which Qt orders through locks the thread checker does not see.
    std::mutex m_join_mutex;
    std::vector<DownloadTaskData> m_history;
    QMap<int, ProtocolTask*> m_downloading_task_list;
    QQueue<ProtocolTask*> m_task_pool;
    // Aborted tasks whose runner has not ended yet: in neither the map nor the pool.
    QList<ProtocolTask*> m_aborted_tasks;
    ProtocolTask* m_share_task;
    int m_task_id = 1;
    QTimer* m_timer;
};
