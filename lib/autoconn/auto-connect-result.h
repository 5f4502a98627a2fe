#pragma once

#include <string>

// A path to a server that a connection test found, with how it was found.
// The method is stored with the connection as its c_mode.
struct AutoConnectResult {
    // A base kind in the low four bits (LAN 1, WAN 2, DN 3, HOLE 4, RELAY 5),
    // plus 0x10 through an HTTP proxy, 0x20 through the relay tunnel and
    // 0x100 when the lookup service reported the path.
    enum ConnectMethod : int {
        METHOD_UNKNOWN = 0,
        METHOD_DIRECT_LAN = 1,
        METHOD_DIRECT_WAN = 2,
        METHOD_DIRECT_DN = 3,
        METHOD_DIRECT_HOLE = 4,
        METHOD_DIRECT_RELAY = 5,
        METHOD_PROXY_LAN = 17,
        METHOD_PROXY_WAN = 18,
        METHOD_PROXY_DN = 19,
        METHOD_PROXY_HOLE = 20,
        METHOD_PROXY_RELAY = 21,
        METHOD_TUNNEL_LAN = 33,
        METHOD_TUNNEL_WAN = 34,
        METHOD_TUNNEL_DN = 35,
        METHOD_TUNNEL_HOLE = 36,
        METHOD_TUNNEL_RELAY = 37,
        METHOD_PROXY_TUNNEL_LAN = 49,
        METHOD_PROXY_TUNNEL_WAN = 50,
        METHOD_PROXY_TUNNEL_DN = 51,
        METHOD_PROXY_TUNNEL_HOLE = 52,
        METHOD_PROXY_TUNNEL_RELAY = 53,
        METHOD_HOPWIRE_LAN = 257,
        METHOD_HOPWIRE_WAN = 258,
        METHOD_HOPWIRE_DN = 259,
        METHOD_HOPWIRE_HOLE = 260,
        METHOD_HOPWIRE_RELAY = 261,
        METHOD_HOPWIRE_PROXY_LAN = 273,
        METHOD_HOPWIRE_PROXY_WAN = 274,
        METHOD_HOPWIRE_PROXY_DN = 275,
        METHOD_HOPWIRE_PROXY_HOLE = 276,
        METHOD_HOPWIRE_PROXY_RELAY = 277,
        METHOD_HOPWIRE_TUNNEL_LAN = 289,
        METHOD_HOPWIRE_TUNNEL_WAN = 290,
        METHOD_HOPWIRE_TUNNEL_DN = 291,
        METHOD_HOPWIRE_TUNNEL_HOLE = 292,
        METHOD_HOPWIRE_TUNNEL_RELAY = 293,
        METHOD_HOPWIRE_PROXY_TUNNEL_LAN = 305,
        METHOD_HOPWIRE_PROXY_TUNNEL_WAN = 306,
        METHOD_HOPWIRE_PROXY_TUNNEL_DN = 307,
        METHOD_HOPWIRE_PROXY_TUNNEL_HOLE = 308,
        METHOD_HOPWIRE_PROXY_TUNNEL_RELAY = 309
    };
    static constexpr int kProxyBit = 0x10;
    static constexpr int kTunnelBit = 0x20;
    static constexpr int kHopwireBit = 0x100;

    std::string ip; // empty: no result
    unsigned int port = 0;
    ConnectMethod method = METHOD_UNKNOWN;
    unsigned int proto_version = 0;
    std::string database_id;
    std::string server_id;

    bool IsEmpty() const { return ip.empty(); }

    static bool IsHopwire(ConnectMethod m) { return (m & kHopwireBit) != 0; }
    static bool IsProxyConnect(ConnectMethod m) { return (m & kProxyBit) != 0; }
    static bool IsTunnelConnect(ConnectMethod m) { return (m & kTunnelBit) != 0; }
    static bool IsLANConnect(ConnectMethod m) { return (m & 0xf) == METHOD_DIRECT_LAN; }
    static bool IsWANConnect(ConnectMethod m) { return (m & 0xf) == METHOD_DIRECT_WAN; }
    static bool IsDNConnect(ConnectMethod m) { return (m & 0xf) == METHOD_DIRECT_DN; }
    static bool IsRelayConnect(ConnectMethod m) { return (m & 0xf) == METHOD_DIRECT_RELAY; }
};
