#pragma once

#include <cstdint>
#include <string>

#include "include/proxy-tunnel-info.h"
#include "lib/proxy-channel/proxy-channel.h"

// A Channel that reaches the tunnel relay through an HTTP proxy, then its
// target through the relay, as TunnelChannel does over its own connection
// (the relay settings are those of SetTunnelRelaySettings).
class ProxyTunnelChannel : public ProxyChannel {
public:
    ProxyTunnelChannel(const ProxyInfo& proxy, const TunnelInfo& tunnel);

    using Channel::Open;
    // The proxy reaches the relay at tunnel_address (a host name is resolved
    // by the proxy), the relay forwards to host:port: 0; -4 without a host
    // or with a port outside 0 to 65535, before any connection; -2 when the
    // proxy or the relay fails or refuses (after a relay's refusal the
    // socket stays open until Close).
    int Open(const char* host, int port) override;

protected:
    std::string tunnel_address;
    uint16_t tunnel_port;
};
