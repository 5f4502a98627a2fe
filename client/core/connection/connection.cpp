/*
 * Works out when a lent channel counts as expired, and passes calls on a connection's copies to
 * the pool they share. A handle is a plain value: a new expiry set on it is not seen by the pool
 * until push or update carries it over. Calls without a pool get a fixed answer instead. Time
 * comes from one process-wide clock, which can be replaced.
 */
#include "client/core/connection/connection.h"

#include <atomic>

#include "client/core/connection/connection-internal.h"
#include "client/core/connection/internal/bad-channel.h"
#include "lib/log/logger.h"

namespace {

std::atomic<Connection::ChannelStat::Clock> g_clock{nullptr};

} // namespace

Channel& Connection::ChannelStat::getChannel() const
{
    return channel != nullptr ? *channel : BadChannel::getInstance();
}

void Connection::ChannelStat::setExpired()
{
    expire = kExpired;
    if (channel != nullptr) {
        channel->Close();
    }
}

void Connection::ChannelStat::setConnected()
{
    expire = kConnected;
}

void Connection::ChannelStat::setAliveInterval(uint32_t seconds)
{
    if (seconds == 0) {
        setExpired();
        return;
    }
    expire = Now() + seconds;
}

bool Connection::ChannelStat::isExpired() const
{
    // kExpired needs its own test, since no 32-bit time is greater than 0xFFFFFFFF. The expiry
    // second itself still counts as alive: 30 seconds set at 1000 give 1030, which is expired from
    // 1031 on.
    return expire == kExpired || Now() > expire;
}

bool Connection::ChannelStat::isExpired2() const
{
    return expire == kExpired;
}

void Connection::ChannelStat::SetClock(Clock clock)
{
    g_clock.store(clock);
}

uint32_t Connection::ChannelStat::Now()
{
    // Loaded once, so the pointer tested is the pointer called even if SetClock runs in between.
    const Clock clock = g_clock.load();
    return static_cast<uint32_t>(clock != nullptr ? clock() : std::time(nullptr));
}

Connection::Connection()
{
    clear();
}

Connection::Connection(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel)
    : pool(new ChannelPool(kChannelCount, proxy, tunnel)), conn_info(info)
{
    if (proxy != nullptr) {
        proxy_info = *proxy;
    }
    if (tunnel != nullptr) {
        tunnel_info = *tunnel;
    }
}

Connection::ChannelStat Connection::pop(const int* abort_flag) const
{
    if (!pool) {
        return ChannelStat();
    }
    return pool->pop(abort_flag);
}

void Connection::push(ChannelStat stat) const
{
    if (pool && stat.channel != nullptr) {
        pool->push(stat.channel, stat.expire);
    }
}

void Connection::update(ChannelStat stat) const
{
    if (pool && stat.channel != nullptr) {
        pool->update(stat.channel, stat.expire);
    }
}

bool Connection::isConnected() const
{
    return pool && pool->isConnected();
}

bool Connection::isConnected2() const
{
    if (!pool) {
        LOG_ERROR(kLog, "no connection pool!");
        return false;
    }
    return pool->isConnected2();
}

void Connection::clear()
{
    pool = shared_pointer<ChannelPool>();
    conn_info.clear();
    proxy_info.clear();
    tunnel_info.clear();
}

ustring Connection::pinnedSignature() const
{
    // When no signature is configured and untrusted certificates are not allowed, the empty
    // configured value goes back, whatever the pool has learned.
    if (!conn_info.ssl_signature.empty() || !conn_info.ssl_allow_untrust || !pool) {
        return conn_info.ssl_signature;
    }
    return ustring(pool->learnedSignature());
}

bool Connection::learnSignature(const std::string& signature) const
{
    return pool && pool->learnSignature(signature);
}
