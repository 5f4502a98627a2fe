#pragma once

#include "testclient/daemon-command.h"

namespace dvtest {

using ::CommandResult;
using ::SendCommand;

// A request {"action": action}.
inline PObject Action(const char* action)
{
    return ActionRequest(action);
}

// A reply that carries nothing but the "ack".
inline bool IsBareAck(const PObject& reply)
{
    return reply.isMap() && reply.asMap().size() == 1 && reply["ack"].asString() == "ok";
}

} // namespace dvtest
