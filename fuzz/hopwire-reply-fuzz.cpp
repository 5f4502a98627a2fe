// Feeds an arbitrary lookup service reply to the readers of the connection
// finder: the reply parser and the candidate lists built from it. Checks
// that every candidate is a numeric address with a TCP port and a method of
// the lookup family, since the finder connects to whatever they name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/autoconn/connection-finder.h"
#include "lib/autoconn/hopwire.h"
#include "libquilcat/lib/io/net.h"

namespace {

bool IsNumericAddress(const std::string& ip)
{
    unsigned int parts[8];
    int port = 0;
    return DriftvaleApplication::Net::ParseIPv4(ip, parts, &port) == 0 ||
           DriftvaleApplication::Net::ParseIPv6(ip, parts, &port) == 0;
}

void Check(const std::vector<ConnectionFinder::Connection>& list)
{
    for (const auto& c : list) {
        const bool known = c.method == AutoConnectResult::METHOD_HOPWIRE_LAN ||
                           c.method == AutoConnectResult::METHOD_HOPWIRE_WAN ||
                           c.method == AutoConnectResult::METHOD_HOPWIRE_RELAY;
        if (c.port > 65535 || !known ||
            (c.method != AutoConnectResult::METHOD_HOPWIRE_RELAY && !IsNumericAddress(c.ip)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value reply;
    if (Hopwire::ParseReply(std::string(reinterpret_cast<const char*>(data), size), reply) != 0)
        return 0;
    // A dynamic-DNS name would be looked up on the network.
    if (reply.isObject() && reply["server"].isObject())
        reply["server"].removeMember("ddns");
    std::vector<ConnectionFinder::Connection> list;
    ConnectionFinder::GetConnectionList(reply, list);
    Check(list);
    list.clear();
    if (ConnectionFinder::GetRelayConnectionList(reply, list) == 0 &&
        (list.size() != 1 || list[0].ip.empty()))
        std::abort();
    Check(list);
    TunnelInfo tunnel;
    if (ConnectionFinder::GetTunnelInfo(reply, tunnel) == 0 &&
        (tunnel.tunnel_ip.empty() || tunnel.tunnel_port == 0))
        std::abort();
    std::string site;
    ConnectionFinder::StringMember(ConnectionFinder::Member(reply, "env"), "control_host", site);
    return 0;
}
