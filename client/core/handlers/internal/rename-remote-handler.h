#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/server-transport.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"

// A local rename or move inside the sync folder sent to the server with one
// "rename" request; the path and everything below it then move in the
// session's event database, so that nothing is uploaded again. Where the
// server cannot or should not rename (an old server, filtered paths, a
// source the database does not know or that is back, a destination name
// ending in a blank or a dot, any refusal, a reply that names no new
// version), the rename falls back to a creation of the destination, which
// the upload handler carries out; the source's records then stay as they
// were.
class RenameRemoteHandler : public EventHandler {
public:
    // The first server build that takes "rename".
    static constexpr long kFirstRenameBuild = 3400;

    int Handle() override;

    // The server's side for a test; the connection's by default.
    void SetTransport(ServerTransport transport) { this->transport = std::move(transport); }

protected:
    bool FilterEvent() override;

private:
    bool IsServerSupportRename() const;
    bool TestEventFilter(int& code);
    int HandleFilteredEvent(int code);
    bool IsFakeEvent(const File& file);
    bool IsEventTypeMatched(const File& file);
    bool IsBaseNameConflict() const;
    int SendRenameRequest(PObject& reply);
    int HandleRenameResponseError(const PObject& error);
    int CommitDatabase(const PObject& reply);
    void FallbackToDelAndAddEvents();

    ServerTransport transport;
};
