/*
 * Turns an error code into one of the subclass's reactions. Codes with a plain meaning map
 * straight to a reaction, while unclear ones go through a verification: Search looks for the
 * server again and queries its versions, then Apply compares what came back with the connection
 * and chooses. Apply often reports its verdict by calling HandleError again with a more specific
 * code, so the two are mutually recursive and end only because those codes lead to a reaction or
 * to nothing. The Verification value carries everything between the two halves, which lets them
 * run on different threads.
 */
#include "lib/autoconn/error-handler.h"

#include "lib/autoconn/certificate-hostname.h"
#include "lib/autoconn/connection-finder.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"

namespace {

const ustring kErrorHandlerLog("error_handler");
constexpr unsigned kQueryTimeout = 60;

} // namespace

int ErrorHandler::HandleError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code)
{
    LOG_INFO(kErrorHandlerLog, "handling error code %d", static_cast<int>(code));
    switch (code) {
    case ERROR_NONE:
        break;
    // The view, local folder or watch of this one task is at fault, so the session is disabled and
    // the connection's other sessions are left alone.
    case ERROR_DAEMON_VIEW:
    case ERROR_DAEMON_VIEW_INVALID_PATH:
    case ERROR_DAEMON_LOCAL_FOLDER_MISS:
    case ERROR_DAEMON_LOCAL_WATCH_VOL_UMOUNT:
    case ERROR_DAEMON_INITIAL_WATCH:
        DisableSession(session, code);
        break;
    case ERROR_DAEMON_PRIV_NA:
    case ERROR_DAEMON_REMOTE_QUOTA:
    case ERROR_DAEMON_REMOTE_DISK_FULL:
    case ERROR_DAEMON_LOCAL_DISK_FULL:
    case ERROR_DAEMON_SHARE_NOT_MOUNT:
        PauseSession(session, code);
        break;
    case ERROR_DAEMON_PRIV_RO:
        ReloadSessionReadOnly(session);
        break;
    // These codes don't tell whether the server moved, was replaced or was upgraded, so a search
    // has to settle it first. ERROR_UI_VERSION is here too because its reaction needs the version
    // numbers the server query brings.
    case ERROR_DAEMON_AUTH:
    case ERROR_DAEMON_IO:
    case ERROR_DAEMON_VERSION:
    case ERROR_DAEMON_SERVER_VERSION_CHANGED:
    case ERROR_UI_VERSION:
        // The result is dropped: a verification that failed and one that chose a reaction look the
        // same to HandleError's caller, and only the log tells them apart.
        VerifyError(conn, session, code);
        break;
    // Final verdicts, several of them raised by Apply. They must not lead back into VerifyError,
    // or a verdict would start the search that produced it again.
    case ERROR_UI_VERSION_OLD_SERVER:
    case ERROR_UI_VERSION_OLD_CLIENT:
    case ERROR_UI_SERVER_CHANGED:
    case ERROR_UI_IO:
    case ERROR_UI_AUTH:
    case ERROR_UI_SSL_VERIFY_FAIL:
    case ERROR_UI_SSL_CHANGE:
        PauseConnection(conn, code);
        break;
    default:
        LOG_ERROR(kErrorHandlerLog, "unknown error code %d", static_cast<int>(code));
        break;
    }
    return 0;
}

// Defined here, where ConnectionFinder is a complete type: the header only forward declares it,
// and unique_ptr needs the full class to destroy the finder. Owning the finder also makes a
// Verification movable but not copyable.
ErrorHandler::Verification::Verification() = default;
ErrorHandler::Verification::~Verification() = default;
ErrorHandler::Verification::Verification(Verification&&) noexcept = default;
ErrorHandler::Verification& ErrorHandler::Verification::operator=(Verification&&) noexcept = default;

int ErrorHandler::VerifyError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code)
{
    return Apply(conn, session, Search(conn, code));
}

