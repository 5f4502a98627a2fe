#pragma once

#include <memory>
#include <string>

#include "include/proxy-tunnel-info.h"
#include "lib/autoconn/auto-connect-manager.h"

// Runs the server protocol's connection test against one address,
// optionally through a proxy or the relay tunnel, and records the path
// under the given method when the server answers with the expected id.
class TestConnectionWorker : public AutoConnectWorker {
public:
    // An empty target_server_id accepts any server; proxy and tunnel are
    // copied when given.
    TestConnectionWorker(const std::string& ip, unsigned int port, const std::string& target_server_id,
                         const ProxyInfo* proxy, const TunnelInfo* tunnel,
                         AutoConnectResult::ConnectMethod method);

    // A raised *flag ends the test's exchange at its next wait step.
    void SetAbortFlag(int* flag) { m_abort_flag = flag; }

protected:
    void DoTask() override;

private:
    const std::string m_ip;
    const unsigned int m_port;
    const std::string m_target_server_id;
    const AutoConnectResult::ConnectMethod m_method;
    const std::unique_ptr<const ProxyInfo> m_proxy_info;
    const std::unique_ptr<const TunnelInfo> m_tunnel_info;
    int* m_abort_flag = nullptr;
};
