#pragma once

#include <functional>

#include "client/eventpool/event-list2.h"
#include "ustring/ustring.h"

// The status reports of the event pools as the daemon makes them: a dropped
// path's row leaves the file status database, then the file manager is told
// that the path is up to date. Called with a pool tree's mutex held, so
// neither step calls into the event manager or its pools.
class FileStatusSink : public EventPoolStatusSink {
public:
    // Sends the "uptodate" emblem message of an absolute path in a sync
    // folder; called with the pool's lock held, so it must not wait on the
    // file manager. The daemon passes UptodateEvent2Module
    // (client/emblem/emblem-messages.h), which only queues the message.
    using UptodateSender = std::function<void(const ustring& absPath, const ustring& syncFolder)>;

    // Without a sender only the database is kept up to date.
    explicit FileStatusSink(UptodateSender sender = nullptr);

    int RemoveFileStatus(const ustring& absPath) override;
    void ReportUptodate(const ustring& absPath, const ustring& syncFolder) override;

private:
    const UptodateSender m_sender;
};
