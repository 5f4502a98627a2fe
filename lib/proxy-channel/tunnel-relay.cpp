/*
 * Holds the relay settings of the process and runs the relay part of opening a tunnel channel. A
 * caller first takes a checked copy of the settings, then connects by its own means, then passes
 * its plain stream and a TLS client here for the handshake. The settings sit behind one mutex,
 * held just for the copy, so a slow handshake blocks no other thread's use of them.
 */
#include "lib/proxy-channel/tunnel-relay.h"

#include <mutex>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/proxy-channel/channel-log.h"
#include "lib/proxy-channel/tunnel-channel.h"
#include "libquiltunnelclient/tunnel-client.h"

namespace {

// Set at start-up, read by every tunnel channel that opens, on any thread.
struct RelayStore {
    std::mutex lock;
    QUILTunnelSettings settings;
};

RelayStore& Store()
{
    // Built on first use, which the language makes thread-safe, so it exists even for a caller
    // running during static initialisation.
    static RelayStore store;
    return store;
}

} // namespace

void SetTunnelRelaySettings(const QUILTunnelSettings& settings)
{
    const std::lock_guard<std::mutex> hold(Store().lock);
    Store().settings = settings;
}

int RelayPrepare(const char* host, int port, QUILTunnelSettings& settings)
{
    if (host == nullptr || port < 0 || port > 65535) {
        return ERR_INVAL;
    }
    {
        const std::lock_guard<std::mutex> hold(Store().lock);
        settings = Store().settings;
    }
    if (settings.relay_host_name.empty()) {
        LOG_ERROR(kChannelLog,
                  "TunnelChannel: no relay host name is set: the setting relay_host_name (the tunnel "
                  "relay's public host name, SetTunnelRelaySettings) is missing");
        return ERR_IO;
    }
    return ERR_OK;
}

int RelayHandshake(DriftvaleApplication::BufferedIOBase& plain, DriftvaleApplication::SslClientSocket& tls,
                   const char* host, int port, timeval step, unsigned int timeout,
                   const QUILTunnelSettings& settings, const int* abort_flag)
{
    if (plain.handoverTo(tls) != 0) {
        LOG_ERROR(kChannelLog, "Open:: Handover to ssl fail.");
        return ERR_IO;
    }
    int result = ERR_OK;
    int relay_status = 0;
    const int status = QUILTunnelClientHandshake(tls.getSsl(), host, port, step, timeout, settings,
                                                 &relay_status, abort_flag);
    if (status == QUIL_TUNNEL_ERR_RELAY) {
        LOG_ERROR(kChannelLog, "QUILTunnelClientHandshake: failed, code: %d (relay status %d)", status,
                  relay_status);
        result = ERR_IO;
    } else if (status != 0) {
        LOG_ERROR(kChannelLog, "QUILTunnelClientHandshake: failed, code: %d", status);
        result = ERR_IO;
    }
    // Runs after a refusal too, so tls has let go before the caller reloads the plain stream; a
    // failed handover returns earlier.
    tls.unload();
    return result;
}
