/*
 * Carries out the link, reload and unlink commands for server connections. A request is checked
 * and unpacked into connection, proxy and tunnel records, which then go to the ConnectionManager.
 * Around that change the workers, the long pollers and the syncer are held back or started again,
 * so that transfers under way let go of the connection first. Sessions themselves stay in the
 * Registry, where a later link finds them by connection id.
 */
#include "client/core/daemon/internal/connection-commands.h"

#include <vector>

#include "client/core/abort/abort-filter.h"
#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/syncer.h"
#include "lib/log/logger.h"

namespace {

// A link or reload needs these four members; their values are taken as
// they come, and a wrong one shows as the first request's error.
bool HasConnectionMembers(const PObject& request)
{
    for (const char* key : {"connection_id", "server_ip", "server_port", "session"}) {
        if (!request.hasMember(key)) {
            return false;
        }
    }
    return true;
}

// The connection a link or reload request describes; false, with the
// error in reply, when it lacks one of those members.
bool ReadConnection(const PObject& request, PObject& reply, ConnectionInfo& info, ProxyInfo& proxy,
                    TunnelInfo& tunnel)
{
    // Checked before the records are touched: on failure the caller's info, proxy and tunnel stay
    // as they were and only the reply is written.
    if (!HasConnectionMembers(request)) {
        LOG_ERROR(kComponent, "invalid parameters.");
        reply["error"] = "Invalid parameters";
        return false;
    }
    prepare_connection_info(request, info, proxy, tunnel);
    return true;
}

std::string Utf8(const PObject& value)
{
    return value.asString().str();
}

// The records the log shows: addresses and ports, never a token or password.
void LogConnection(const char* what, const ConnectionInfo& info, const ProxyInfo* proxy,
                   const TunnelInfo* tunnel)
{
    LOG_INFO(kComponent, "connection #%llu is %s:", static_cast<unsigned long long>(info.conn_id), what);
    LOG_INFO(kComponent, "server = %s:%u", info.server_ip.c_str(), static_cast<unsigned>(info.server_port));
    LOG_INFO(kComponent, "ssl = %u:%u", info.use_ssl ? 1u : 0u, info.ssl_allow_untrust ? 1u : 0u);
    // Null stands for "not used", the same pointers the ConnectionManager gets, so the log shows
    // what is really applied.
    if (proxy != nullptr) {
        LOG_INFO(kComponent, "proxy: %s:%u", proxy->proxy_ip.c_str(),
                 static_cast<unsigned>(proxy->proxy_port));
    }
    if (tunnel != nullptr) {
        LOG_INFO(kComponent, "tunnel: %s:%u", tunnel->tunnel_ip.c_str(),
                 static_cast<unsigned>(tunnel->tunnel_port));
    }
}

} // namespace

// Resets the three records first, so nothing from an earlier use survives in a reused one.
// ReadConnection has checked just the four required members; the others are read whether or not
// the request has them.
void prepare_connection_info(const PObject& request, ConnectionInfo& info, ProxyInfo& proxy,
                             TunnelInfo& tunnel)
{
    info = ConnectionInfo();
    proxy = ProxyInfo();
    tunnel = TunnelInfo();
    info.conn_id = request["connection_id"].asUInt64();
    info.c_mode = request["connection_mode"].asInt32();
    info.server_ip = request["server_ip"].asString();
    info.server_port = request["server_port"].asInt32();
    info.session = request["session"].asString();
    info.username = request["username"].asString();
    info.computer_name = request["computer_name"].asString();
    info.use_ssl = request["use_ssl"].asBool();
    info.ssl_allow_untrust = request["ssl_allow_untrust"].asBool();
    info.server_name = request["ssl_server_hostname"].asString();
    info.ssl_signature = request["ssl_signature"].asString();
    info.version_info.build_number = request["package_version"].asUInt32();
    info.version_info.major = request["package_major"].asInt32();
    info.version_info.minor = request["package_minor"].asInt32();
    proxy.use_proxy = request["use_proxy"].asBool();
    proxy.use_sys_proxy = request["use_sys_proxy"].asBool();
    proxy.proxy_ip = Utf8(request["proxy_ip"]);
    proxy.proxy_port = request["proxy_port"].asUInt16();
    proxy.user_name = Utf8(request["proxy_username"]);
    proxy.password = Utf8(request["proxy_password"]);
    proxy.domain = Utf8(request["proxy_domain"]);
    proxy.host = Utf8(request["proxy_host"]);
    tunnel.use_tunnel = request["use_tunnel"].asBool();
    tunnel.tunnel_ip = Utf8(request["tunnel_ip"]);
    tunnel.tunnel_port = request["tunnel_port"].asUInt16();
}

