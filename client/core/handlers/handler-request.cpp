/*
 * Sends one handler request, through the given transport or a client created for this call.
 */
#include "client/core/handlers/handler-request.h"

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "include/error-code.h"

namespace {

constexpr int kReplyTimeout = 90;

} // namespace

int SendHandlerRequest(EventHandler& handler, const HandlerTransport& transport, uint8_t command,
                       const PObject& request, PObject& reply, bool abortable)
{
    // A set transport takes the whole exchange, so neither the time-out nor the abort flag applies
    // to it.
    if (transport)
        return transport(command, request, reply);
    ProtocolClient client = handler.GetContext().GetProtocolClient();
    if (abortable)
        client.SetAbortFlag(handler.GetAbortFlag());
    return client.Request(command, request, reply, kReplyTimeout);
}

const char* HandlerErrorText(int code)
{
    // Client error codes are zero or negative, so a positive one is not looked up.
    return code <= 0 ? GetErrorString(code) : "Unknown error";
}
