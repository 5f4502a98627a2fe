/*
 * Tests one server address with the real protocol client and reports it as a usable path when the
 * right server answers. The constructor copies what it is given; DoTask sets up a client from
 * those copies, runs the test and compares the ids before it calls SetSuccess. SetAbortFlag has to
 * come before DoTask to take effect, since the pointer is handed to the client there.
 */
#include "lib/autoconn/test-connection-worker.h"

#include "lib/autoconn/autoconn-internal.h"
#include "lib/log/logger.h"
#include "lib/ui-protocol/driftvale.h"

namespace {

// A null stays null, which DoTask takes as no proxy or no tunnel. With a copy, the caller's object
// need not outlive the constructor.
template <typename T>
std::unique_ptr<const T> CopyOf(const T* value)
{
    return value == nullptr ? nullptr : std::make_unique<const T>(*value);
}
} // namespace

TestConnectionWorker::TestConnectionWorker(const std::string& ip, unsigned int port,
                                           const std::string& target_server_id, const ProxyInfo* proxy,
                                           const TunnelInfo* tunnel, AutoConnectResult::ConnectMethod method)
    : m_ip(ip), m_port(port), m_target_server_id(target_server_id), m_method(method),
      m_proxy_info(CopyOf(proxy)), m_tunnel_info(CopyOf(tunnel))
{
}

void TestConnectionWorker::DoTask()
{
    LOG_DEBUG(kLog, "test connection to %s port:%u", m_ip.c_str(), m_port);
    Driftvale client;
    client.SetServer(m_ip, m_port);
    client.SetAbortFlag(m_abort_flag);
    if (m_proxy_info) {
        LOG_DEBUG(kLog, "through proxy: %s@%s port:%u", m_proxy_info->user_name.c_str(),
                  m_proxy_info->proxy_ip.c_str(), static_cast<unsigned>(m_proxy_info->proxy_port));
        client.SetProxy(*m_proxy_info);
    }
    if (m_tunnel_info) {
        LOG_DEBUG(kLog, "through tunnel at %s port:%u", m_tunnel_info->tunnel_ip.c_str(),
                  static_cast<unsigned>(m_tunnel_info->tunnel_port));
        client.SetTunnel(*m_tunnel_info);
    }
    // The test fills in the protocol version and both ids; address and method are added only after
    // the id check, so a rejected server is not reported.
    AutoConnectResult result;
    if (client.TestConnection(result.proto_version, result.database_id, result.server_id) != 0) {
        LOG_ERROR(kLog, "TestConnect: error code %d, error message: '%s'", client.GetLastError(),
                  client.GetLastErrorMessage().c_str());
        return;
    }
    if (!m_target_server_id.empty() && m_target_server_id != result.server_id) {
        LOG_ERROR(kLog, "TestConnect: connect to a different server: '%s' != '%s'",
                  m_target_server_id.c_str(), result.server_id.c_str());
        return;
    }
    result.ip = m_ip;
    result.port = m_port;
    result.method = m_method;
    LOG_DEBUG(kLog, "test connection to %s via port %u is successful", m_ip.c_str(), m_port);
    SetSuccess(result);
}
