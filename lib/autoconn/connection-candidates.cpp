// The candidate lists of the connection finder: from the typed address and
// from the lookup service's replies.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/autoconn/autoconn-internal.h"
#include "lib/autoconn/connection-finder.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/net.h"

namespace Net = DriftvaleApplication::Net;

namespace {

// Gives 1 or 2 for a typed address, 257 or 258 for one from the lookup service. The number later
// doubles as the test's priority, so a local address outranks a global one of the same source.
unsigned int MethodFor(bool is_local, bool is_direct)
{
    if (is_local)
        return is_direct ? AutoConnectResult::METHOD_DIRECT_LAN : AutoConnectResult::METHOD_HOPWIRE_LAN;
    return is_direct ? AutoConnectResult::METHOD_DIRECT_WAN : AutoConnectResult::METHOD_HOPWIRE_WAN;
}

// Both callers start parsed_port at -1, and a value below 1 yields port_default: -1 with a default
// of 7000 gives 7000, 8000 with the same default gives 8000.
void Add(const std::string& ip, int parsed_port, unsigned int port_default, bool is_local, bool is_direct,
         std::vector<ConnectionFinder::Connection>& list)
{
    LOG_DEBUG(kLog, "ip '%s' is recognized as a %s address", ip.c_str(), is_local ? "local" : "global");
    const unsigned int port = parsed_port >= 1 ? static_cast<unsigned int>(parsed_port) : port_default;
    LOG_DEBUG(kLog, "add %s:%u to test", ip.c_str(), port);
    list.push_back({ip, port, MethodFor(is_local, is_direct)});
}

// Calls add for each element of the array member "ipv6" that has a text "address".
template <typename Add>
void ForEachIPv6(const Json::Value& object, Add add)
{
    const Json::Value& addresses = ConnectionFinder::Member(object, "ipv6");
    if (!addresses.isArray())
        return;
    for (const Json::Value& entry : addresses) {
        std::string address;
        if (ConnectionFinder::StringMember(entry, "address", address))
            add(address);
    }
}
} // namespace

// Absent keys and non-objects yield a shared null value, which is no object either, so lookups can
// be chained: Member(Member(info, "server"), "external") is null when "server" is missing. The
// reference points into object, which must outlive it.
const Json::Value& ConnectionFinder::Member(const Json::Value& object, const char* key)
{
    static const Json::Value kAbsent;
    if (!object.isObject())
        return kAbsent;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found == nullptr ? kAbsent : *found;
}

// out is written only on success, so a caller's default survives an absent or mistyped member.
bool ConnectionFinder::StringMember(const Json::Value& object, const char* key, std::string& out)
{
    const Json::Value& value = Member(object, key);
    if (!value.isString())
        return false;
    out = value.asString();
    return true;
}

bool ConnectionFinder::UIntMember(const Json::Value& object, const char* key, unsigned int& out)
{
    const Json::Value& value = Member(object, key);
    // Negative, fractional and over-32-bit numbers fail here, and so does a number sent as text,
    // such as "7000".
    if (!value.isUInt())
        return false;
    out = value.asUInt();
    return true;
}

bool ConnectionFinder::PortMember(const Json::Value& object, const char* key, unsigned int& out)
{
    unsigned int value = 0;
    // Reads into a local first, so that a value like 70000 leaves out as it was. 0 passes, and
    // callers that need a real port test for it themselves.
    if (!UIntMember(object, key, value) || value > 65535)
        return false;
    out = value;
    return true;
}

// The list alone decides the outcome; the returns of both attempts are ignored. Both see the same
// text, so a plain IPv4 address can enter once as an address and again as a name, since
// getaddrinfo accepts numeric hosts.
int ConnectionFinder::GetConnectionList(const std::string& input, std::vector<Connection>& list)
{
    list.clear();
    TryIP(input, list);
    TryDomainName(input, list);
    return list.empty() ? -1 : 0;
}

