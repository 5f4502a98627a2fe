#pragma once

#include <string>

namespace DriftvaleApplication {

// Parsing and classification of address texts, so that callers can tell an
// address from a host name without asking a resolver.
namespace Net {

// "a.b.c.d" or "a.b.c.d:port": 0 with the octets and the port (-1 when none),
// or -1.
int ParseIPv4(const std::string& text, unsigned int out[4], int* port);
bool IsIPv4(const std::string& text);

// "groups", "[groups]" or "[groups]:port", where the groups may end in a
// dotted IPv4 tail: 0 with the eight 16-bit groups and the port (-1 when
// none), or -1. Zone suffixes such as %eth0 are refused.
int ParseIPv6(const std::string& text, unsigned int out[8], int* port);
bool IsIPv6(const std::string& text);

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool IsLocalAddressv4(const unsigned int octets[4]);
// Unique local addresses, fc00::/7; loopback and link-local do not count.
bool IsLocalAddressv6(const unsigned int groups[8]);

} // namespace Net

} // namespace DriftvaleApplication
