/*
 * Searches for a path to a server in stages and stops at the first that succeeds: the typed
 * address, then, if the text can be an id, the addresses in the lookup service's reply, hole
 * punching, a relay, and the relay through a tunnel. FindConnection drives the stages;
 * TestConnectionList runs the candidates of one stage in parallel and joins them. Error, server
 * id, proxy and tunnel are kept in members: helpers record an error as they fail, and SetResult
 * fills the rest and clears the error, so these members describe the latest search.
 */
#include "lib/autoconn/connection-finder.h"

#include <json/writer.h>

#include "lib/autoconn/auto-connect-manager.h"
#include "lib/autoconn/autoconn-internal.h"
#include "lib/autoconn/hopwire.h"
#include "lib/autoconn/test-connection-worker.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/io-base.h"

namespace {

std::string Indented(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value);
}

struct HopwireErrorText {
    unsigned int hopwire_errno;
    ConnectionFinder::Error error;
    const char* text;
};

const HopwireErrorText kHopwireErrors[] = {
    {2, ConnectionFinder::ERROR_HOPWIRE_AUTH, "hopwire: authentication failure"},
    {3, ConnectionFinder::ERROR_HOPWIRE_INVALID_COMMAND, "hopwire: invalid command"},
    {4, ConnectionFinder::ERROR_HOPWIRE_INVALID_ID, "hopwire: invalid server id"},
    {5, ConnectionFinder::ERROR_HOPWIRE_INVALID_VERSION, "hopwire: version mismatch"},
    {6, ConnectionFinder::ERROR_HOPWIRE_INVALID_SESSION, "hopwire: invalid session"},
    {7, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_ESTABLISHED, "hopwire: tunnel is already established"},
    {8, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_FAIL, "hopwire: failed to construct a tunnel to relay server"},
    {9, ConnectionFinder::ERROR_HOPWIRE_INVALID_INPUT, "hopwire: invalid input"},
    {11, ConnectionFinder::ERROR_HOPWIRE_SERVER_LIMIT, "hopwire: server limit is reached"},
    {12, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_TIMEOUT, "hopwire: timeout during requesting a tunnel"},
};

void LogFound(const AutoConnectResult& result)
{
    LOG_DEBUG(kLog, "connect to %s:%u, method = %x", result.ip.c_str(), result.port,
              static_cast<unsigned>(result.method));
}
} // namespace

ConnectionFinder::ConnectionFinder() : m_lookup_endpoint(Hopwire::kGlobalEndpoint)
{
    ClearResult();
}

ConnectionFinder::~ConnectionFinder() = default;

void ConnectionFinder::SetProxy(const ProxyInfo& proxy)
{
    m_proxy_info = std::make_unique<ProxyInfo>(proxy);
}

