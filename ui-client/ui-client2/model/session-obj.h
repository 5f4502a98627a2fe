#pragma once

#include <cstdint>

#include <QtGlobal>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/model/pause-cache.h"

// One sync task of the server model: its stored record and the run-time
// status, error and count of files still to sync. No lock of its own: the
// model's session lock guards every SessionObj.
class SessionObj {
public:
    // The values are stored in "sys.sqlite", where the file-manager
    // extension reads them: fixed.
    enum SessionStatus {
        SESSION_STAT_STOP = 0,
        SESSION_STAT_UPTODATE = 1,
        SESSION_STAT_SYNCING = 2,
        SESSION_STAT_PAUSE = 3,
        SESSION_STAT_UNKNOWN = 4
    };
    enum SessionError {
        SESSION_ERR_OK = 0,
        SESSION_ERR_VIEW = -1,
        SESSION_ERR_PERMISSION = -2,
        SESSION_ERR_QUOTA = -3,
        SESSION_ERR_DISKFULL = -4,
        SESSION_ERR_LOCAL_DISKFULL = -5,
        SESSION_ERR_SYNCFOLDER_MISS = -6,
        SESSION_ERR_READ_ONLY = -7,
        SESSION_ERR_UNKNOWN = -8,
        SESSION_ERR_NOT_MOUNTED = -9,
        SESSION_ERR_WATCH_VOL_UMOUNT = -10,
        SESSION_ERR_INITIAL = -11
    };

    // Stopped, no error, nothing to sync.
    explicit SessionObj(const SessionInfo& info);

    void getSessionEntryInfo(SessionInfo& entry) const;
    quint64 getSessionId() const;
    quint64 getBelongConnId() const;
    SessionStatus getSessionStatus() const;
    SessionError getSessionError() const;

private:
    friend class BHManager;

    SessionInfo m_session_info;
    SessionStatus m_status = SESSION_STAT_STOP;
    SessionError m_error = SESSION_ERR_OK;
    uint32_t m_sync_count = 0;
    // The task's pause wish as the model last copied it from the pause
    // cache (see BHManager): a plain read in the status walks.
    PauseCache::State m_pause_wish = PauseCache::PC_NORMAL;
};
