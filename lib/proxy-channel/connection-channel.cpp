/*
 * Picks and builds the channel for one server connection. The three makers are entered in the
 * channel table, which already builds the plain class; the connection's settings choose a kind,
 * and the table calls that kind's maker with pointers to the records. Each maker checks the
 * records it needs, then constructs its channel from them, so the pointers have to stay valid only
 * during the call.
 */
#include "lib/proxy-channel/connection-channel.h"

#include <mutex>

#include "lib/log/logger.h"
#include "lib/proxy-channel/proxy-channel.h"
#include "lib/proxy-channel/proxy-tunnel-channel.h"
#include "lib/proxy-channel/tunnel-channel.h"
#include "lib/server-protocol/channel-factory.h"
#include "lib/server-protocol/proto-log.h"

namespace {

// The table hands its callers' records through; one that a kind needs and
// lacks is the caller's mistake, answered with no channel rather than a
// channel to nowhere.
bool HasRecords(const char* name, bool present)
{
    if (!present) {
        LOG_ERROR(kProtoClientLog, "CreateChannelByConnectionType: %s needs its connection settings", name);
    }
    return present;
}

std::unique_ptr<Channel> MakeProxyChannel(const ChannelRecords& records)
{
    if (!HasRecords("ProxyChannel", records.proxy_info != nullptr)) {
        return nullptr;
    }
    return std::make_unique<ProxyChannel>(*records.proxy_info);
}

std::unique_ptr<Channel> MakeTunnelChannel(const ChannelRecords& records)
{
    if (!HasRecords("TunnelChannel", records.tunnel_info != nullptr)) {
        return nullptr;
    }
    return std::make_unique<TunnelChannel>(*records.tunnel_info);
}

std::unique_ptr<Channel> MakeProxyTunnelChannel(const ChannelRecords& records)
{
    if (!HasRecords("ProxyTunnelChannel", records.proxy_info != nullptr && records.tunnel_info != nullptr)) {
        return nullptr;
    }
    return std::make_unique<ProxyTunnelChannel>(*records.proxy_info, *records.tunnel_info);
}

} // namespace

void RegisterProxyTunnelChannels()
{
    SetChannelMaker(ChannelKind::kProxy, MakeProxyChannel);
    SetChannelMaker(ChannelKind::kTunnel, MakeTunnelChannel);
    SetChannelMaker(ChannelKind::kProxyTunnel, MakeProxyTunnelChannel);
}

std::unique_ptr<Channel> CreateChannelByConnectionType(const ProxyInfo& proxy_info,
                                                       const TunnelInfo& tunnel_info, bool use_ssl)
{
    static std::once_flag registered;
    // Runs once per process, so a maker replaced after the first call is not overwritten by a
    // later one; threads arriving during the first call wait until the table is filled.
    std::call_once(registered, RegisterProxyTunnelChannels);
    const ChannelKind kind =
        SelectChannelKind(proxy_info.use_proxy, proxy_info.proxy_ip, tunnel_info.use_tunnel);
    // Both pointers are set here, so the makers' null checks serve callers that use the table
    // directly.
    return CreateChannelOfKind(kind, ChannelRecords{&proxy_info, &tunnel_info}, use_ssl);
}
