#pragma once

#include <cstdint>

#include "client/core/daemon-services/registry.h"
#include "client/core/session-queue/session-event-queue.h"
#include "client/event/event.h"
#include "client/eventdb/filtered-event.h"
#include "ustring/ustring.h"

// Follow-up work of one session, each a single event queued in the event
// store; paths are session-relative. Safe on any thread: they share nothing
// and rely on the event store's locking.

// A forced download of what the event database records of the server's
// version; built, not queued. Without a record only type, flags, session,
// path and ids are set (WARNING).
Event CreateForceDownloadEvent(Registry::Entry& reg, const ustring& path, bool is_dir);
// A local removal (EV_REMOVE), so that it reaches the server; 1.
int PushLocalRemoveEvent(Registry::Entry& reg, const ustring& path, bool is_dir);
// A local change (EV_MODIFY), so that a worker uploads the path; 1.
int PushUploadEvent(Registry::Entry& reg, const ustring& path, bool is_dir);
// The forced download as a server event; 1.
int PushDownloadEvent(Registry::Entry& reg, const ustring& path, bool is_dir);
// A server removal with the server's ids, so that a worker removes the local
// copy; 1.
int PushServerRemoveEvent(Registry::Entry& reg, const ustring& path, bool is_dir, uint64_t sync_id,
                          uint64_t max_id);
// A server removal of a folder that holds work newer than the removal: the
// scan of what the server deleted below it, then an upload of the folder,
// which stays (EV_REMOVE with F_SERVER_SUBDIR_RESCAN_STAT); 1.
int PushRescanningServerRemoveEvent(Registry::Entry& reg, const ustring& path, uint64_t sync_id,
                                    uint64_t max_id);
// A scan of a local folder for what was deleted below it (EV_CREATE with
// F_DIR and F_LOCAL_SUBDIR_RESCAN); 1.
int PushExpandLocalDeleteEvent(Registry::Entry& reg, const ustring& path);
// The forced download of a folder with the given ids and
// F_SERVER_SUBDIR_RESCAN, a scan of what the server deleted below it; 1.
int PushExpandServerDeleteEvent(Registry::Entry& reg, const ustring& path, uint64_t sync_id, uint64_t max_id);
// A held-back record of the session's filtered tables queued again: a server
// record as the event it stands for (0); a local one as an upload when it
// exists, else as a forced download (1).
int PushEvent(Registry::Entry& reg, const FilteredEvent& record);

// The generators bound to a copy of one session's registry entry, for the
// rule changes and rescans that queue through SessionEventQueue.
class EntryEventQueue : public SessionEventQueue {
public:
    explicit EntryEventQueue(const Registry::Entry& entry) : m_entry(entry) {}

    void PushUploadEvent(const ustring& path, bool is_dir) override;
    void PushLocalRemoveEvent(const ustring& path, bool is_dir) override;
    void PushDownloadEvent(const ustring& path, bool is_dir) override;
    void PushServerEvent(const Event& event) override;
    void IssueRescan(const ustring& path, bool merge) override;
    bool HasPendingLocalRemoval(const ustring& path) const override;

private:
    Registry::Entry m_entry;
};
