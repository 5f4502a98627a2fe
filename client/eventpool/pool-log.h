#pragma once

#include "lib/log/logger.h"
#include "ustring/ustring.h"

namespace eventpool {

// Built once, so that a log call that is filtered out allocates nothing.
inline const ustring& LogComp()
{
    static const ustring comp("event_list_debug");
    return comp;
}

} // namespace eventpool
