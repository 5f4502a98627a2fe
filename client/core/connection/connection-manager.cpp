/*
 * Keeps the connections under one mutex and hands out copies that share each entry's pool. Lookups
 * and changes of the table run under that mutex; reload alone goes on after letting it go, as its
 * pool rebuild may have to wait for users. A pool outlives its table entry while a copy still
 * refers to it.
 */
#include "client/core/connection/connection-manager.h"

ConnectionManager& ConnectionManager::getInstance()
{
    static ConnectionManager instance;
    return instance;
}

int ConnectionManager::add(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    const std::lock_guard<std::mutex> hold(lock);
    // Looked up before the constructor runs, so a duplicate id costs no set of channels.
    if (index.count(info.conn_id) != 0) {
        return -1;
    }
    index.emplace(info.conn_id, shared_pointer<Connection>(new Connection(info, proxy, tunnel)));
    return 0;
}

int ConnectionManager::reload(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    shared_pointer<Connection::ChannelPool> pool;
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto entry = index.find(info.conn_id);
        if (entry == index.end()) {
            return -1;
        }
        Connection& connection = *entry->second;
        // This reference keeps the pool alive through the reset below, even if remove or clear
        // drops the entry in the meantime.
        pool = connection.pool;
        connection.conn_info = info;
        if (proxy != nullptr) {
            connection.proxy_info = *proxy;
        } else {
            connection.proxy_info.clear();
        }
        if (tunnel != nullptr) {
            connection.tunnel_info = *tunnel;
        } else {
            connection.tunnel_info.clear();
        }
    }
    // The wait for the channels out runs without the table: every other
    // connection's users, and this one's copies, go on meanwhile; a copy
    // taken from here on has the new parameters and waits in pop for the
    // new channels.
    if (pool) {
        // The caller's records are read again here, so they must stay valid until the reload
        // returns.
        pool->reset(Connection::kChannelCount, proxy, tunnel);
    }
    return 0;
}

void ConnectionManager::remove(uint64_t conn_id)
{
    const std::lock_guard<std::mutex> hold(lock);
    index.erase(conn_id);
}

void ConnectionManager::clear()
{
    const std::lock_guard<std::mutex> hold(lock);
    index.clear();
}

int ConnectionManager::get(uint64_t conn_id, Connection& out)
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto entry = index.find(conn_id);
    if (entry == index.end()) {
        return -1;
    }
    out = *entry->second;
    return 0;
}

int ConnectionManager::get(std::vector<Connection>& out)
{
    const std::lock_guard<std::mutex> hold(lock);
    out.clear();
    for (const auto& entry : index) {
        out.push_back(*entry.second);
    }
    return 0;
}
