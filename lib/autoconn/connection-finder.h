#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/autoconn/hole-punching-worker.h"

class Hopwire;

// Turns the server address a user gave (an address or host name with an
// optional port, or an ID registered with the lookup service) into a working
// path to the server. Stages run one after another and the first with a
// working test ends the search: the typed address; then, for an ID, the
// addresses the lookup service reports, a hole-punched path through the
// relay connect daemon, the relay, and the relay through the tunnel. Each
// stage tests its candidates side by side and joins them before the next.
//
// A finder serves one thread; FindConnection blocks for the whole search.
class ConnectionFinder {
public:
    enum Error {
        ERROR_OK = 0,
        ERROR_IO = -256,
        ERROR_IO_HOPWIRE = -257,
        ERROR_IO_INVALID_DOMAIN_NAME = -258,
        ERROR_HOPWIRE = -512,
        ERROR_HOPWIRE_AUTH = -513,
        ERROR_HOPWIRE_INVALID_COMMAND = -514,
        ERROR_HOPWIRE_INVALID_ID = -515,
        ERROR_HOPWIRE_INVALID_VERSION = -516,
        ERROR_HOPWIRE_INVALID_SESSION = -517,
        ERROR_HOPWIRE_INVALID_INPUT = -518,
        ERROR_HOPWIRE_TUNNEL_ESTABLISHED = -519,
        ERROR_HOPWIRE_TUNNEL_FAIL = -520,
        ERROR_HOPWIRE_TUNNEL_TIMEOUT = -521,
        ERROR_HOPWIRE_SERVER_LIMIT = -522,
        ERROR_HOPWIRE_SERVER_RESPONSE = -523
    };

    // A candidate: a numeric address, the server protocol's port there, and
    // the method a working test records (without proxy and tunnel bits).
    struct Connection {
        std::string ip;
        unsigned int port = 0;
        unsigned int method = 0;

        bool operator==(const Connection& o) const
        {
            return ip == o.ip && port == o.port && method == o.method;
        }
    };

    static constexpr unsigned int kDefaultPort = 6690;
    static constexpr unsigned int kTunnelRequestTimeout = 30;

    ConnectionFinder();
    ~ConnectionFinder();
    ConnectionFinder(const ConnectionFinder&) = delete;
    ConnectionFinder& operator=(const ConnectionFinder&) = delete;

    // Every test goes through this proxy, and every lookup too while its
    // use_proxy is set. Only for a user whose proxy setting is on.
    void SetProxy(const ProxyInfo& proxy);
    // The lookup service is asked over HTTPS with its certificate verified
    // unless this is set false, which lets anyone on the way name the
    // addresses we connect to.
    void SetEncrypt(bool encrypt) { m_use_encrypt = encrypt; }
    // The relay connect daemon's control port on 127.0.0.1; without it the
    // hole punch fails at once.
    void SetPunchdPort(int punchd_port) { m_punchd_port = punchd_port; }
    // A raised *flag (written by another thread) ends each server test at
    // its next wait step and the search before its next stage, as a failure.
    void SetAbortFlag(int* flag) { m_abort_flag = flag; }
    // Where lookups start, as host or host:port.
    void SetLookupEndpoint(const std::string& endpoint) { m_lookup_endpoint = endpoint; }
    // The authorities the lookup service's certificate must chain to; empty
    // for the system's.
    void SetLookupCAFile(const std::string& path) { m_lookup_ca_file = path; }
    // The wait between two polls of the hole punch.
    void SetPunchSleeper(HolePunchingWorker::Sleeper sleeper) { m_punch_sleeper = std::move(sleeper); }

    // 0 with the path in result (which must be empty on entry), or -1 with
    // the reason in GetLastError and GetLastErrorMessage.
    int FindConnection(const std::string& input, AutoConnectResult& result);