// result must come in empty: the manager keeps a filled one and counts it as success, so the first
// stage with candidates would report the old path. Returns 0 with the path in result, or -1 with
// the reason in the error members.
int ConnectionFinder::FindConnection(const std::string& input, AutoConnectResult& result)
{
    ClearResult();
    std::vector<Connection> list;
    const bool resolved = GetConnectionList(input, list) == 0;
    // No server id is known yet, so an empty one is passed and the tests do not tie the typed
    // address to a particular server.
    if (resolved && TestConnectionList(list, "", m_proxy_info.get(), nullptr, result) == 0) {
        LogFound(result);
        SetResult("", m_proxy_info.get(), nullptr);
        return 0;
    }
    // Checked here so that an aborted search sends no lookup request and reports the abort, not a
    // connection failure.
    if (Aborted())
        return -1;
    // Text with a dot or colon cannot be an id, so the search ends here. An address that resolved
    // but did not answer gives ERROR_IO, one that did not resolve ERROR_IO_INVALID_DOMAIN_NAME.
    if (!IsValidHopwireIdAndAlias(input)) {
        if (resolved)
            SetError(ERROR_IO, "Failed to connect to server address: " + input);
        else
            SetError(ERROR_IO_INVALID_DOMAIN_NAME, "Invalid domain name: " + input);
        return -1;
    }

    Json::Value info;
    if (HopwireGetServerInfo(input, info) != 0) {
        if (resolved) {
            LOG_INFO(kLog,
                     "Input '%s' is resolvable and seems to be a valid hopwire id. But it fails when getting "
                     "server info",
                     input.c_str());
            SetError(ERROR_IO, "Failed to connect to server address: " + input);
        } else {
            LOG_ERROR(kLog, "GetServerInfo(%s) failed", input.c_str());
        }
        return -1;
    }
    if (Aborted())
        return -1;
    std::string site;
    if (HopwireGetControlServer(info, site) != 0) {
        LOG_ERROR(kLog, "Cannot get control server info from response. \n'%s'\n", Indented(info).c_str());
        return -1;
    }
    LOG_DEBUG(kLog, "Hopwire: Got control server '%s'", site.c_str());

    std::string server_id;
    if (ReadServerId(info, server_id) != 0)
        return -1;
    const Json::Value& server = Member(info, "server");
    std::string external_ip;
    // This address and the port below serve hole punching only; when missing they go on as an
    // empty text and 0.
    if (!StringMember(Member(server, "external"), "ip", external_ip))
        LOG_DEBUG(kLog, "Hopwire: failed at parsing server.external.ip (ignoring)");
    unsigned int udp_punch_port = 0;
    if (!PortMember(server, "udp_punch_port", udp_punch_port))
        LOG_DEBUG(kLog, "Hopwire: failed at parsing server.udp_punch_port (ignoring)");

    // GetConnectionList empties the list first, so candidates of the typed address are not tested
    // again. From here on the tests carry the id that the reply named.
    if (GetConnectionList(info, list) == 0 &&
        TestConnectionList(list, server_id, m_proxy_info.get(), nullptr, result) == 0) {
        LogFound(result);
        SetResult(server_id, m_proxy_info.get(), nullptr);
        return 0;
    }
    if (Aborted())
        return -1;
    if (TestHolePunching(server_id, external_ip, static_cast<uint16_t>(udp_punch_port), m_proxy_info.get(),
                         result) == 0) {
        LogFound(result);
        SetResult(server_id, m_proxy_info.get(), nullptr);
        return 0;
    }

    if (Aborted())
        return -1;
    std::vector<Connection> relay_list;
    // Points at the reply that named the relay, because the tunnel data further down is read from
    // the same one. It moves to answer only once that has given a relay; answer is declared out
    // here so that the pointer stays valid.
    const Json::Value* relay_info = &info;
    Json::Value answer;
    if (GetRelayConnectionList(info, relay_list) == 0) {
        LOG_DEBUG(kLog, "tunnel info already fetched from server id %s", server_id.c_str());
    } else {
        LOG_DEBUG(kLog, "requesting tunnel with server id %s from '%s'", server_id.c_str(), site.c_str());
        if (HopwireRequestTunnel(server_id, site, answer) != 0) {
            LOG_ERROR(kLog, "Failed in HopwireRequestTunnel: '%s' '%s'", server_id.c_str(), site.c_str());
        } else if (GetRelayConnectionList(answer, relay_list) != 0) {
            LOG_ERROR(kLog, "Failed in GetRelayConnectionList from server response.");
        } else {
            LOG_DEBUG(kLog, "Successfully request tunnel with server id %s from '%s'", server_id.c_str(),
                      site.c_str());
            relay_info = &answer;
        }
    }
    // With relay_list still empty the manager has no workers and this fails at once, so the failed
    // requests above need no exit of their own.
    if (TestConnectionList(relay_list, server_id, m_proxy_info.get(), nullptr, result) == 0) {
        LogFound(result);
        SetResult(server_id, m_proxy_info.get(), nullptr);
        return 0;
    }
    TunnelInfo tunnel;
    // Tests the same relay addresses once more, now through the tunnel: method 261 becomes 293, or
    // 309 with a proxy. An empty list fails here again.
    if (GetTunnelInfo(*relay_info, tunnel) == 0 &&
        TestConnectionList(relay_list, server_id, m_proxy_info.get(), &tunnel, result) == 0) {
        LOG_DEBUG(kLog, "connect to %s:%u through tunnel %s:%u, method = %x", result.ip.c_str(), result.port,
                  tunnel.tunnel_ip.c_str(), static_cast<unsigned>(tunnel.tunnel_port),
                  static_cast<unsigned>(result.method));
        SetResult(server_id, m_proxy_info.get(), &tunnel);
        return 0;
    }
    SetError(ERROR_IO, "Cannot connect to server, we've tried our best.");
    return -1;
}