int ConnectionFinder::TryIP(const std::string& input, std::vector<Connection>& list)
{
    const int v4 = ResolveIPv4(input, kDefaultPort, true, list);
    const int v6 = ResolveIPv6(input, kDefaultPort, true, list);
    return v4 != 0 && v6 != 0 ? -1 : 0;
}

int ConnectionFinder::TryDomainName(const std::string& input, std::vector<Connection>& list)
{
    std::string name;
    unsigned int port = kDefaultPort;
    if (GetNameAndPort(input, name, port) != 0) {
        LOG_DEBUG(kLog, "try domain name: not a valid domain name (%s)", input.c_str());
        return -1;
    }
    return ResolveDomainName(name, port, true, list);
}

// Splits at the last colon: "nas:7000" gives "nas" and 7000, "nas" or "nas:" leaves port as the
// caller set it, and "nas:70a" fails with name and port untouched.
int ConnectionFinder::GetNameAndPort(const std::string& input, std::string& name, unsigned int& port)
{
    const size_t colon = input.rfind(':');
    if (colon == std::string::npos) {
        name = input;
        return 0;
    }
    const std::string port_text = input.substr(colon + 1);
    if (port_text.find_first_not_of("0123456789") != std::string::npos) {
        LOG_ERROR(kLog, "invalid port: %s", port_text.c_str());
        return -1;
    }
    name = input.substr(0, colon);
    if (port_text.empty())
        return 0;
    // No range test here, but a long digit run must not wrap into a valid port.
    unsigned long value = 0;
    // Once the cap is reached, further digits stay there: 1000000 * 10 + 9 still fits 32 bits and
    // is cut back to 1000000.
    for (const char c : port_text)
        value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), 1000000UL);
    port = static_cast<unsigned int>(value);
    return 0;
}

int ConnectionFinder::ResolveIPv4(const std::string& ip, unsigned int port_default, bool is_direct,
                                  std::vector<Connection>& list)
{
    unsigned int octets[4];
    int port = -1;
    if (Net::ParseIPv4(ip, octets, &port) != 0) {
        LOG_INFO(kLog, "ip '%s' is not a IPv4 address", ip.c_str());
        return -1;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    Add(text, port, port_default, Net::IsLocalAddressv4(octets), is_direct, list);
    return 0;
}

int ConnectionFinder::ResolveIPv6(const std::string& ip, unsigned int port_default, bool is_direct,
                                  std::vector<Connection>& list)
{
    unsigned int groups[8];
    int port = -1;
    if (Net::ParseIPv6(ip, groups, &port) != 0) {
        LOG_DEBUG(kLog, "ip '%s' is not a IPv6 address", ip.c_str());
        return -1;
    }
    // Eight groups of up to four hex digits, seven colons and the terminator make 40. Zero groups
    // are written out, so ::1 becomes 0:0:0:0:0:0:0:1.
    char text[40];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", groups[0], groups[1], groups[2], groups[3],
                  groups[4], groups[5], groups[6], groups[7]);
    Add(text, port, port_default, Net::IsLocalAddressv6(groups), is_direct, list);
    return 0;
}

int ConnectionFinder::ResolveDomainName(const std::string& domain_name, unsigned int port, bool is_direct,
                                        std::vector<Connection>& list)
{
    // Zeroed hints leave the family open, so IPv4 and IPv6 both come back; SOCK_STREAM keeps an
    // address from being listed once per socket type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(domain_name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        const int err = errno;
        LOG_DEBUG(kLog, "getaddrinfo(%s): %s (%d), %s (%d)", domain_name.c_str(), gai_strerror(rc), rc,
                  std::strerror(err), err);
        return -1;
    }
    // Frees the list on every way out, also when push_back throws.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
    const unsigned int method =
        is_direct ? AutoConnectResult::METHOD_DIRECT_DN : AutoConnectResult::METHOD_HOPWIRE_DN;
    // Addresses of a name are not sorted into LAN and WAN: they share one DN method and so one
    // priority. Unusable entries are skipped, and the return is 0 even when none remain.
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        char text[64];
        const void* address = nullptr;
        if (ai->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        else if (ai->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        else
            continue;
        if (inet_ntop(ai->ai_family, address, text, sizeof text) == nullptr) {
            LOG_ERROR(kLog, "inet_ntop failed. (%s) (skipping) ", ai->ai_family == AF_INET ? "IPv4" : "IPv6");
            continue;
        }
        LOG_DEBUG(kLog, "resolve %s -> %s with port %u", domain_name.c_str(), text, port);
        list.push_back({text, port, method});
    }
    return 0;
}

