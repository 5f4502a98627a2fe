#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "client/core/connection/connection.h"

// The daemon's table of server connections, keyed by the id the desktop
// client gives each one. Users copy entries out (sharing their pools) and
// work on the copies; the table lock is held only for the table operation,
// never while a pool waits for its channels.
class ConnectionManager {
public:
    static ConnectionManager& getInstance();

    ConnectionManager() = default;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // -1 when info.conn_id is in the table already (the entry stays as it
    // was); otherwise a new connection with a new pool, 0.
    int add(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel);
    // Replaces all of the entry's parameters (an absent record empties its
    // own), then rebuilds its pool with channels of the kind the records
    // select, waiting for those out without the table lock: 0, or -1 for an
    // unknown id.
    int reload(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel);
    // An unknown id is ignored.
    void remove(uint64_t conn_id);
    void clear();
    // out shares the entry's pool and copies its parameters: 0, or -1 for an
    // unknown id (out untouched).
    int get(uint64_t conn_id, Connection& out);
    // A copy of every entry in ascending id; 0.
    int get(std::vector<Connection>& out);

private:
    std::map<uint64_t, shared_pointer<Connection>> index;
    std::mutex lock;
};
