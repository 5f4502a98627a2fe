#pragma once

#include "lib/log/logger.h"
#include "ustring/ustring.h"

namespace eventmgr {

// Built once, so that a log call that is filtered out allocates no name.
inline const ustring& LogComp()
{
    static const ustring comp("event_mgr_debug");
    return comp;
}

} // namespace eventmgr