// Builds the candidates from a lookup reply, dropping what the list held. Interface addresses get
// lan_port, the ddns name and the external addresses wan_port. Missing or mistyped parts are
// passed over; -1 means that no candidate was found.
int ConnectionFinder::GetConnectionList(const Json::Value& server_info, std::vector<Connection>& list)
{
    list.clear();
    unsigned int lan_port = kDefaultPort;
    unsigned int wan_port = kDefaultPort;
    const Json::Value& service = Member(server_info, "service");
    PortMember(service, "port", lan_port);
    // With "port" 7000, an "ext_port" of 9000 gives wan_port 9000 and an "ext_port" of 0 gives
    // 7000; without "ext_port" the default stays.
    unsigned int ext_port = 0;
    if (PortMember(service, "ext_port", ext_port))
        wan_port = ext_port != 0 ? ext_port : lan_port;

    const Json::Value& server = Member(server_info, "server");
    std::string ddns;
    if (StringMember(server, "ddns", ddns))
        ResolveDomainName(ddns, wan_port, false, list);
    const Json::Value& interfaces = Member(server, "interface");
    if (interfaces.isArray()) {
        for (const Json::Value& entry : interfaces) {
            std::string name;
            // An interface without a name keeps the empty one and is used; "ppp0" is skipped
            // together with its IPv6 addresses.
            StringMember(entry, "name", name);
            if (name.compare(0, 3, "ppp") == 0)
                continue;
            std::string ip;
            if (StringMember(entry, "ip", ip))
                ResolveIPv4(ip, lan_port, false, list);
            ForEachIPv6(entry,
                        [&](const std::string& address) { ResolveIPv6(address, lan_port, false, list); });
        }
    }
    const Json::Value& external = Member(server, "external");
    std::string ip;
    if (StringMember(external, "ip", ip))
        ResolveIPv4(ip, wan_port, false, list);
    ForEachIPv6(external, [&](const std::string& address) { ResolveIPv6(address, wan_port, false, list); });
    return list.empty() ? -1 : 0;
}

// Needs a non-empty address and a non-zero port, and touches the list only then. It appends
// without clearing, and passes the address on as text without parsing it.
int ConnectionFinder::GetRelayConnectionList(const Json::Value& server_info, std::vector<Connection>& list)
{
    const Json::Value& service = Member(server_info, "service");
    std::string ip;
    unsigned int port = 0;
    if (!StringMember(service, "relay_ip", ip) || ip.empty() || !PortMember(service, "relay_port", port) ||
        port == 0)
        return -1;
    list.push_back({ip, port, AutoConnectResult::METHOD_HOPWIRE_RELAY});
    return 0;
}

int ConnectionFinder::GetTunnelInfo(const Json::Value& server_info, TunnelInfo& tunnel_info)
{
    tunnel_info.clear();
    const Json::Value& service = Member(server_info, "service");
    std::string ip;
    unsigned int port = 0;
    if (!StringMember(service, "https_ip", ip) || ip.empty() || !PortMember(service, "https_port", port) ||
        port == 0)
        return -1;
    tunnel_info.use_tunnel = true;
    tunnel_info.tunnel_ip = ip;
    tunnel_info.tunnel_port = static_cast<uint16_t>(port);
    return 0;
}

bool ConnectionFinder::IsValidHopwireIdAndAlias(const std::string& text)
{
    if (text.empty())
        return false;
    for (const unsigned char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}
