#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/server-transport.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"

// A local removal sent to the server with one "remove" request; once the
// server took it, the path and everything below it leave the session's
// event database. Paths the rules exclude, and refusals for lack of rights
// or by the server's filters, are recorded as locally filtered instead.
//
// The sync folder itself is never removed on the server, and nothing is
// while the sync folder is missing (renamed away, unmounted): the desktop
// client is told the folder is missing instead, and the records stay.
class RemoveRemoteHandler : public EventHandler {
public:
    int Handle() override;

    // The server's side for a test; the connection's by default.
    void SetTransport(ServerTransport transport) { this->transport = std::move(transport); }

    // 0 when the session's folder is there as the session's (a folder
    // holding its working folder). Otherwise the code of the loss
    // (ERR_SYNCFOLDER_MISS gone, ERR_WATCH_VOL_UMOUNT unmounted) with the
    // event done, after a WARNING and the session error to the desktop
    // client; ERR_IO, for a retry, when it cannot be examined.
    static int RefuseMissingRoot(EventHandler& handler);

protected:
    bool FilterEvent() override;

private:
    int HandleFilteredEvent(int code);
    bool IsFakeRemoveRemoteEvent(const File& file);
    bool IsEventTypeMatched(const File& file);
    int SendRemoveRequest(const DBFileInfo& record);
    int HandleRemoveResponseError(unsigned int code, const DBFileInfo& record);

    ServerTransport transport;
};
