#pragma once

#include <cstdint>
#include <string>

#include "include/proxy-tunnel-info.h"
#include "lib/channel/channel.h"
#include "libquiltunnelclient/tunnel-settings.h"

// The relay of every TunnelChannel and ProxyTunnelChannel: its public host
// name (the Host of the request and the name its certificate must carry;
// the chain is checked against the CA file of Channel::SetVerifyCAPath) and
// the parameters of its token. Set it at start-up; without a host name no
// tunnel channel opens.
void SetTunnelRelaySettings(const QUILTunnelSettings& settings);

// A Channel that reaches its target through the tunnel relay: TCP and TLS to
// the relay, the request naming the target, then TLS with the relay dropped
// so that the same TCP connection carries the target's bytes as they are.
// Once open it is a plain Channel; end-to-end TLS with the target is the
// base ConvertToSSLChannel, whose server settings never apply to the relay.
class TunnelChannel : public Channel {
public:
    static constexpr size_t kBufferSize = 81920;

    explicit TunnelChannel(const TunnelInfo& info);

    using Channel::Open;
    // Asks the relay at tunnel_address (an address text) to forward to
    // host:port: 0; -4 without a host or with a port outside 0 to 65535,
    // before any connection; -2 when the relay cannot be reached, its
    // certificate does not verify, or it refuses the target (then the
    // socket stays open until Close).
    int Open(const char* host, int port) override;

protected:
    std::string tunnel_address;
    uint16_t tunnel_port;
};
