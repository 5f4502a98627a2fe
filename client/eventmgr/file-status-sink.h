#pragma once

#include <functional>

#include "client/eventmgr/event-status-sink.h"
#include "ustring/ustring.h"

// The status reports of the event manager and its pools as the daemon makes
// them: a path taken in gets its FSTAT_SYNCING row in the file status
// database and a "syncing" emblem message; a dropped path's row leaves the
// database, then the file manager is told that the path is up to date.
// Called with the manager's lock or a pool tree's mutex held, so no step
// calls into the event manager or its pools.
class FileStatusSink : public EventStatusSink {
public:
    // Sends an emblem message of an absolute path in a sync folder; the
    // daemon passes UptodateEvent2Module and SyncingEvent2Module
    // (client/emblem/emblem-messages.h),
    // which only queue the message: called under the engine's locks, it must
    // never wait on the file manager.
    using EmblemSender = std::function<void(const ustring& absPath, const ustring& syncFolder)>;

    // Without senders only the database is kept up to date.
    explicit FileStatusSink(EmblemSender uptodate = nullptr, EmblemSender syncing = nullptr);

    int RemoveFileStatus(const ustring& absPath) override;
    void ReportUptodate(const ustring& absPath, const ustring& syncFolder) override;
    int SetSyncing(const ustring& absPath, bool isDir) override;
    void ReportSyncing(const ustring& absPath, const ustring& syncFolder) override;

private:
    const EmblemSender m_uptodate;
    const EmblemSender m_syncing;
};
