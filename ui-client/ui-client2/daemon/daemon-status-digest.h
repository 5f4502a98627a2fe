#pragma once

#include <functional>

#include <QtGlobal>

#include "protocol/pobject.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/session-obj.h"
#include "ustring/ustring.h"

class BHManager;
class SystemInfoManager;

// The daemon's status strings as the model's codes: 0, or -1 (and an INFO
// line) for a string no code stands for, which leaves code untouched.
int ConnectionStatusStringToCode(const ustring& str_status, ConnectionObj::ConnectionStatus& code);
int SessionStatusStringToCode(const ustring& str_status, SessionObj::SessionStatus& code);

// Folds one "get_status" reply of the daemon into the model, the unfinished
// file count and the transfer list, on the daemon manager's thread. The
// reply comes from another process: an entry of the wrong kind, with an
// identifier that is no unsigned integer, a status that is no string or an
// id the model does not hold is skipped, and the others are still taken.
// A connection the client has paused, disabled or found in error keeps the
// state the client gave it.
class DaemonStatusDigest {
public:
    // What the digest asks of the daemon manager.
    struct Hooks {
        std::function<void()> update_system_status;
        std::function<void()> refresh_iconoverlay;
        // A connection reported lost for more than 30 s.
        std::function<void(quint64, ConnectionObj::ConnectionError)> connection_error;
        // A session whose status changed, for the control centre.
        std::function<void(quint64)> session_status_changed;
    };

    DaemonStatusDigest(BHManager* model, SystemInfoManager* info, Hooks hooks);

    void digest(const PObject& status_response);

    // 0, or -1 for an unmapped string or an unknown id.
    int handleConnectionStringStatusChanged(quint64 conn_id, const ustring& str_status, bool& status_changed);
    int handleSessionStringStatusChanged(quint64 sess_id, const ustring& str_status, bool& status_changed);

private:
    // The connection's reported status is to be ignored.
    bool shouldFilterByStatus(quint64 connection_id);
    // The two lists; each tells whether anything changed, and whether the
    // last entry examined did.
    void digestConnections(const PObject& list, bool& refreshed, bool& last_changed);
    void digestSessions(const PObject& list, bool& refreshed, bool& last_changed, unsigned& total);
    void digestWorkers(const PObject& list);

    BHManager* const m_model;
    SystemInfoManager* const m_info;
    const Hooks m_hooks;
};
