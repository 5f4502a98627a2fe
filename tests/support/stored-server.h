#pragma once

#include <string>

#include "lib/system-db/system-db.h"

namespace dvtest {

// A connection to the server of that name, stored in the open system
// database as a link stores it, for alice: 0, or the database's error.
inline int StoreServer(const std::string& name)
{
    ConnectionEntry entry;
    entry.connection_info.server_name = name;
    entry.connection_info.username = "alice";
    entry.connection_info.bh_id = "bh-" + name;
    return SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info);
}

} // namespace dvtest
