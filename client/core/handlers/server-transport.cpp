#include "client/core/handlers/server-transport.h"

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"

namespace {

constexpr int kReplyTimeout = 90;

} // namespace

ustring ServerPath(const EventContext& context, const ustring& path)
{
    const ustring remote = context.GetRemoteWatch();
    return remote == "/" || remote.empty() ? path : remote + path;
}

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
