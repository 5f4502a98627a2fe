#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/download-exchange.h"
#include "client/event/event.h"
#include "client/eventdb/db-file-info.h"
#include "client/eventdb/file-event-db.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"

// What the download handlers of current and of old servers share: the
// filters, the echo and fake-event tests, the download with its placement
// and commit, and the refusal of a path that could leave the sync folder,
// or the clearing of a parent's place, before anything below it is
// touched. Each handler adds its own order of steps, its root-folder and
// filtered-event rules, and (current servers only) the access gate.
class DownloadHandlerBase : public EventHandler {
public:
    // The exchange's transport for a test; the connection's by default.
    void SetTransport(DownloadExchange::Transport transport) { this->transport = std::move(transport); }

    bool TestDownloadRemoteFilter(int& filter_type);
    bool IsFakeDownloadRemoteEvent(const Event& event, const File& local_file, const DBFileInfo& db_info);
    int HandleDownload(const File& local_file, const DBFileInfo& db_finfo);

    int CommitDatabase(const DBFileInfo& record);
    int CommitDatabaseForFakeEvent(const Event& server_event, const DBFileInfo& db_info);
    int CommitDatabaseDownload(const PObject& response, const DBFileInfo& dbinfo, const ustring& sign_file);

    // 0 when the handler's event path may be acted on: it stays in the sync
    // folder and no parent is a link. Otherwise ERR_INVAL with the event
    // done, after an ERROR line.
    static int RefuseUnsafePath(EventHandler& handler);
    // For a server item that is to arrive: as RefuseUnsafePath, except that
    // a file or a link standing where the server has a parent folder is a
    // conflict of that folder, moved aside under a conflict name (a link
    // itself, never what it points to) so that the item still arrives.
    // ERR_SYS when that move fails.
    static int ClearParents(EventHandler& handler);
    // A plain folder event of the session root, which is never downloaded.
    static bool IsRootFolderEvent(const Event& event);

protected:
    // with_privileges: the prepared reply carries the owner, ACL and share
    // records of the event (current servers).
    explicit DownloadHandlerBase(bool with_privileges) : with_privileges(with_privileges) {}

    // Records a filtered path whose code the filter tables accept: 0, or
    // ERR_SYS when the record cannot be stored.
    int RecordFilteredEvent(int filter_type);
    // The steps once the filters (and the gate) let the event through: the
    // readability test, the echo and fake-event tests, then the download.
    int HandleServerChange();

private:
    // Whether the event is the server's version of the path's upload that
    // was in flight (upload receives it) over the stored record.
    bool IsOwnUploadEcho(const Event& event, const File& local_file, const DBFileInfo& stored,
                         FileEventDB::UploadInFlight& upload);
    int CommitOwnUploadEcho(const Event& event, const File& local_file, const DBFileInfo& stored,
                            const FileEventDB::UploadInFlight& upload);
    // After an echo: an upload queued for a file that differs from its
    // record.
    void QueueLocalChangeBehindEcho(const File& local_file, const DBFileInfo& stored);

    const bool with_privileges;
    // Consecutive patches that failed on an unchanged basis.
    int patch_err_count = 0;
    DownloadExchange::Transport transport;
};
