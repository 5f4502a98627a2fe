#pragma once

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "protocol/pobject.h"

// The connection records of a "link_connection" or "reload_connection"
// request: each from its empty state, a member that is absent reading as
// empty text, 0 or false. No account password travels in a command.
void prepare_connection_info(const PObject& request, ConnectionInfo& info, ProxyInfo& proxy,
                             TunnelInfo& tunnel);
