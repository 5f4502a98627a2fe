#pragma once

#include "include/mutex.h"
#include "ui-client/ui-client2/model/file-event-queue.h"
#include "ui-client/ui-client2/model/worker-info-manager.h"

// The client's status as the tray shows it: the overall status the model
// last worked out, the count of files still to sync, whether a new-share
// notice is pending, and the process-wide file lists and transfer list.
// Each value has a mutex of its own; none is held with another.
class SystemInfoManager {
public:
    enum SystemStatus {
        SYS_INIT = 0,
        SYS_PAUSE = 1,
        SYS_STOP = 2,
        SYS_UPTODATE = 3,
        SYS_SYNCING = 4,
        SYS_DISABLE = 5,
        SYS_ERR_IO = -1,
        SYS_ERR_AUTH = -2,
        SYS_ERR_VERSION = -3,
        SYS_ERR_BHOSDISABLE = -4,
        SYS_ERR_QUOTA = -5,
        SYS_ERR_DISKFULL = -6,
        SYS_ERR_ABNORMAL = -7,
        SYS_ERR_VERSION_OLD_SERVER = -8,
        SYS_ERR_VERSION_OLD_CLIENT = -9,
        SYS_ERR_BHID_CHANGED = -10,
        SYS_ERR_ABNORMAL_PAUSE = -11,
        SYS_ERR_LOCAL_DISKFULL = -12,
        SYS_ERR_SSL_VERIFY_FAIL = -13,
        SYS_ERR_SSL_CHANGE = -14,
        SYS_ERR_PERMISSION_ERR = -15,
        SYS_ERR_SHARE_NOT_MOUNT = -16,
        SYS_ERR_LOCAL_SYNC_FOLDER_MISS = -17,
        SYS_ERR_LOCAL_SYNC_INITIAL = -18,
        SYS_ERR_WATCH_VOL_UNMOUNT = -19,
        SYS_UNKNOWN = -20
    };

    // The recent files the tray lists: the tray starts from as many of the
    // history.
    static constexpr int kRecentFiles = 20;
    // The recent file list holds what arrived since the tray updater's last
    // pass, which writes every event to the history: the bound only keeps a
    // flood of notices while no pass runs from growing the list for ever, and
    // is far above what arrives between two passes, so no burst loses a row
    // of the sync log.
    static constexpr int kRecentBacklog = 100000;

    static SystemInfoManager* getInstance();

    void setSysStatus(SystemStatus status);
    SystemStatus getSysStatus() const;
    void resetSysStatus();

    void setUnfinishedFileCount(unsigned count);
    unsigned getUnfinishedFileCount() const;

    void setNewShareNotify(bool new_share);
    void resetNewShareNotify();
    bool getNewShareNotify() const;

    static FileEventQ2* getReadOnlyFileList();
    static FileEventQ2* getNoPermFileList();
    static FileEventQ2* getSyncingFileList();
    static FileEventQ2* getRecentFileList();
    static FileEventQ2* getErrorFileList();
    static WorkerInfoManager* getWorkerInfoList();

private:
    mutable Mutex m_state_mutex;
    mutable Mutex m_count_mutex;
    mutable Mutex m_new_share_mutex;
    SystemStatus m_sys_status GUARDED_BY(m_state_mutex) = SYS_INIT;
    unsigned m_undone_file_count GUARDED_BY(m_count_mutex) = 0;
    bool m_show_share_notify GUARDED_BY(m_new_share_mutex) = false;
};
