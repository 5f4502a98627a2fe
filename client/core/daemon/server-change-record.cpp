/*
 * Turns one change reported by the server into an event and decides whether it needs any work.
 * PushEvent checks the path, compares the change with the session's database record and the disk,
 * and then either queues the event or returns a code that says why it was dropped.
 */
#include "client/core/daemon/internal/server-change-record.h"

#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/privilege-reader/privilege-reader.h"
#include "client/core/syncable-path/syncable-path.h"
#include "client/eventdb/db-file-info.h"
#include "client/eventmgr/event-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

constexpr char kWorkerLog[] = "worker_debug";

Event ToEvent(const Registry::Entry& entry, const PObject& record)
{
    Event event;
    event.m_mode = record["is_dir"].asBool() ? (Event::F_DIR | Event::F_SERVER) : Event::F_SERVER;
    event.m_type = record["is_removed"].asBool() ? Event::EV_REMOVE : Event::EV_CREATE;
    event.m_path = record["path"].asString();
    event.m_sync_id = record["sync_id"].asUInt64();
    event.m_max_id = record["max_id"].asUInt64();
    event.m_sess_id = entry.sess_id;
    // The file, time, attribute and exec parts are optional; without them the event keeps its
    // defaults.
    if (record.hasMember("file")) {
        event.m_data_hash = record["file"]["hash"].asString();
        event.m_data_size = record["file"]["size"].asUInt64();
    }
    if (record.hasMember("mtime"))
        event.m_time = record["mtime"]["mtime"].asUInt32();
    if (record.hasMember("mac_attribute")) {
        event.m_mac_attr_hash = record["mac_attribute"]["hash"].asString();
        event.m_mac_attr_size = record["mac_attribute"]["size"].asUInt64();
    }
    if (record.hasMember("exec_bit"))
        event.m_exec_bit = record["exec_bit"]["exec_bit"].asUInt32();
    event.m_privilege = PrivilegeReader::Read(record);
    return event;
}

int Queue(const Event& event)
{
    EventManager::getInstance().PushServerEvent(event);
    return RECORD_QUEUED;
}

} // namespace

int PushEvent(Registry::Entry& entry, const PObject& record)
{
    const Event event = ToEvent(entry, record);
    // Checked before the path is joined to the local folder below or handed to the queue.
    if (!IsSyncablePath(event.m_path)) {
        LOG_WARNING(kWorkerLog, "Server change of session %llu refused, its path [%s] leaves the sync folder",
                    Id(entry.sess_id), event.m_path.c_str());
        return RECORD_REFUSED;
    }
    DBFileInfo row;
    // 1 means a record was found and 0 that there is none. A missing database counts as -1, so
    // nothing is taken for an echo and the event is queued.
    const int found = entry.event_db ? entry.event_db->getEventInfo(event.m_path, row) : -1;
    if (found == 1) {
        // With 40 in the record, a change numbered 41 is queued, while 40 or lower may be an echo
        // and has to be checked against the disk.
        if (event.m_sync_id > row.syncID)
            return Queue(event);
        const ustring local = event.m_path == "/" ? entry.local_path : entry.local_path + event.m_path;
        FILE_INFO info;
        // An old change is dropped only while the item is still there; if it is gone or can't be
        // examined, the event is queued.
        if (FSStat(local, info) == 0 && info.isExist) {
            LOG_INFO(kWorkerLog,
                     "File [%s] is already up-to-date (server echo, event sync id: %llu, db sync id: %llu).",
                     event.m_path.c_str(), Id(event.m_sync_id), Id(row.syncID));
            return RECORD_ECHO;
        }
        return Queue(event);
    }
    // Nothing was ever recorded under this path, so there is nothing to remove.
    if (found == 0 && event.m_type == Event::EV_REMOVE) {
        LOG_INFO(kWorkerLog, "Server delete event [%s] and cannot find db record (server echo).",
                 event.m_path.c_str());
        return RECORD_UNKNOWN_DELETE;
    }
    return Queue(event);
}
