#pragma once

#include <string>

#include "lib/ipc/ipc-sender.h"
#include "protocol/pobject.h"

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
CommandResult SendCommand(IPCSender& sender, const PObject& request, PObject& reply);
// To the daemon's TCP command port.
CommandResult SendCommand(int port, const PObject& request, PObject& reply);
// To the daemon's Unix command socket.
CommandResult SendCommand(const std::string& socket_path, const PObject& request, PObject& reply);

// A request that gets no reply ("stop"): sent, and the connection closed
// once the daemon has read it. kNoReply when sent, else kNotSent.
CommandResult SendOneWay(int port, const PObject& request);

// A request {"action": action}.
PObject ActionRequest(const char* action);
