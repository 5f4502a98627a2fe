#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/download-exchange.h"
#include "client/event/event.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"

// A server creation or change downloaded into the sync folder: filters, the
// access gate, the root folder, echoes and fake events first; then the
// content is fetched (or found locally), placed and committed to the
// session's event database. A path that could leave the sync folder, or
// whose parent is a link, is refused before anything on disk is touched.
class DownloadRemoteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;

    // The exchange's transport for a test; the connection's by default.
    void SetTransport(DownloadExchange::Transport transport) { this->transport = std::move(transport); }

    bool TestDownloadRemoteFilter(int& filter_type);
    int HandleFilteredEvent(int filter_type);
    // 0 not a root-folder event, 1 handled, -1 failure.
    int HandleDownloadRootFolder();
    bool IsFakeDownloadRemoteEvent(const Event& event, const File& local_file, const DBFileInfo& db_info);
    int HandleDownload(const File& local_file, const DBFileInfo& db_finfo);

    int CommitDatabase(const DBFileInfo& record);
    int CommitDatabaseForFakeEvent(const Event& server_event, const DBFileInfo& db_info);
    int CommitDatabaseDownload(const PObject& response, const DBFileInfo& dbinfo, const ustring& sign_file);

    // 0 when the handler's event path may be acted on: it stays in the sync
    // folder and no parent is a link. Otherwise ERR_INVAL with the event
    // done, after an ERROR line.
    static int RefuseUnsafePath(EventHandler& handler);

private:
    // Steps 3 to 6 of Handle: 0 to go on, or the result to end with.
    int CheckAccess(bool& done);

    int patch_err_count = 0;
    DownloadExchange::Transport transport;
};