ErrorHandler::Verification ErrorHandler::Search(const ConnectionInfo& conn, ErrorCode code)
{
    LOG_INFO(kErrorHandlerLog, "Verify error code: %d", static_cast<int>(code));
    Verification v;
    v.code = code;
    v.finder = std::make_unique<ConnectionFinder>();
    // The lookup keeps its HTTPS with verification: the addresses it names
    // decide where the server query below goes.
    ConnectionFinder& finder = *v.finder;
    if (GetSystemProxy(v.system_proxy) == 0) {
        finder.SetProxy(v.system_proxy);
    } else {
        v.system_proxy = ProxyInfo();
    }
    // Comes after the defaults and before the search, so what the subclass sets is in force for
    // it. The hook runs on whatever thread called Search.
    SetUpFinder(finder);
    v.found = finder.FindConnection(conn.server_name.str(), v.result) >= 0;
    // Stops before the query for another server or a foreign protocol, leaving query_result at -1.
    // Apply makes the same checks in the same order before it reads query_result; if the two drift
    // apart, a skipped query would pass for a failed one.
    if (!v.found || v.result.database_id != conn.bh_id.str() || v.result.proto_version / 10 != 7) {
        return v;
    }
    ConnectionEntry entry;
    entry.connection_info = conn;
    entry.proxy_info = v.system_proxy;
    entry.tunnel_info = finder.GetTunnel();
    v.queried = true;
    v.query_result = QueryServer(entry, v.info, &v.query_error);
    return v;
}

// Works from the Verification alone, without searching again itself. Once found is true the finder
// is dereferenced, so a moved-from Verification must not be passed in.
int ErrorHandler::Apply(const ConnectionInfo& conn, const SessionInfo& session, const Verification& v)
{
    const ErrorCode code = v.code;
    if (!v.found) {
        LOG_ERROR(kErrorHandlerLog, "failed to verify error code %d", static_cast<int>(code));
        return -1;
    }
    const AutoConnectResult& result = v.result;
    if (result.database_id != conn.bh_id.str()) {
        LOG_ERROR(kErrorHandlerLog, "server is changed, database id %s -> %s", conn.bh_id.c_str(),
                  result.database_id.c_str());
        HandleError(conn, session, ERROR_UI_SERVER_CHANGED);
        return 0;
    }
    // Integer division accepts 70 to 79. For example, 69 / 10 is 6 and reports an old server,
    // while 80 / 10 is 8 and reports an old client.
    if (result.proto_version / 10 != 7) {
        LOG_ERROR(kErrorHandlerLog, "protocol mismatch: version = %u", result.proto_version);
        HandleError(conn, session,
                    result.proto_version < 70 ? ERROR_UI_VERSION_OLD_SERVER : ERROR_UI_VERSION_OLD_CLIENT);
        return 0;
    }
    if (v.query_result < 0) {
        if (v.query_error == Driftvale::ERROR_CHANNEL_SSL_CHANGE) {
            // Another certificate than the accepted one: whatever it reports
            // about its build must not drive an upgrade.
            HandleError(conn, session, ERROR_UI_SSL_CHANGE);
            return 0;
        }
        LOG_ERROR(kErrorHandlerLog, "Failed to get server info from '%s'", conn.server_ip.c_str());
        return -1;
    }
    const ConnectionFinder& finder = *v.finder;
    const Driftvale::ServerInfo& info = v.info;
    switch (code) {
    case ERROR_DAEMON_SERVER_VERSION_CHANGED:
        return HandleVersionChange(conn, session, finder, info, result);
    case ERROR_DAEMON_IO:
        LOG_INFO(kErrorHandlerLog, "connection error is recovered");
        ReloadConnection(conn, finder, result);
        return 0;
    case ERROR_UI_VERSION:
        LOG_INFO(kErrorHandlerLog, "server version is incompatible.");
        return HandleIncompatibleVersion(conn, finder, info, result);
    case ERROR_DAEMON_AUTH:
        HandleError(conn, session, ERROR_UI_AUTH);
        return 0;
    // Goes back through HandleError into the virtual VerifyError, this time with ERROR_UI_VERSION,
    // so a second verification runs and ends in HandleIncompatibleVersion.
    case ERROR_DAEMON_VERSION:
        HandleError(conn, session, ERROR_UI_VERSION);
        return 0;
    default:
        // The server answered as expected and no reaction fits, so ERROR_NONE does nothing and the
        // verification still counts as successful.
        HandleError(conn, session, ERROR_NONE);
        return 0;
    }
}

int ErrorHandler::PrepareFromStored(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                    const Driftvale::ServerInfo& info, const AutoConnectResult& result,
                                    ConnectionEntry& stored, ConnectionEntry& fresh)
{
    if (SystemDB::getConnectionEntryByConnID(conn.conn_id, stored) < 0) {
        LOG_ERROR(kErrorHandlerLog, "failed to get connection entry #%llu",
                  static_cast<unsigned long long>(conn.conn_id));
        return -1;
    }
    PrepareNewConnection(stored, finder, info, result, fresh);
    return 0;
}

