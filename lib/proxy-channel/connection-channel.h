#pragma once

#include <memory>

#include "include/proxy-tunnel-info.h"
#include "lib/channel/channel.h"

// Gives the server protocol's channel table (lib/server-protocol/
// channel-factory.h) its makers of ProxyChannel, TunnelChannel and
// ProxyTunnelChannel, each over copies of the connection's records. A
// program that creates channels through the table calls it at start-up;
// CreateChannelByConnectionType does so itself.
void RegisterProxyTunnelChannels();

// A new, closed channel of the class the connection needs: through the proxy
// when use_proxy is set and proxy_ip is not empty, through the relay when
// use_tunnel is set, both, or neither. The records are copied. A connection
// that needs a proxy or the relay never gets a direct channel: the result is
// nullptr only when that kind's maker was taken out of the table. use_ssl
// only shows in the log; the caller turns the channel to TLS once it is open.
std::unique_ptr<Channel> CreateChannelByConnectionType(const ProxyInfo& proxy_info,
                                                       const TunnelInfo& tunnel_info, bool use_ssl);
