#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "include/file-action.h"
#include "include/mutex.h"
#include "lib/history-db/history-db.h"
#include "ui-client/ui-client2/model/file-event.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/tray/sys-tray.h"
#include "ustring/ustring.h"

class QThread;
class TrayState;

// Turns the client's live state into what the tray shows, one pass per
// request, on a thread of its own: it drains the notices' file lists,
// writes each recent file to the sync history, has the emblems of the
// files it sees refreshed, maps the overall status to a tray state, lists
// the files in transfer and sums the recent files up in one balloon at
// most every 15 s. It touches no widget: every result is a queued signal
// to the tray state on the main thread.
class TrayUpdator : public QObject {
    Q_OBJECT

public:
    // Hands one file and its task's sync folder to the emblem updater.
    using EmblemPush = std::function<void(const QString& file, const QString& sync_folder)>;
    // Monotonic time for the balloon window; steady_clock unless a test
    // gives its own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A task's sync folder as a pass uses it.
    struct TaskFolder;

    TrayUpdator(TrayState& state, EmblemPush emblems, Clock clock = {});
    ~TrayUpdator() override;
    TrayUpdator(const TrayUpdator&) = delete;
    TrayUpdator& operator=(const TrayUpdator&) = delete;

    // Main thread only. Start runs the thread (0, also when it runs) and
    // makes the next pass apply whatever status it finds; Stop drops the
    // queued passes, lets a running one end and joins the thread.
    int Start();
    void Stop();
    void Cleanup();
    void resetLastStat();

public slots:
    // One pass, in the updater's thread.
    void updateAllStatus();

signals:
    void sigReadyToSetTray_StartToClientManager(int tray_mode, int tray_icon, QString statement,
                                                QString title, bool show_msg);
    void sigReadyToSetTrayError_StartToClientManager(QString statement, QString title,
                                                     bool should_show_edit_connection, bool showMsg);
    void sigReadyToSetTrayPause_StartToClientManager(QString statement, QString title, bool showMsg);
    void sigReadyToSetTraySyncing_StartToClientManager(QString statement, QString title, int event,
                                                       bool showMsg);
    void sigReadyToSetTrayLockedFile_StartToClientManager(QString statement, QString title, bool showMsg);
    void sigReadyToSetTrayUpToDate_StartToClientManager(QString statement, QString title, bool showMsg);
    void sigReadyToSetTrayWarning_StartToClientManager(QString statement, QString title, bool showMsg);
    void sigReadyToSetTrayConnecting_StartToClientManager(QString statement, QString title, bool showMsg);
    void addTrayRecentFile_StartToClientManager(ustring short_path, QString full_path,
                                                DriftvaleClient::FileAction action, QDateTime update_time);
    void sigUpdateFileProcess_StartToClientManager(QList<TrayMenu::process_file_t> list);
    void sigReadyshowMessage_StartToClientManager(QString title, QString message,
                                                  int millisecondsTimeoutHint);
    void sigUpdateTrayIcon_StartToTray(bool use_bw);

private:
    // A recent file waiting for the balloon: its name, and false for a removal.
    struct FileEventItem {
        QString path;
        bool add = true;
    };
    SystemInfoManager::SystemStatus updateStatus() REQUIRES(m_mutex);
    void runHandler(SystemInfoManager::SystemStatus status) REQUIRES(m_mutex);
    void handleSyncingEvent();
    // A file of the pass for the popup's recent list: its history row and
    // the path the list knows it by.
    struct RecentFile {
        size_t row;
        QString path;
    };
    void updateRecentlyFileEvent() REQUIRES(m_mutex);
    // Appends the file's history row to rows, which the pass writes at once,
    // and, unless it is a folder, the file to recent.
    void handleRecentlyFile(const TaskFolder& task, const FileEvent& event,
                            std::vector<HistoryDB::Entry>& rows, std::vector<RecentFile>& recent)
        REQUIRES(m_mutex);
    // Sends the popup the recent files that decide what its list shows.
    void sendRecentFiles(const std::vector<HistoryDB::Entry>& rows, const std::vector<RecentFile>& recent);
    // Drains the read-only, no-permission or syncing list into emblem refreshes.
    void refreshEmblems(FileEventQ2& list);
    void updateWorkerInfo();
    void RptFiles2TrayBouble() REQUIRES(m_mutex);

    TrayState& m_state;
    EmblemPush m_emblems;
    Clock m_clock;
    Mutex m_mutex;
    // The recent files, folders included, not yet summed up in a balloon:
    // how many and the first, all a balloon tells of them, so that a flood
    // of files between two balloons holds no list of them.
    struct PendingFiles {
        int count = 0;
        FileEventItem first;
    };
    PendingFiles cachedRecentFiles GUARDED_BY(m_mutex);
    std::chrono::steady_clock::time_point lastRptFilesTime GUARDED_BY(m_mutex);
    SystemInfoManager::SystemStatus last_stat GUARDED_BY(m_mutex) = SystemInfoManager::SYS_UNKNOWN;
    bool use_balck_white_icon GUARDED_BY(m_mutex) = false;
    int syncing_cnt_query_timer GUARDED_BY(m_mutex) = 0;
    std::unique_ptr<QThread> m_thread;
};
