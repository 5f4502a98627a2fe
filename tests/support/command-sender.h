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

} // namespace dvtest