// Not a plain query: when the flag is set it also records the error, so callers can return -1
// straight away.
bool ConnectionFinder::Aborted()
{
    if (!DriftvaleApplication::IsAbortSet(m_abort_flag))
        return false;
    LOG_INFO(kLog, "the search is aborted");
    SetError(ERROR_IO, "The search was aborted.");
    return true;
}

// A serverID of another type gives ERROR_HOPWIRE, an absent or empty one
// ERROR_HOPWIRE_SERVER_RESPONSE. server_id is written only on success.
int ConnectionFinder::ReadServerId(const Json::Value& info, std::string& server_id)
{
    const Json::Value& value = Member(Member(info, "server"), "serverID");
    if (!value.isNull() && !value.isString()) {
        LOG_ERROR(kLog, "Hopwire: failed at getting server.serverID");
        SetError(ERROR_HOPWIRE, "Failed at parsing server.serverID");
        return -1;
    }
    // Without the id every server would pass the tests below, also one that
    // anyone on the way put there.
    if (value.isNull() || value.asString().empty()) {
        LOG_ERROR(kLog, "Hopwire: response names no server.serverID");
        SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect server.serverID)");
        return -1;
    }
    server_id = value.asString();
    return 0;
}

// Makes one worker for each candidate and returns once all have ended, so a stage lasts as long as
// its slowest test. An empty list gives -1 without starting a thread.
int ConnectionFinder::TestConnectionList(const std::vector<Connection>& list,
                                         const std::string& target_server_id, const ProxyInfo* proxy,
                                         const TunnelInfo* tunnel, AutoConnectResult& result)
{
    AutoConnectManager manager;
    for (const Connection& candidate : list) {
        // The pointers alone set the bits: candidate 257 (LAN) with a proxy becomes 257 | 16 =
        // 273, and with a tunnel as well 305.
        const auto method = static_cast<AutoConnectResult::ConnectMethod>(
            candidate.method | (proxy ? AutoConnectResult::kProxyBit : 0) |
            (tunnel ? AutoConnectResult::kTunnelBit : 0));
        // One test with the user's own authentication type: trying each type
        // in turn would send the password in Basic form to a proxy that
        // offers something stronger.
        auto worker = std::make_unique<TestConnectionWorker>(candidate.ip, candidate.port, target_server_id,
                                                             proxy, tunnel, method);
        worker->SetAbortFlag(m_abort_flag);
        // The method number is the rank, so in one list LAN beats WAN even when the WAN test
        // succeeds sooner; candidates with the same method keep their list order.
        worker->SetPriority(method);
        manager.AddTest(std::move(worker));
    }
    return manager.TestConnection(result) == 0 ? 0 : -1;
}

int ConnectionFinder::TestHolePunching(const std::string& server_id, const std::string& external_ip,
                                       uint16_t udp_punch_port, const ProxyInfo* proxy,
                                       AutoConnectResult& result)
{
    // A proxy in use rules this stage out, and the search goes on to the relay; a proxy with
    // use_proxy off does not.
    if (proxy != nullptr && proxy->use_proxy)
        return -1;
    AutoConnectManager manager;
    manager.AddTest(std::make_unique<HolePunchingWorker>(server_id, external_ip, udp_punch_port,
                                                         m_punchd_port, m_punch_sleeper));
    return manager.TestConnection(result) == 0 ? 0 : -1;
}

