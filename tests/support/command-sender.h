#pragma once

#include <string>

#include "lib/ipc/ipc-sender.h"
#include "protocol/pobject.h"

namespace dvtest {

// What became of a command sent to the daemon.
enum class CommandResult {
    kReplied,
    // The daemon closed the connection without a reply (as for "stop").
    kNoReply,
    // Nobody listens there, or the request could not be written.
    kNotSent,
};

// The desktop client's command sender: one request on a connection of its
// own, and the reply when one comes.
inline CommandResult SendCommand(IPCSender& sender, const PObject& request, PObject& reply)
{
    if (sender.send(request) != 0)
        return CommandResult::kNotSent;
    return sender.recv(reply) == 0 ? CommandResult::kReplied : CommandResult::kNoReply;
}

// To the daemon's TCP command port.
inline CommandResult SendCommand(int port, const PObject& request, PObject& reply)
{
    IPCSender sender;
    if (sender.connect(port) != 0)
        return CommandResult::kNotSent;
    return SendCommand(sender, request, reply);
}

// To the daemon's Unix command socket.
inline CommandResult SendCommand(const std::string& socket_path, const PObject& request, PObject& reply)
{
    IPCSender sender;
    if (sender.connect(socket_path) != 0)
        return CommandResult::kNotSent;
    return SendCommand(sender, request, reply);
}

// A request {"action": action}.
inline PObject Action(const char* action)
{
    PObject request;
    request["action"] = action;
    return request;
}

} // namespace dvtest
