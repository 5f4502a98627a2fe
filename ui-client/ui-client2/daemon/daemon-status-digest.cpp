/*
 * Applies one status reply in a fixed order: connections, sessions, then workers. Status strings
 * become model codes, BHManager decides whether a status really changed, and the flags it hands
 * back decide which hooks are called. The status hook can run twice for one reply, once after the
 * two status lists and again after the transfer list has been merged or cleared. Entries that
 * cannot be read are skipped one by one, and a hook may be left unset.
 */
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"

#include <cstdint>
#include <limits>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

// The unsigned integer at key: false when absent or of another kind.
bool ReadUnsigned(const PObject& entry, const char* key, uint64_t& value)
{
    // Checks the kind alone, not sign or size, so a caller that narrows the value has to bound it,
    // as digestSessions does.
    const PObject& field = entry[key];
    if (!field.isInteger())
        return false;
    value = field.asUInt64();
    return true;
}

// The string at key, or "" for any other kind, which no status maps from.
ustring ReadString(const PObject& entry, const char* key)
{
    const PObject& field = entry[key];
    return field.isString() ? field.asString() : ustring();
}

void Call(const std::function<void()>& hook)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (hook)
        hook();
}

} // namespace

int ConnectionStatusStringToCode(const ustring& str_status, ConnectionObj::ConnectionStatus& code)
{
    if (str_status == "connected") {
        code = ConnectionObj::CONN_STAT_CONNECTED;
        return 0;
    }
    if (str_status == "disconnected") {
        // A lost link counts as connecting here; the model decides when it amounts to an I/O error
        // and says so through has_io_error.
        code = ConnectionObj::CONN_STAT_CONNECTING;
        return 0;
    }
    LOG_INFO(kComponent, "ConnectionStatusStringToCode: umapped status string: [%s]", str_status.c_str());
    return -1;
}

int SessionStatusStringToCode(const ustring& str_status, SessionObj::SessionStatus& code)
{
    if (str_status == "uptodate")
        code = SessionObj::SESSION_STAT_UPTODATE;
    else if (str_status == "pause")
        code = SessionObj::SESSION_STAT_PAUSE;
    else if (str_status == "syncing")
        code = SessionObj::SESSION_STAT_SYNCING;
    else {
        LOG_INFO(kComponent, "SessionStatusStringToCode: umapped status string: [%s]", str_status.c_str());
        return -1;
    }
    return 0;
}

DaemonStatusDigest::DaemonStatusDigest(BHManager* model, SystemInfoManager* info, Hooks hooks)
    : m_model(model), m_info(info), m_hooks(std::move(hooks))
{
}

void DaemonStatusDigest::digest(const PObject& status_response)
{
    bool conn_refreshed = false;
    bool conn_last_changed = false;
    if (status_response.hasMember("connection_list"))
        digestConnections(status_response["connection_list"], conn_refreshed, conn_last_changed);
    else
        LOG_DEBUG(kComponent, "no connection list");

    bool sess_refreshed = false;
    bool sess_last_changed = false;
    // Stays 0 when session_list is missing; the stored count is then left alone, not reset.
    unsigned total = 0;
    if (status_response.hasMember("session_list")) {
        digestSessions(status_response["session_list"], sess_refreshed, sess_last_changed, total);
        m_info->setUnfinishedFileCount(total);
    } else {
        LOG_DEBUG(kComponent, "no session list");
    }

    if (conn_refreshed || sess_refreshed) {
        Call(m_hooks.update_system_status);
        if (conn_refreshed)
            Call(m_hooks.refresh_iconoverlay);
    }

    // A reply without worker_list empties the transfer list; one with an empty list goes through
    // merge instead.
    if (status_response.hasMember("worker_list"))
        digestWorkers(status_response["worker_list"]);
    else
        SystemInfoManager::getWorkerInfoList()->clear();

    // Goes by the last entry of each list: if session 1 changed, session 2 did not, no connection
    // changed and no file is unfinished, this call is skipped, and the one above has already
    // covered the change.
    if (total != 0 || conn_last_changed || sess_last_changed)
        Call(m_hooks.update_system_status);
}

void DaemonStatusDigest::digestConnections(const PObject& list, bool& refreshed, bool& last_changed)
{
    for (const PObject& entry : list.asArray()) {
        uint64_t conn_id = 0;
        // An unknown connection is passed over without an error line, as shouldFilterByStatus
        // answers true for it. A skipped entry leaves last_changed as the one before set it,
        // unlike in digestSessions.
        if (!ReadUnsigned(entry, "connection_id", conn_id) || shouldFilterByStatus(conn_id))
            continue;
        bool changed = false;
        // A failure is logged but the entry still counts: with an unmapped string, changed is
        // false and overwrites last_changed.
        if (handleConnectionStringStatusChanged(conn_id, ReadString(entry, "status"), changed) < 0)
            LOG_ERROR(kComponent, "%s: fail to handle connection changed for %llu",
                      "slotProcessDaemonStatusChange_StartFromStatusMonitor", Id(conn_id));
        refreshed = refreshed || changed;
        last_changed = changed;
    }
}

