#pragma once

#include <cstdint>

#include <QtGlobal>

#include "include/file-action.h"
#include "ustring/ustring.h"

// One file the daemon reported: synced, syncing, failed, read-only or
// refused for lack of permission.
class FileEvent {
public:
    // The daemon's event type (created 1, removed 2, modified 3, renamed 4)
    // and side as the history's action; any other type reads as a removal.
    static DriftvaleClient::FileAction eventTypeToOperation(int event_type, bool is_server);

    void clear() { *this = FileEvent(); }

    // The same task, and the same path and option text unless the right-hand
    // event has no path: an event without a path matches every event of its
    // task. Lists compare a stored event (left) with a probe (right).
    bool operator==(const FileEvent& other) const;

    DriftvaleClient::FileAction m_action = DriftvaleClient::FA_NONE;
    quint64 m_session_id = 0;
    ustring m_path;
    ustring m_opt;
    ustring m_error_reason;
    int32_t m_error_code = 0;
    uint32_t m_report_time = 0;
    bool m_is_dir = false;
};
