#pragma once

#include "client/core/registry.h"
#include "client/core/session-queue/session-event-queue.h"
#include "client/event/event.h"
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

private:
    Registry::Entry m_entry;
};
