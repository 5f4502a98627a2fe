/*
 * Turns a session and a path into one event and hands it to the EventManager singleton, through
 * its local or its server entry point. The builders start from the same bare local event; server
 * variants then mark it as a server event and set its ids. PushEvent picks among them for a
 * held-back record, and EntryEventQueue offers part of the set bound to one session.
 */
#include "client/core/event-generator/event-generator.h"

#include "client/eventmgr/event-manager.h"
#include "lib/log/logger.h"

namespace {

constexpr char kComponent[] = "worker_debug";

// The common starting point: type, directory flag, session and path are set, and the other fields
// keep the defaults of Event. Callers add the server mark, ids or scan flags.
Event LocalEvent(const Registry::Entry& reg, Event::Type type, const ustring& path, bool is_dir)
{
    Event event;
    event.m_type = type;
    if (is_dir)
        event.setDir();
    event.m_sess_id = reg.sess_id;
    event.m_path = path;
    return event;
}

} // namespace

Event CreateForceDownloadEvent(Registry::Entry& reg, const ustring& path, bool is_dir)
{
    Event event = LocalEvent(reg, Event::EV_MODIFY, path, is_dir);
    event.setServerEvent();
    // Both ids carry the forced marker in place of real server ids; PushExpandServerDeleteEvent
    // overwrites them afterwards.
    event.m_sync_id = Event::kForcedSyncId;
    event.m_max_id = Event::kForcedSyncId;
    DBFileInfo record;
    // A session without a database and a lookup result other than 1 are treated alike. The event
    // returned is still a server event with the forced ids, and PushDownloadEvent queues it all
    // the same.
    if (!reg.event_db || reg.event_db->getServerEventByPath(path, record) != 1) {
        LOG_WARNING(kComponent, "force download event (%s) missing required info\n", path.c_str());
        return event;
    }
    event.m_data_size = record.fileSize;
    event.m_time = record.fileModTime;
    event.m_data_hash = record.fileCheckSum;
    event.m_mac_attr_hash = record.macHash;
    event.m_exec_bit = record.execBit;
    event.m_privilege = record.privilege;
    return event;
}

// Only queues the removal; nothing on disk or in the database is touched here.
int PushLocalRemoveEvent(Registry::Entry& reg, const ustring& path, bool is_dir)
{
    EventManager::getInstance().PushLocalEvent(LocalEvent(reg, Event::EV_REMOVE, path, is_dir));
    return 1;
}

int PushUploadEvent(Registry::Entry& reg, const ustring& path, bool is_dir)
{
    EventManager::getInstance().PushLocalEvent(LocalEvent(reg, Event::EV_MODIFY, path, is_dir));
    return 1;
}

int PushDownloadEvent(Registry::Entry& reg, const ustring& path, bool is_dir)
{
    EventManager::getInstance().PushServerEvent(CreateForceDownloadEvent(reg, path, is_dir));
    return 1;
}

int PushServerRemoveEvent(Registry::Entry& reg, const ustring& path, bool is_dir, uint64_t sync_id,
                          uint64_t max_id)
{
    Event event = LocalEvent(reg, Event::EV_REMOVE, path, is_dir);
    event.setServerEvent();
    // The ids come from the caller, unlike in a forced download, so the event stands for that
    // particular server change.
    event.m_sync_id = sync_id;
    event.m_max_id = max_id;
    EventManager::getInstance().PushServerEvent(event);
    return 1;
}

int PushRescanningServerRemoveEvent(Registry::Entry& reg, const ustring& path, uint64_t sync_id,
                                    uint64_t max_id)
{
    // The path is always queued as a directory, which is why there is no is_dir parameter.
    Event event = LocalEvent(reg, Event::EV_REMOVE, path, true);
    event.setServerEvent();
    event.setServerSubDirRescanWithStat();
    event.m_sync_id = sync_id;
    event.m_max_id = max_id;
    EventManager::getInstance().PushServerEvent(event);
    return 1;
}

int PushExpandLocalDeleteEvent(Registry::Entry& reg, const ustring& path)
{
    Event event = LocalEvent(reg, Event::EV_CREATE, path, true);
    event.setLocalSubDirRescan();
    EventManager::getInstance().PushLocalEvent(event);
    return 1;
}

int PushExpandServerDeleteEvent(Registry::Entry& reg, const ustring& path, uint64_t sync_id, uint64_t max_id)
{
    Event event = CreateForceDownloadEvent(reg, path, true);
    // Must follow CreateForceDownloadEvent, which has just filled both ids with the forced marker.
    event.m_sync_id = sync_id;
    event.m_max_id = max_id;
    event.setServerSubDirRescan();
    EventManager::getInstance().PushServerEvent(event);
    return 1;
}

int PushEvent(Registry::Entry& reg, const FilteredEvent& record)
{
    if (record.is_server) {
        // The record is converted whole, keeping more than the path and type that the local branch
        // below uses; only the session comes from the registry entry.
        EventManager::getInstance().PushServerEvent(FileEventDB::ToEvent(record, reg.sess_id));
        return 0;
    }
    // Any nonzero file type counts as a directory.
    const bool is_dir = record.file_type != 0;
    // A local record whose path no longer exists brings the server's version back instead of
    // sending a removal to the server.
    return record.is_exist ? PushUploadEvent(reg, record.path, is_dir)
                           : PushDownloadEvent(reg, record.path, is_dir);
}

// The leading :: is needed in these forwards: inside the class the plain name finds the
// two-argument member, which hides the free function, and the call would not compile.
void EntryEventQueue::PushUploadEvent(const ustring& path, bool is_dir)
{
    ::PushUploadEvent(m_entry, path, is_dir);
}

void EntryEventQueue::PushLocalRemoveEvent(const ustring& path, bool is_dir)
{
    ::PushLocalRemoveEvent(m_entry, path, is_dir);
}

void EntryEventQueue::PushDownloadEvent(const ustring& path, bool is_dir)
{
    ::PushDownloadEvent(m_entry, path, is_dir);
}

void EntryEventQueue::PushServerEvent(const Event& event)
{
    // Works on a copy because the argument is const; whatever session id the caller left in it is
    // replaced by the bound one.
    Event own = event;
    own.m_sess_id = m_entry.sess_id;
    EventManager::getInstance().PushServerEvent(own);
}

void EntryEventQueue::IssueRescan(const ustring& path, bool merge)
{
    EventManager::getInstance().IssueRescan(m_entry.sess_id, path, merge);
}

// Answers from the event store at the moment of the call, so a caller should ask just before
// acting on it.
bool EntryEventQueue::HasPendingLocalRemoval(const ustring& path) const
{
    return EventManager::getInstance().HasPendingLocalRemoval(m_entry.sess_id, path);
}