int ErrorHandler::HandleVersionChange(const ConnectionInfo& conn, const SessionInfo& session,
                                      const ConnectionFinder& finder, const Driftvale::ServerInfo& info,
                                      const AutoConnectResult& result)
{
    ConnectionEntry stored;
    ConnectionEntry fresh;
    if (PrepareFromStored(conn, finder, info, result, stored, fresh) < 0) {
        return -1;
    }
    const int from = static_cast<int>(stored.connection_info.version_info.build_number);
    const int to = static_cast<int>(info.package[2]);
    const int r = UpgradeConnection(stored, fresh);
    if (r == 0) {
        LOG_INFO(kErrorHandlerLog, "Handle server version change from %d to %d", from, to);
        return 0;
    }
    // A positive answer from UpgradeConnection is neither success nor failure: nothing more is
    // done and the caller gets 0.
    if (r > 0) {
        HandleError(conn, session, ERROR_NONE);
        return 0;
    }
    LOG_ERROR(kErrorHandlerLog, "Failed to handle server version change from %d to %d", from, to);
    return -1;
}

int ErrorHandler::HandleIncompatibleVersion(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                            const Driftvale::ServerInfo& info,
                                            const AutoConnectResult& result)
{
    ConnectionEntry stored;
    ConnectionEntry fresh;
    if (PrepareFromStored(conn, finder, info, result, stored, fresh) < 0) {
        return -1;
    }
    // Called directly because HandleError would send ERROR_UI_VERSION to verification again and
    // never finish. The stored entry is read before this, so a failed read returns -1 with the
    // connection not yet paused.
    PauseConnection(conn, ERROR_UI_VERSION);
    UpdateServerPackageInformation(stored, fresh);
    return 0;
}

int ErrorHandler::QueryServer(const ConnectionEntry& entry, Driftvale::ServerInfo& info,
                              Driftvale::Error* error)
{
    const ConnectionInfo& conn = entry.connection_info;
    Driftvale client;
    if (entry.proxy_info.use_proxy && !entry.proxy_info.proxy_ip.empty()) {
        client.SetProxy(entry.proxy_info);
    }
    if (entry.tunnel_info.use_tunnel) {
        client.SetTunnel(entry.tunnel_info);
    }
    client.SetServer(conn.server_ip.str(), static_cast<unsigned>(conn.server_port));
    client.SetSSL(conn.use_ssl, !conn.ssl_allow_untrust, CertificateHostname(conn), conn.ssl_signature.str());
    client.SetTimeout(kQueryTimeout);
    if (client.QueryServer(info) < 0) {
        LOG_ERROR(kErrorHandlerLog, "QueryServer to %s failed: %s (%d)", conn.server_ip.c_str(),
                  client.GetLastErrorMessage().c_str(), static_cast<int>(client.GetLastError()));
        // Written only on failure; after a success the caller's variable keeps its earlier value.
        if (error != nullptr) {
            *error = client.GetLastError();
        }
        return -1;
    }
    return 0;
}

void ErrorHandler::PrepareNewConnection(const ConnectionEntry& old_entry, const ConnectionFinder& finder,
                                        const Driftvale::ServerInfo& info, const AutoConnectResult& result,
                                        ConnectionEntry& new_entry)
{
    // Copies the whole connection first, so whatever is not overwritten below, such as the
    // connection's id and SSL settings, carries over to the new entry.
    new_entry.connection_info = old_entry.connection_info;
    ConnectionInfo& conn = new_entry.connection_info;
    conn.server_ip = result.ip;
    conn.server_port = static_cast<int>(result.port);
    conn.c_mode = result.method;
    // The package array holds major, minor and build in that order: {3, 1, 500} gives major 3,
    // minor 1, build 500.
    conn.version_info.major = static_cast<int>(info.package[0]);
    conn.version_info.minor = static_cast<int>(info.package[1]);
    conn.version_info.build_number = static_cast<long>(info.package[2]);
    // The old entry's proxy and tunnel are not copied. On a path without them new_entry keeps what
    // it came with, so callers should pass a newly constructed entry, as PrepareFromStored's
    // callers do.
    if (AutoConnectResult::IsProxyConnect(result.method)) {
        new_entry.proxy_info = finder.GetProxy();
    }
    if (AutoConnectResult::IsTunnelConnect(result.method)) {
        new_entry.tunnel_info = finder.GetTunnel();
    }
}
