#pragma once

// Private to the tunnel channels: what TunnelChannel and ProxyTunnelChannel
// do around their TCP connection to the relay.

#include <sys/time.h>

#include "libquilcat/lib/bio/buffered-io-base.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquiltunnelclient/tunnel-settings.h"

// Checks the target before any connection and copies the relay settings in
// force: 0; -4 without a host or with a port outside 0 to 65535; -2 when no
// relay host name is set, since the relay's certificate could not be
// checked and the relay would be refused the request anyway.
int RelayPrepare(const char* host, int port, QUILTunnelSettings& settings);

// Over the plain stream of the open connection to the relay: TLS with the
// relay (tls checks its certificate), the request for host:port, then TLS
// dropped without a closing alert so that the bare socket carries the
// target's bytes: 0, or -2 (logged). The plain stream is left unloaded when
// TLS came up; the caller reloads it over the socket in every case. The
// channel's abort flag ends every wait of it.
int RelayHandshake(DriftvaleApplication::BufferedIOBase& plain, DriftvaleApplication::SslClientSocket& tls,
                   const char* host, int port, timeval step, unsigned int timeout,
                   const QUILTunnelSettings& settings, const int* abort_flag);
