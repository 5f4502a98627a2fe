/*
 * Sends one request to the daemon over an IPCSender and sorts the outcome by how far it got: a
 * failed connect or send is kNotSent, a failed receive after a good send is kNoReply. The port and
 * socket-path overloads open a connection that lives only for the call and leave the exchange to
 * the first overload.
 */
#include "testclient/daemon-command.h"

CommandResult SendCommand(IPCSender& sender, const PObject& request, PObject& reply)
{
    if (sender.send(request) != 0)
        return CommandResult::kNotSent;
    // The request is already written here, so a caller must not take kNoReply to mean that the
    // daemon never got it.
    return sender.recv(reply) == 0 ? CommandResult::kReplied : CommandResult::kNoReply;
}

CommandResult SendCommand(int port, const PObject& request, PObject& reply)
{
    IPCSender sender;
    if (sender.connect(port) != 0)
        return CommandResult::kNotSent;
    return SendCommand(sender, request, reply);
}

CommandResult SendCommand(const std::string& socket_path, const PObject& request, PObject& reply)
{
    IPCSender sender;
    if (sender.connect(socket_path) != 0)
        return CommandResult::kNotSent;
    return SendCommand(sender, request, reply);
}

CommandResult SendOneWay(int port, const PObject& request)
{
    IPCSender sender;
    if (sender.connect(port) != 0 || sender.send(request) != 0)
        return CommandResult::kNotSent;
    // Waiting for the daemon's close, not reading a reply that never comes.
    sender.close();
    return CommandResult::kNoReply;
}

PObject ActionRequest(const char* action)
{
    PObject request;
    request["action"] = action;
    return request;
}