// Shared by the server info and tunnel requests, so that both go out with the same encryption, CA
// file and proxy settings. The proxy is passed on only when use_proxy is set.
void ConnectionFinder::SetUpLookup(Hopwire& hopwire) const
{
    hopwire.SetHTTPS(m_use_encrypt, true, m_lookup_ca_file);
    if (m_proxy_info && m_proxy_info->use_proxy)
        hopwire.SetProxy(m_proxy_info->proxy_ip, m_proxy_info->proxy_port, m_proxy_info->user_name,
                         m_proxy_info->password);
}

// Asks the global server, where errno 0 in the reply means that info is usable. A failed request,
// a reply without a numeric errno and a refusal by code each record a different error.
int ConnectionFinder::HopwireGetServerInfo(const std::string& server_id, Json::Value& info)
{
    Hopwire hopwire;
    SetUpLookup(hopwire);
    hopwire.SetServerToGlobal(m_lookup_endpoint);
    hopwire.SetServerId(server_id);
    if (hopwire.GetServerInfo(info) != 0) {
        LOG_ERROR(kLog, "Hopwire: failed to get server info for '%s' from global server.", server_id.c_str());
        SetError(ERROR_IO_HOPWIRE, "failed to get server info from global server.");
        return -1;
    }
    unsigned int hopwire_errno = 0;
    if (!UIntMember(info, "errno", hopwire_errno)) {
        LOG_ERROR(kLog, "Hopwire: expect field 'errno'");
        SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect errno)");
        return -1;
    }
    if (hopwire_errno == 0) {
        LOG_INFO(kLog, "Hopwire: Successfully get server info for '%s' from global server",
                 server_id.c_str());
        ClearError();
        return 0;
    }
    LOG_INFO(kLog, "Hopwire: Failed to get server info for '%s' from global server [errno = '%u']",
             server_id.c_str(), hopwire_errno);
    const Json::Value& sites = Member(info, "sites");
    if (sites.isNull()) {
        SetHopwireError(hopwire_errno);
        return -1;
    }
    if (!sites.isArray()) {
        LOG_ERROR(kLog, "Hopwire: invalid response, expecting 'sites' as an array");
        SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect sites array)");
        return -1;
    }
    SetHopwireError(hopwire_errno);
    for (const Json::Value& entry : sites) {
        const std::string site = entry.isString() ? entry.asString() : std::string();
        hopwire.SetServer(site);
        if (site.empty() || hopwire.GetServerInfo(info) != 0) {
            LOG_ERROR(kLog, "Hopwire(%s@%s): Failed to get server info.", server_id.c_str(), site.c_str());
            SetError(ERROR_IO_HOPWIRE, "failed to get server info from " + site);
            continue;
        }
        if (!UIntMember(info, "errno", hopwire_errno)) {
            LOG_ERROR(kLog, "Hopwire(%s@%s): Expect field 'errno'.", server_id.c_str(), site.c_str());
            SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect errno)");
            return -1;
        }
        if (hopwire_errno == 0) {
            LOG_INFO(kLog, "Hopwire(%s@%s): Successfully get server info.", server_id.c_str(), site.c_str());
            ClearError();
            return 0;
        }
        LOG_INFO(kLog, "Hopwire: Failed to get server info for '%s' from server '%s'", server_id.c_str(),
                 site.c_str());
        SetHopwireError(hopwire_errno);
    }
    return -1;
}

int ConnectionFinder::HopwireGetControlServer(const Json::Value& info, std::string& site)
{
    const Json::Value& env = Member(info, "env");
    if (!env.isObject()) {
        SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect env)");
        return -1;
    }
    if (!StringMember(env, "control_host", site)) {
        SetError(ERROR_HOPWIRE_SERVER_RESPONSE, "invalid hopwire response (expect env.control_host)");
        return -1;
    }
    return 0;
}

