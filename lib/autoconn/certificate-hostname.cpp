/*
 * Only a DN method without the lookup bit (3, 19, 35, 51) yields server_name, cut at its last
 * colon: "nas.example:7000" gives "nas.example". Method 259 yields server_ip.
 */
#include "lib/autoconn/certificate-hostname.h"

#include "lib/autoconn/auto-connect-result.h"

std::string CertificateHostname(const ConnectionInfo& conn)
{
    const auto method = static_cast<AutoConnectResult::ConnectMethod>(conn.c_mode);
    if (!AutoConnectResult::IsHopwire(method) && AutoConnectResult::IsDNConnect(method)) {
        const std::string name = conn.server_name.str();
        const size_t colon = name.rfind(':');
        return colon == std::string::npos ? name : name.substr(0, colon);
    }
    return conn.server_ip.str();
}