// The order matters: the connection must be in the ConnectionManager before its sessions are
// registered for polling and their pulls queued, because both work over it. A refused connection
// therefore ends the method before any session is touched.
void DriftvaleApp::add_connection(const PObject& request, PObject& reply)
{
    ConnectionInfo info;
    ProxyInfo proxy;
    TunnelInfo tunnel;
    if (!ReadConnection(request, reply, info, proxy, tunnel))
        return;
    // A proxy that is switched on but has no address counts as no proxy, and the connection is
    // then made directly or through the tunnel.
    const ProxyInfo* use_proxy = proxy.use_proxy && !proxy.proxy_ip.empty() ? &proxy : nullptr;
    const TunnelInfo* use_tunnel = tunnel.use_tunnel ? &tunnel : nullptr;
    LogConnection("added", info, use_proxy, use_tunnel);
    if (ConnectionManager::getInstance().add(info, use_proxy, use_tunnel) != 0) {
        LOG_WARNING(kComponent, "connection #%llu (%s:%u) is not added",
                    static_cast<unsigned long long>(info.conn_id), info.server_ip.c_str(),
                    static_cast<unsigned>(info.server_port));
        return;
    }
    // Sessions kept across an unlink of their connection lost its long
    // poller with it: they poll again, from a pull that catches up first.
    Syncer* const pulls = syncer();
    // Without a syncer there is nothing to pull with; the connection stays added and its sessions
    // are left alone.
    if (pulls == nullptr)
        return;
    // Only the connection id is set, so that the search picks out the sessions of this connection.
    Registry::SearchCriteria criteria;
    criteria.connection_id = info.conn_id;
    std::vector<Registry::Entry> sessions;
    Registry::getInstance().Find(criteria, sessions);
    for (const Registry::Entry& session : sessions) {
        LongPollManager::GetInstance().Register(info.conn_id, session.sess_id, pulls);
        pulls->AddPullEventJob(session.sess_id);
    }
}

// Runs as a bracket: pause the workers, interrupt those on this connection, pause its long polls
// and interrupt its pulls, swap the settings, then resume. No path leaves between pause and
// resume, and a new early return there would leave the workers paused.
void DriftvaleApp::reload_connection(const PObject& request, PObject& reply)
{
    ConnectionInfo info;
    ProxyInfo proxy;
    TunnelInfo tunnel;
    if (!ReadConnection(request, reply, info, proxy, tunnel))
        return;
    const ProxyInfo* use_proxy = proxy.use_proxy ? &proxy : nullptr;
    const TunnelInfo* use_tunnel = tunnel.use_tunnel ? &tunnel : nullptr;

    // Transfers on the connection give their channels back before the pool
    // waits for them.
    AbortFilter filter;
    filter.SetConnection(info.conn_id);
    pause_worker();
    interrupt_worker(filter);
    LongPollManager::GetInstance().Pause(info.conn_id);
    // The syncer can be null, in which case there are no pulls to interrupt.
    if (Syncer* const pulls = syncer())
        pulls->Interrupt(info.conn_id);
    LogConnection("reloaded", info, use_proxy, use_tunnel);
    if (ConnectionManager::getInstance().reload(info, use_proxy, use_tunnel) != 0) {
        LOG_WARNING(kComponent, "connection #%llu (%s:%u) is not reloaded",
                    static_cast<unsigned long long>(info.conn_id), info.server_ip.c_str(),
                    static_cast<unsigned>(info.server_port));
    }
    // Reached after a failed reload as well: the failure is only logged, and workers and long
    // polls must run again either way.
    resume_worker();
    LongPollManager::GetInstance().Resume(info.conn_id);
}

// Connection id 0 means every connection: 7 removes connection 7 and its long polls, 0 clears the
// manager and all long polls. Workers are paused and interrupted before the removal, so that
// transfers give up the connection first. Nothing is written to the reply.
void DriftvaleApp::remove_connection(const PObject& request, PObject&)
{
    const uint64_t conn_id = request["connection_id"].asUInt64();
    AbortFilter filter;
    filter.SetConnection(conn_id);
    pause_worker();
    interrupt_worker(filter);
    LOG_INFO(kComponent, "connection #%llu is removed", static_cast<unsigned long long>(conn_id));
    if (conn_id != 0) {
        ConnectionManager::getInstance().remove(conn_id);
        LongPollManager::GetInstance().Remove(conn_id, 0);
    } else {
        ConnectionManager::getInstance().clear();
        LongPollManager::GetInstance().RemoveAll();
    }
    // Both branches meet here, so that the workers paused above always go on with the connections
    // that are left.
    resume_worker();
}
