/*
 * Builds the requests for the daemon as PObject values from stored connection and session records.
 * CommandRequest lays down the action and any identifiers; the other request builders start from
 * it and add a payload or a few keys of their own. Nothing is sent or kept here: the caller hands
 * the result to IPC::handleCommand.
 */
#include "ui-client/ui-client2/daemon/daemon-commands.h"

#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

ustring Text(const std::string& text)
{
    return ustring(text);
}

} // namespace

void ConnectionEntryToPObject(const ConnectionEntry& entry, PObject& payload)
{
    const ConnectionInfo& conn = entry.connection_info;
    const ProxyInfo& proxy = entry.proxy_info;
    const TunnelInfo& tunnel = entry.tunnel_info;
    payload["connection_id"] = conn.conn_id;
    payload["connection_mode"] = conn.c_mode;
    payload["server_ip"] = conn.server_ip;
    payload["server_port"] = conn.server_port;
    payload["username"] = conn.username;
    payload["session"] = conn.session;
    payload["computer_name"] = conn.computer_name;
    payload["use_ssl"] = conn.use_ssl;
    payload["package_version"] = static_cast<int64_t>(conn.version_info.build_number);
    payload["package_major"] = conn.version_info.major;
    payload["package_minor"] = conn.version_info.minor;
    payload["ssl_allow_untrust"] = conn.ssl_allow_untrust && !conn.ssl_signature.empty();
    payload["ssl_server_hostname"] = Text(GetSSLHostname(conn));
    payload["ssl_signature"] = conn.ssl_signature;
    payload["use_tunnel"] = tunnel.use_tunnel;
    payload["tunnel_ip"] = Text(tunnel.tunnel_ip);
    payload["tunnel_port"] = static_cast<int>(tunnel.tunnel_port);
    payload["use_proxy"] = proxy.use_proxy;
    payload["use_sys_proxy"] = proxy.use_sys_proxy;
    payload["proxy_ip"] = Text(proxy.proxy_ip);
    payload["proxy_port"] = static_cast<int>(proxy.proxy_port);
    payload["proxy_username"] = Text(proxy.user_name);
    // The proxy's own password does travel in the payload, next to the session token above, so a
    // filled payload should not be logged whole.
    payload["proxy_password"] = Text(proxy.password);
    payload["proxy_domain"] = Text(proxy.domain);
    payload["proxy_host"] = Text(proxy.host);
}

void SessionInfoToPObject(const SessionInfo& info, PObject& payload)
{
    ustring config_path(SessionFolderPath(info.session_id));
    // Rewrites config_path in place, so it has to run before the value is stored in the payload
    // below.
    SHAPIGetRealPath(config_path);
    payload["session_id"] = info.session_id;
    payload["connection_id"] = info.conn_id;
    payload["share_name"] = info.share_name;
    payload["view_id"] = info.view_id;
    payload["node_id"] = info.node_id;
    payload["sync_folder"] = info.sync_folder;
    payload["config_path"] = config_path;
    payload["read_only"] = info.isReadOnly();
}

// An identifier is left out only when it is not given; 0 counts as given. CommandRequest("link")
// holds just the action, while CommandRequest("pause", 0) also holds "connection_id" 0.
PObject CommandRequest(const char* action, std::optional<uint64_t> connection_id,
                       std::optional<uint64_t> session_id)
{
    PObject request;
    request["action"] = action;
    if (connection_id)
        request["connection_id"] = *connection_id;
    if (session_id)
        request["session_id"] = *session_id;
    return request;
}

PObject ConnectionRequest(const char* action, const ConnectionEntry& entry)
{
    // No identifier is passed, because the payload brings "connection_id" itself.
    PObject request = CommandRequest(action);
    ConnectionEntryToPObject(entry, request);
    return request;
}

PObject AddSessionRequest(const SessionInfo& info, bool sync_mode)
{
    PObject request = CommandRequest("add_session");
    request["sync_mode"] = sync_mode;
    SessionInfoToPObject(info, request);
    return request;
}

PObject ReloadSessionRequest(uint64_t session_id, std::optional<bool> read_only)
{
    // The nullopt fills the connection's place; without it the session's number would go out as
    // "connection_id".
    PObject request = CommandRequest("reload_session", std::nullopt, session_id);
    // What counts is whether read_only was given, not its value. ReloadSessionRequest(7) asks for
    // the filters and has no "read_only"; ReloadSessionRequest(7, false) leaves the filters alone
    // and sends "read_only" as false.
    request["do_reload_filter"] = !read_only.has_value();
    if (read_only)
        request["read_only"] = *read_only;
    return request;
}
