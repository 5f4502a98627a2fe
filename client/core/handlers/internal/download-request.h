#pragma once

#include <cstdint>

#include "client/core/daemon-services/registry.h"
#include "client/event/event.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"

class EventContext;
class EventHandler;

// Works out how much of a server version the client already has before it
// asks the server for it: a reply of its own (the prepared reply) from the
// server event, the item on disk, and content of the same digest found in
// the session's recycle bin or another synchronised file. Only the records
// still missing go into the request.
class DownloadRequest {
public:
    // with_privileges: the prepared reply carries the owner, ACL and share
    // records of the event (servers above build 3111).
    DownloadRequest(EventHandler& handler, bool with_privileges);

    // Files up to this size come in one "download": a resume token would
    // cost a round trip more than the whole transfer, and a cut transfer is
    // as quickly started again. Larger ones are resumable.
    static constexpr uint64_t kSimpleDownloadLimit = 0x80000;

    // Fills prepared from the event and the local item.
    void PrepareDownloadResponseFromEvent(const File& local, PObject& prepared);
    // A file without a "file" record yet gets one from local content of
    // the same digest, when there is any.
    void PrepareDownloadResponseFromLocal(const File& local, PObject& prepared);
    // 0 (done, or nothing found) or -1.
    int PrepareFilePartFromLocal(PObject& prepared);

    bool CanMergeFilePart(const File& local, const Event& event);
    static bool CanMergeMtime(const File& local, const Event& event, const Registry::Entry& entry);
    static bool CanMergeExecBit(const File& local, const Event& event);

    // The number of records added to missing.
    static int GetUnsatisfiedAttributes(const PObject& prepared, PObject& missing);
    // Adds the request keys to request, which already holds the missing
    // records: "resume_download" when resumable, else "download".
    void PrepareDownloadRequest(bool resumable, PObject& request);

private:
    EventHandler& handler;
    EventContext& context;
    const bool with_privileges;
};