    const ProxyInfo& GetProxy() const { return m_result_proxy; }
    const TunnelInfo& GetTunnel() const { return m_result_tunnel; }
    const std::string& GetServerId() const { return m_result_server_id; }
    Error GetLastError() const { return m_error_code; }
    const std::string& GetLastErrorMessage() const { return m_error_message; }

    // Whether a newly found path differs from the stored connection's.
    static bool IsConnectionChanged(const ConnectionEntry& conn_entry, const ConnectionFinder& finder,
                                    const AutoConnectResult& result);

    // The candidate lists. Each returns 0, or -1 when it added nothing (the
    // two GetConnectionList empty the list first).
    static int GetConnectionList(const std::string& input, std::vector<Connection>& list);
    static int GetConnectionList(const Json::Value& server_info, std::vector<Connection>& list);
    static int GetRelayConnectionList(const Json::Value& server_info, std::vector<Connection>& list);
    static int GetTunnelInfo(const Json::Value& server_info, TunnelInfo& tunnel_info);
    static int GetNameAndPort(const std::string& input, std::string& name, unsigned int& port);
    static bool IsValidHopwireIdAndAlias(const std::string& text);

    // The readers of the lookup replies; a member of another JSON type than
    // the one read counts as absent.
    static const Json::Value& Member(const Json::Value& object, const char* key);
    static bool StringMember(const Json::Value& object, const char* key, std::string& out);
    static bool UIntMember(const Json::Value& object, const char* key, unsigned int& out);
    // A TCP port, 0 to 65535: a larger number names no port and is absent.
    static bool PortMember(const Json::Value& object, const char* key, unsigned int& out);

private:
    static int TryIP(const std::string& input, std::vector<Connection>& list);
    static int TryDomainName(const std::string& input, std::vector<Connection>& list);
    static int ResolveIPv4(const std::string& ip, unsigned int port_default, bool is_direct,
                           std::vector<Connection>& list);
    static int ResolveIPv6(const std::string& ip, unsigned int port_default, bool is_direct,
                           std::vector<Connection>& list);
    static int ResolveDomainName(const std::string& domain_name, unsigned int port, bool is_direct,
                                 std::vector<Connection>& list);

    int TestConnectionList(const std::vector<Connection>& list, const std::string& target_server_id,
                           const ProxyInfo* proxy, const TunnelInfo* tunnel, AutoConnectResult& result);
    int TestHolePunching(const std::string& server_id, const std::string& external_ip,
                         uint16_t udp_punch_port, const ProxyInfo* proxy, AutoConnectResult& result);
    void SetUpLookup(Hopwire& hopwire) const;
    int HopwireGetServerInfo(const std::string& server_id, Json::Value& info);
    int HopwireGetControlServer(const Json::Value& info, std::string& site);
    int HopwireRequestTunnel(const std::string& server_id, const std::string& site, Json::Value& answer);
    // Reads server.serverID, which must be a non-empty text: 0, or -1 with the error set.
    int ReadServerId(const Json::Value& info, std::string& server_id);
    // True, with the error set, once the abort flag is raised.
    bool Aborted();
    void SetHopwireError(unsigned int hopwire_errno);
    void SetResult(const std::string& server_id, const ProxyInfo* proxy, const TunnelInfo* tunnel);
    void ClearResult();
    void SetError(Error error, const std::string& message);
    void ClearError();

    std::unique_ptr<ProxyInfo> m_proxy_info;
    bool m_use_encrypt = true;
    int m_punchd_port = -1;
    int* m_abort_flag = nullptr;
    std::string m_lookup_endpoint;
    std::string m_lookup_ca_file;
    HolePunchingWorker::Sleeper m_punch_sleeper;
    ProxyInfo m_result_proxy;
    TunnelInfo m_result_tunnel;
    std::string m_result_server_id;
    Error m_error_code = ERROR_OK;
    std::string m_error_message;
};

// This platform has no source of the desktop's proxy: changes nothing, -1.
int GetSystemProxy(ProxyInfo& proxy);
