#pragma once

#include <cstdint>

#include "client/eventdb/db-file-info.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;
class EventHandler;

// What an upload leaves behind: on acceptance the path's new stored state,
// the base of its next upload and of judging server changes; on a refusal
// what the server's error code asks for (wait, forget the stored state,
// move the local item aside, record it as filtered, or fail).
class UploadCommit {
public:
    explicit UploadCommit(EventHandler& handler);

    // The record an accepted upload leaves: the stored state with the
    // server's ids and attributes, the values the request sent, and as
    // local time local_mtime, the time of the stat the request describes.
    // path is the event's relative path, signature the new signature file
    // (empty keeps the stored one).
    static DBFileInfo BuildRecord(const PObject& request, const PObject& reply, const DBFileInfo& stored,
                                  const ustring& path, const ustring& signature, uint32_t local_mtime);

    // Writes BuildRecord: 0, or -1 when the event database refused it.
    int CommitDatabase(const PObject& request, const PObject& reply, const DBFileInfo& stored,
                       const ustring& signature, uint32_t local_mtime);
    // The client error code of a reply's "error"."code"; 0 when the event
    // counts as done (perhaps with a follow-up upload set on the handler).
    int HandleUploadResponseError(unsigned int code);

private:
    EventHandler& handler;
    EventContext& context;
};