int ConnectionFinder::HopwireRequestTunnel(const std::string& server_id, const std::string& site,
                                           Json::Value& answer)
{
    Hopwire hopwire;
    SetUpLookup(hopwire);
    hopwire.SetTimeout(kTunnelRequestTimeout);
    hopwire.SetServer(site);
    hopwire.SetServerId(server_id);
    if (hopwire.RequestTunnel(answer) != 0) {
        LOG_ERROR(kLog, "Hopwire(%s@%s): failed to request tunnel", server_id.c_str(), site.c_str());
        SetError(ERROR_IO, "failed to request tunnel from " + site);
        return -1;
    }
    // Starts at 0, so an answer without errno passes, unlike in HopwireGetServerInfo.
    // GetRelayConnectionList in the caller then decides whether it names a relay.
    unsigned int hopwire_errno = 0;
    UIntMember(answer, "errno", hopwire_errno);
    if (hopwire_errno != 0) {
        LOG_INFO(kLog, "Hopwire(%s@%s): request tunnel (%u)", server_id.c_str(), site.c_str(), hopwire_errno);
        SetHopwireError(hopwire_errno);
        return -1;
    }
    return 0;
}

// Turns a service code into an error of this class: 11 gives ERROR_HOPWIRE_SERVER_LIMIT with its
// text, 10 is not in the table and gives ERROR_HOPWIRE with "unknown error code 10", and 0 clears
// the error.
void ConnectionFinder::SetHopwireError(unsigned int hopwire_errno)
{
    if (hopwire_errno == 0) {
        ClearError();
        return;
    }
    for (const HopwireErrorText& known : kHopwireErrors) {
        if (known.hopwire_errno == hopwire_errno) {
            SetError(known.error, known.text);
            return;
        }
    }
    SetError(ERROR_HOPWIRE, "unknown error code " + std::to_string(hopwire_errno));
}

// Stores how the path was reached and clears the error that earlier stages left. A null pointer
// means unused, and clearing before copying keeps the last search's proxy or tunnel from showing
// through.
void ConnectionFinder::SetResult(const std::string& server_id, const ProxyInfo* proxy,
                                 const TunnelInfo* tunnel)
{
    m_result_server_id = server_id;
    m_result_proxy.clear();
    if (proxy != nullptr) {
        m_result_proxy = *proxy;
        m_result_proxy.use_proxy = true;
    }
    m_result_proxy.use_sys_proxy = false;
    m_result_tunnel.clear();
    if (tunnel != nullptr)
        m_result_tunnel = *tunnel;
    ClearError();
}

void ConnectionFinder::ClearResult()
{
    SetResult("", nullptr, nullptr);
}

void ConnectionFinder::SetError(Error error, const std::string& message)
{
    m_error_code = error;
    m_error_message = message;
}

void ConnectionFinder::ClearError()
{
    SetError(ERROR_OK, "");
}

// Tells whether a search found another path than the stored one. finder must be the one that
// produced result, since its proxy and tunnel are compared. A change of method alone counts: the
// same address and port found as 257 in place of 1 gives true.
bool ConnectionFinder::IsConnectionChanged(const ConnectionEntry& conn_entry, const ConnectionFinder& finder,
                                           const AutoConnectResult& result)
{
    const ConnectionInfo& stored = conn_entry.connection_info;
    if (ustring(result.ip.c_str()) != stored.server_ip)
        return true;
    if (static_cast<int>(result.port) != stored.server_port)
        return true;
    if (static_cast<int>(result.method) != stored.c_mode)
        return true;
    // Proxy and tunnel settings count only if the method uses them; otherwise stored leftovers
    // would mark an unchanged path as changed.
    if (AutoConnectResult::IsProxyConnect(result.method) && finder.GetProxy() != conn_entry.proxy_info)
        return true;
    return AutoConnectResult::IsTunnelConnect(result.method) && finder.GetTunnel() != conn_entry.tunnel_info;
}

int GetSystemProxy(ProxyInfo&)
{
    return -1;
}
