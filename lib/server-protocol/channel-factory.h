#pragma once

#include <memory>
#include <string>

#include "lib/channel/channel.h"

// The class of channel a server connection needs, by whether an HTTP proxy
// and the relay tunnel are in use:
//
//   proxy  tunnel  class
//   no     no      Channel
//   yes    no      ProxyChannel
//   no     yes     TunnelChannel
//   yes    yes     ProxyTunnelChannel
//
// The plain class is built here. The others live with the proxy and tunnel
// code, which gives its maker for each kind to SetChannelMaker when the
// program starts; until then a connection that needs one gets no channel
// rather than a direct connection that would bypass the configured proxy.

struct ProxyInfo;
struct TunnelInfo;

enum class ChannelKind { kPlain, kProxy, kTunnel, kProxyTunnel };

// A proxy counts as in use only when it is switched on and has an address.
ChannelKind SelectChannelKind(bool use_proxy, const std::string& proxy_ip, bool use_tunnel);
// The class name of a kind, as log lines show it.
const char* ChannelClassName(ChannelKind kind);

// The connection's settings records, for the makers that copy them.
struct ChannelRecords {
    const ProxyInfo* proxy_info = nullptr;
    const TunnelInfo* tunnel_info = nullptr;
};

using ChannelMaker = std::unique_ptr<Channel> (*)(const ChannelRecords& records);
// Replaces the maker of a kind; nullptr removes it. The plain kind has its
// own and ignores this. Call it before connections are made.
void SetChannelMaker(ChannelKind kind, ChannelMaker maker);

// A new, closed channel of the kind; nullptr after an ERROR line when the
// kind has no maker. use_ssl only shows in the DEBUG line: the caller
// converts the channel to TLS itself once it is open.
std::unique_ptr<Channel> CreateChannelOfKind(ChannelKind kind, const ChannelRecords& records, bool use_ssl);