void DaemonStatusDigest::digestSessions(const PObject& list, bool& refreshed, bool& last_changed,
                                        unsigned& total)
{
    for (const PObject& entry : list.asArray()) {
        // Reset before the id is read, so an entry without one also counts as unchanged.
        last_changed = false;
        uint64_t sess_id = 0;
        if (!ReadUnsigned(entry, "session_id", sess_id))
            continue;
        if (handleSessionStringStatusChanged(sess_id, ReadString(entry, "status"), last_changed) < 0) {
            LOG_ERROR(kComponent, "slotHandleDaemonStatusFromStatusMonitor can't finde session %llu",
                      Id(sess_id));
            continue;
        }
        refreshed = refreshed || last_changed;
        uint64_t unfinished = 0;
        // The status taken above is kept even when the count is unusable; the entry then adds
        // nothing to total.
        if (!ReadUnsigned(entry, "unfinished_files", unfinished) ||
            unfinished > std::numeric_limits<uint32_t>::max())
            continue;
        // A count past what the tray can show stops growing there.
        const unsigned cap = std::numeric_limits<unsigned>::max();
        // Compares with the room left, since the plain sum could wrap: with a 32-bit unsigned,
        // total 4294967290 and 10 more, 10 exceeds the 5 left and total becomes 4294967295.
        total = unfinished > cap - total ? cap : total + static_cast<unsigned>(unfinished);
        const uint64_t int_cap = std::numeric_limits<int>::max();
        // The model takes an int, so a count of 3000000000 is stored as 2147483647.
        m_model->setSessionFileCnt(sess_id, static_cast<int>(unfinished < int_cap ? unfinished : int_cap));
    }
}

void DaemonStatusDigest::digestWorkers(const PObject& list)
{
    // Collected first and merged in one call, so the transfer list gets the whole reply at once.
    WorkerInfoManager::FileSet files;
    FileEventQ2* const errors = SystemInfoManager::getErrorFileList();
    for (const PObject& entry : list.asArray()) {
        WorkerInfoManager::process_file_t file;
        uint64_t sess_id = 0;
        if (!ReadUnsigned(entry, "session_id", sess_id))
            continue;
        file.file_name = ReadString(entry, "path");
        if (file.file_name.empty()) {
            LOG_ERROR(kComponent, "empty path for worker status, ignore this");
            continue;
        }
        if (!ReadUnsigned(entry, "progress", file.transfered_total_bytes) ||
            !ReadUnsigned(entry, "total_size", file.total_bytes))
            continue;
        file.sess_id = sess_id;
        file.action = ReadString(entry, "status");
        files.insert(file);
        // A file that is being transferred is taken off the list of failing ones.
        errors->remove(sess_id, file.file_name);
    }
    SystemInfoManager::getWorkerInfoList()->merge(files);
}

// status_changed is not written when the string maps to nothing, so callers start it at false.
int DaemonStatusDigest::handleConnectionStringStatusChanged(quint64 conn_id, const ustring& str_status,
                                                            bool& status_changed)
{
    ConnectionObj::ConnectionStatus code = ConnectionObj::CONN_STAT_UNKNOWN;
    if (ConnectionStatusStringToCode(str_status, code) < 0)
        return -1;
    bool has_io_error = false;
    if (m_model->handleConnectionStatusChanged(conn_id, code, status_changed, has_io_error) < 0) {
        LOG_INFO(kComponent, "check connection status changed failed");
        return -1;
    }
    // Not tied to status_changed, so an I/O error is passed on even when the status is the same as
    // before.
    if (has_io_error && m_hooks.connection_error)
        m_hooks.connection_error(conn_id, ConnectionObj::CONN_ERR_IO);
    return 0;
}

int DaemonStatusDigest::handleSessionStringStatusChanged(quint64 sess_id, const ustring& str_status,
                                                         bool& status_changed)
{
    SessionObj::SessionStatus code = SessionObj::SESSION_STAT_UNKNOWN;
    if (SessionStatusStringToCode(str_status, code) < 0)
        return -1;
    if (m_model->handleSessionStatusChanged(sess_id, code, status_changed) < 0) {
        LOG_INFO(kComponent, "check daemon status changed failed for sess_id %llu", Id(sess_id));
        return -1;
    }
    // A reply that repeats the known status calls no hook.
    if (status_changed && m_hooks.session_status_changed)
        m_hooks.session_status_changed(sess_id);
    return 0;
}

bool DaemonStatusDigest::shouldFilterByStatus(quint64 connection_id)
{
    BHManager::BHStatus status = BHManager::BH_STATUS_UPTODATE;
    bool is_all_sess_error = false;
    // An id the model cannot look up is filtered as well, before status is used.
    if (m_model->getBHStatusByConnId(connection_id, status, is_all_sess_error) < 0)
        return true;
    return BHManager::isConnectionError(status) || status == BHManager::BH_STATUS_PAUSE ||
           status == BHManager::BH_STATUS_NO_SESSION || is_all_sess_error;
}
