#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/server-transport.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

// A local creation or change of a file or folder sent to the server: the
// type check, the sync filters, the read-only and readability gates and
// name conflicts first; then a cached transfer is resumed or a new upload
// prepared (UploadRequest), sent (UploadExchange) and committed
// (UploadCommit). Only the state the request described is ever recorded as
// sent: a file that changed meanwhile is uploaded again.
class UploadLocalHandler : public EventHandler {
public:
    int Handle() override;

    // The exchange's transport for a test; the connection's by default.
    void SetTransport(ServerTransport transport) { this->transport = std::move(transport); }

    bool IsEventTypeMatched(const File& file);
    // Whether the event passes the sync gate; when blocked, the code is in
    // filter_code.
    bool TestUploadLocalFilter(const File& file, int& filter_code);
    int HandleFilteredEvent(int filter_code);
    // A name the server cannot hold (a trailing space or dot) is renamed
    // locally instead of uploaded; the new name comes back as an event.
    enum class NameConflict { kNone, kRenamed, kRenameFailed };
    NameConflict CheckAndHandleBaseNameConflict();
    int HandleUpload(const File& file, const DBFileInfo& stored);
    int StartNewUpload(const File& file, const DBFileInfo& stored);
    int ResumeUpload(const File& file, const DBFileInfo& stored);
    // described_at: when the file's stat was taken (UploadRequest::DescribedAt).
    void CheckAndHandleOnlyMtimeChange(const File& file, time_t described_at, const DBFileInfo& stored);
    // For a file found unchanged: queues the server's removal that gave way
    // to its event in the pool, if one did.
    void CarryOutServerRemoval(const DBFileInfo& stored);
    void CheckAndHandleFileRemovedDuringUpload(const File& file);

protected:
    bool FilterEvent() override;

private:
    // What follows a send that got a reply: the server's error, or the
    // commit of what the request described, against the file as it is now
    // (described is the stat the request was built from, taken at
    // described_at). committed tells whether the new signature file now is
    // the stored one.
    int FinishUpload(PObject& request, PObject& reply, const DBFileInfo& stored, const ustring& signature,
                     const File& described, time_t described_at, bool& committed);
    void ClearMessages(PObject& request, PObject& reply);
    // An entry committed before its folders (folders that were there before
    // the watch raise no event of their own, only their entries do) leaves
    // them with the placeholder rows the commit made, which a rescan takes
    // for synced folders: every such folder above the path is queued for
    // upload instead, and the pool sends it before what it holds.
    void QueueFoldersNotSent();
    // Records the file's upload as in flight before it is sent (the
    // request's content, the stored record's sync id, the local time of
    // the stat described_at): 0, or -1 when it is not recorded.
    int RecordInFlight(const PObject& request, const DBFileInfo& stored, const File& described,
                       time_t described_at);

    ServerTransport transport;
};
