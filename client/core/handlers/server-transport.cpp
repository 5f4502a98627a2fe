/*
 * Builds the handlers' requests and carries them to the server, through a given transport or a
 * protocol client.
 */
#include "client/core/handlers/internal/server-transport.h"

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "lib/server-protocol/proto-client.h"

namespace {

constexpr int kReplyTimeout = 90;

} // namespace

// With a remote folder of "/team", "/a" becomes "/team/a". A root of "/" is left out, as it would
// give "//a".
ustring ServerPath(const EventContext& context, const ustring& path)
{
    const ustring remote = context.GetRemoteWatch();
    return remote == "/" || remote.empty() ? path : remote + path;
}

void InitRecordRequest(PObject& request, const std::string& action, const EventContext& context,
                       const DBFileInfo& record)
{
    InitRequest(request, action);
    request["session"] = context.GetConnectionInfo().session;
    request["view_id"] = context.GetViewId();
    request["node_id"] = context.GetNodeId();
    request["sync_id"] = record.syncID;
    request["max_id"] = record.maxSyncID;
}

// A transport that is set replaces the client altogether, so neither the abort scope nor the
// timeout applies to it. AbortScope::NONE sets no flag on the client.
int SendToServer(EventHandler& handler, const ServerTransport& transport, uint8_t command,
                 const PObject& request, PObject& reply, AbortScope scope)
{
    if (transport)
        return transport(command, request, reply);
    ProtocolClient client = handler.GetContext().GetProtocolClient();
    if (scope == AbortScope::SEND_ONLY)
        client.SetSendAbortFlag(handler.GetAbortFlag());
    else if (scope == AbortScope::SEND_AND_RECEIVE)
        client.SetAbortFlag(handler.GetAbortFlag());
    return client.Request(command, request, reply, kReplyTimeout);
}
