/*
 * Runs the dialogs' server requests, one fresh Driftvale client per call. SetUp applies proxy,
 * tunnel, SSL, server and credentials, the request runs, and the answer is copied into the UI's
 * own types; failures come back as ERR_ codes through ProtoErr2ErrorCode. No state is kept here
 * between calls: AuthSession stores the session and certificate signature in the caller's
 * ConnectionInfo, and the calls "BySession" read them from there, so a login has to come first.
 * ConvertChannelToSSL instead upgrades a channel that the caller already has.
 */
#include "ui-client/ui-client2/server-calls/proto-ui.h"

#include <cctype>
#include <string>
#include <vector>

#include "include/error-code.h"
#include "lib/autoconn/certificate-hostname.h"
#include "lib/crypto/digest.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/ui-protocol/driftvale.h"
#include "ui-client/ui-client2/server-calls/server-calls-internal.h"

namespace {

// kUserAndSession sets the user name and password as well as the session; kNone sends neither.
enum class Credentials { kNone, kUser, kUserAndSession };

// The settings every request shares, in the order the client applies them.
void SetUp(Driftvale& client, const ConnectionInfo& conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
           bool use_ssl, Credentials credentials, int* abort_flag = nullptr)
{
    // A proxy that is switched on but has no host is passed over, and the request goes out without
    // it.
    if (proxy.use_proxy && !proxy.proxy_ip.empty()) {
        client.SetProxy(proxy);
    }
    if (tunnel.use_tunnel) {
        client.SetTunnel(tunnel);
    }
    // Allowing untrusted certificates turns verification off in the second argument. The stored
    // signature goes along in both modes, so the client has it to compare with.
    client.SetSSL(use_ssl, !conn.ssl_allow_untrust, GetSSLHostname(conn), conn.ssl_signature.str());
    client.SetServer(conn.server_ip.str(), static_cast<unsigned>(conn.server_port));
    if (credentials != Credentials::kNone) {
        client.SetUser(conn.username.str(), conn.password.str());
    }
    if (credentials == Credentials::kUserAndSession) {
        client.SetSession(conn.session.str());
    }
    client.SetTimeout(kRequestTimeout);
    // Null for requests that cannot be aborted.
    client.SetAbortFlag(abort_flag);
}

// Call it straight after the failed request, because it reads the client's last error.
int Failed(const Driftvale& client, const char* function)
{
    LOG_ERROR(kLog, "%s: %s.\n", function, client.GetLastErrorMessage().c_str());
    return ProtoErr2ErrorCode(client.GetLastError());
}

// "AB:CD:..." of the SHA-256 of der; empty for no certificate.
std::string Fingerprint(const std::string& der)
{
    if (der.empty()) {
        return std::string();
    }
    const std::string hex = Digest::HexOf(Digest::SHA256, der.data(), der.size());
    std::string out;
    // Takes two hex digits at a time: "ab01" becomes "AB:01". The 64 digits of a SHA-256 give 95
    // characters with their 31 colons.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (i > 0) {
            out += ':';
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

int AuthSession(const char* function, ConnectionInfo* conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
                bool use_ssl, const std::string& renew_session, PresentedCertificate* presented)
{
    // Cleared first, so after a success or an unrelated error the caller does not see a
    // certificate from an earlier attempt.
    if (presented) {
        *presented = PresentedCertificate();
    }
    Driftvale client;
    // The old session is not set on the client. For a renewal it travels only as the renew_session
    // argument below.
    SetUp(client, *conn, proxy, tunnel, use_ssl, Credentials::kUser);
    std::string session;
    std::string signature;
    if (client.AuthSession(conn->computer_name.str(), session, signature, false, renew_session) < 0) {
        const Driftvale::Error error = client.GetLastError();
        // The signature is stored only in lenient mode. The test for an empty one keeps a failure
        // without a certificate from wiping a signature accepted earlier.
        if (conn->ssl_allow_untrust && error == Driftvale::ERROR_CHANNEL_SSL_VERIFY && !signature.empty()) {
            // Handed back for the user to confirm; nothing was sent to it.
            conn->ssl_signature = signature;
        }
        // Covers strict mode and a changed certificate too. For a change, conn keeps the old
        // signature and the new one is found only in presented, so accepting it is a separate step
        // for the caller.
        if (presented &&
            (error == Driftvale::ERROR_CHANNEL_SSL_VERIFY || error == Driftvale::ERROR_CHANNEL_SSL_CHANGE)) {
            presented->signature = signature;
            presented->sha256_fingerprint = Fingerprint(client.GetPresentedCertificate());
        }
        return Failed(client, function);
    }
    // Written only on success, so a failed renewal leaves the old session in place. renew_session
    // may refer to conn->session itself, which is another reason not to assign it before the
    // request is done.
    conn->session = session;
    conn->ssl_signature = signature;
    return 0;
}

void ConvertViews(const Driftvale::UserInfo& user, std::list<View>* views)
{
    for (const Driftvale::View& share : user.view_list) {
        View view;
        view.view_id = share.view_id;
        // A share without a node id of its own uses its view id: view 5 with node 0 gets node 5.
        view.node_id = share.node_id != 0 ? share.node_id : share.view_id;
        view.name = share.name;
        view.is_encryption = share.is_encryption;
        view.is_mounted = share.is_mounted;
        // Any privilege other than these two leaves both flags false, which the UI sees as full
        // access.
        view.is_ro = share.privilege == Driftvale::PRIV_RO;
        view.is_denied = share.privilege == Driftvale::PRIV_NA;
        views->push_back(view);
    }
}

int ListView(const char* function, std::list<View>* views, const ConnectionInfo& conn, const ProxyInfo& proxy,
             const TunnelInfo& tunnel, bool use_ssl, Credentials credentials, int* abort_flag)
{
    // Cleared before the request, so a failure leaves an empty list and not the shares of an
    // earlier call.
    views->clear();
    Driftvale client;
    SetUp(client, conn, proxy, tunnel, use_ssl, credentials, abort_flag);
    Driftvale::UserInfo user;
    if (client.QueryUser(user) < 0) {
        return Failed(client, function);
    }
    ConvertViews(user, views);
    return 0;
}

bool IsLenient(const ConnectionInfo& conn)
{
    return conn.ssl_allow_untrust;
}

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Works in two steps: the client's own error names are matched first by exact value, and only what
// is left is read as a server code by its category bits. Several causes share one result, so the
// log line from Failed is where the exact error can still be seen.
int ProtoErr2ErrorCode(int error)
{
    switch (error) {
    case Driftvale::ERROR_OK:
        return ERR_OK;
    case Driftvale::ERROR_INVALID_ARGUMENT:
        return ERR_INVAL;
    case Driftvale::ERROR_CHANNEL_IO:
        return ERR_IO;
    case Driftvale::ERROR_CHANNEL_SSL_VERIFY:
        return ERR_SSL_VERIFY_FAIL;
    case Driftvale::ERROR_CHANNEL_SSL_CHANGE:
        return ERR_SSL_CHANGE;
    case Driftvale::ERROR_PROTOCOL:
    case Driftvale::ERROR_PROTOCOL_MISMATCH:
    case Driftvale::ERROR_PROTOCOL_VERSION_TOO_LOW:
    case Driftvale::ERROR_PROTOCOL_VERSION_TOO_HIGH:
        return ERR_VERSION;
    case Driftvale::ERROR_SERVER:
    case Driftvale::ERROR_SERVER_INTERNAL:
        return ERR_SYS;
    case Driftvale::ERROR_VIEW:
    case Driftvale::ERROR_VIEW_INVALID:
    case Driftvale::ERROR_VIEW_READ_ONLY:
    case Driftvale::ERROR_VIEW_INVALID_PATH:
        return ERR_VIEW;
    case Driftvale::ERROR_VIEW_ACCESS_DENIED:
        return ERR_PERMISS;
    case Driftvale::ERROR_SESSION:
    case Driftvale::ERROR_SESSION_INVALID:
    case Driftvale::ERROR_USER_BHOS_DISABLED:
    case Driftvale::ERROR_USER_HOME_DISABLED:
    case Driftvale::ERROR_USER_ADMIN_REQUIRED:
        return ERR_AUTH;
    case Driftvale::ERROR_USER:
    case Driftvale::ERROR_USER_DISABLED:
        return ERR_USER;
    case Driftvale::ERROR_USER_PASSWORD:
        return ERR_PASSWORD;
    default:
        break;
    }
    // Anything else is a server protocol error code, whose category sits in
    // bits 12 to 15.
    switch (error & 0xF000) {
    case 0x1000:
        return ERR_USER;
    case 0x2000:
        return ERR_AUTH;
    case 0x3000:
        return ERR_VIEW;
    case 0x5000:
        return ERR_VERSION;
    default:
        return ERR_SYS;
    }
}

void ProtoInitUI(int version)
{
    // Rounds down to a multiple of ten, so 62 starts the protocol as 60. 3 needs its own case
    // because the division would make it 0.
    ProtoInit(static_cast<unsigned char>(version == 3 ? 3 : version / 10 * 10));
}

int ProBHGetSvrAuth(ConnectionInfo* conn, const ProxyInfo& proxy, const TunnelInfo& tunnel, bool useSSL,
                    PresentedCertificate* presented)
{
    // The empty text means there is no session to renew. SSL follows the argument here and not
    // conn->use_ssl, unlike the calls "BySession".
    return AuthSession("ProBHGetSvrAuth", conn, proxy, tunnel, useSSL, "", presented);
}

int ProBHUpdateClientBySession(ConnectionInfo* conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
                               PresentedCertificate* presented)
{
    // Hands over the stored session for renewal; on success AuthSession replaces it in conn.
    return AuthSession("ProBHUpdateClientBySession", conn, proxy, tunnel, conn->use_ssl, conn->session.str(),
                       presented);
}

int ProBHVerifySvrAuthBySession(const ConnectionInfo& conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
                                int* abort_flag)
{
    Driftvale client;
    SetUp(client, conn, proxy, tunnel, conn.use_ssl, Credentials::kUserAndSession, abort_flag);
    // Needed only as places for the answer. Both are dropped and conn is const, so this check
    // cannot change the stored session or signature.
    std::string session;
    std::string signature;
    if (client.AuthSession(conn.computer_name.str(), session, signature, true, "") < 0) {
        return Failed(client, "ProBHVerifySvrAuthBySession");
    }
    return 0;
}

int ProBHGetListView(std::list<View>* views, const ConnectionInfo& conn, const ProxyInfo& proxy,
                     const TunnelInfo& tunnel, bool useSSL)
{
    // For use before a session exists: the request carries only user name and password.
    return ListView("ProBHGetListView", views, conn, proxy, tunnel, useSSL, Credentials::kUser, nullptr);
}

int ProBHGetListViewBySession(std::list<View>* views, const ConnectionInfo& conn, const ProxyInfo& proxy,
                              const TunnelInfo& tunnel, int* abort_flag)
{
    // The same listing with the stored session, and with an abort flag so that the caller can stop
    // it.
    return ListView("ProBHGetListViewBySession", views, conn, proxy, tunnel, conn.use_ssl,
                    Credentials::kUserAndSession, abort_flag);
}

int ProBHGetSubFolderListBySession(std::list<ustring>* folders, const ConnectionEntry& entry,
                                   uint64_t view_id, const ustring& path)
{
    // As in ListView, the old content goes first, so a failure leaves an empty list.
    folders->clear();
    const ConnectionInfo& conn = entry.connection_info;
    Driftvale client;
    SetUp(client, conn, entry.proxy_info, entry.tunnel_info, conn.use_ssl, Credentials::kUserAndSession);
    std::vector<Driftvale::Node> nodes;
    if (client.ListNode(view_id, path.str(), true, nodes) < 0) {
        return Failed(client, "ProBHGetSubFolderList");
    }
    for (const Driftvale::Node& node : nodes) {
        // Only the name of each node is kept; the caller has to join it to path to go deeper.
        folders->push_back(node.name);
    }
    return 0;
}

int ProBHGetListVersionBySession(QList<VersionData>* versions, const ConnectionEntry& entry,
                                 const ustring& path, uint64_t view_id)
{
    const ConnectionInfo& conn = entry.connection_info;
    Driftvale client;
    SetUp(client, conn, entry.proxy_info, entry.tunnel_info, conn.use_ssl, Credentials::kUserAndSession);
    std::vector<Driftvale::VersionData> found;
    if (client.ListVersion(view_id, path.str(), found) < 0) {
        return Failed(client, "ProBHGetListVersionBySession");
    }
    // New versions are appended after those already in the list, so a caller that wants only this
    // path's versions passes an empty list. On failure the list is unchanged.
    versions->reserve(versions->size() + static_cast<int>(found.size()));
    for (const Driftvale::VersionData& v : found) {
        // Field by field, since the client's VersionData and the UI's are two types with the same
        // name; a field added to one has to be added here as well.
        VersionData data;
        data.version_idx = v.version_idx;
        data.hash = FromUtf8(v.hash);
        data.size = v.size;
        data.mac_hash = FromUtf8(v.mac_hash);
        data.mac_size = v.mac_size;
        data.mtime = v.mtime;
        data.ctime = v.ctime;
        data.sync_id = v.sync_id;
        data.view_id = v.view_id;
        data.unix_uid = v.unix_uid;
        data.unix_gid = v.unix_gid;
        data.is_executable = v.is_executable;
        data.is_dir = v.is_dir;
        data.is_remove = v.is_remove;
        data.path = FromUtf8(v.path);
        data.computer_name = FromUtf8(v.computer_name);
        versions->append(data);
    }
    return 0;
}

int ProtoQueryPkgInfo(const ConnectionEntry& entry, bool use_ssl, VersionInfo* version, ustring* server_alias)
{
    Driftvale client;
    // No credentials are sent, so this can be asked before the user has logged in. SSL follows the
    // argument, not the connection's own setting.
    SetUp(client, entry.connection_info, entry.proxy_info, entry.tunnel_info, use_ssl, Credentials::kNone);
    Driftvale::ServerInfo info;
    // version and server_alias are written only after the query succeeds.
    if (client.QueryServer(info) < 0) {
        LOG_ERROR(kLog, "Driftvale::QueryServer Failed: %s (%d)", client.GetLastErrorMessage().c_str(),
                  static_cast<int>(client.GetLastError()));
        return ProtoErr2ErrorCode(client.GetLastError());
    }
    // The three package numbers are major, minor and build, in that order.
    version->major = static_cast<int>(info.package[0]);
    version->minor = static_cast<int>(info.package[1]);
    version->build_number = static_cast<long>(info.package[2]);
    *server_alias = info.server_alias;
    LOG_DEBUG(kLog, "ProCommonTestConnect: Get majrVersion:[%d] minorVersion:[%d] buildNumber:[%ld]\n",
              version->major, version->minor, version->build_number);
    return 0;
}

std::string GetSSLHostname(const ConnectionInfo& conn)
{
    // SetUp and ConvertChannelToSSL both take the host name from here, so requests and upgraded
    // channels use the same one.
    return CertificateHostname(conn);
}

int ConvertChannelToSSL(Channel* channel, const ConnectionInfo& conn)
{
    // The order below matters: the upgrade is first requested over the channel as it is, then the
    // certificate rules are set, and only then does the channel convert, so the rules are in place
    // when the certificate arrives.
    const bool lenient = IsLenient(conn);
    if (lenient && conn.ssl_signature.empty()) {
        // The channel carries the session next: an unverified certificate
        // the user never accepted must not see it.
        LOG_ERROR(kLog, "Convert to SSL channel failed: no accepted certificate signature\n");
        return ERR_SSL_VERIFY_FAIL;
    }
    // The protocol version picks the form of the request: 60 and up send the second form with its
    // version block, 59 and below the plain one. conn must already hold the version that the
    // connection search found.
    int r = conn.protocol_version > 59
                ? ProtoWriteSSLServiceRequest2(*channel, SSLServiceReq{ProtocolVersion(7, 0, 0), 0})
                : ProtoWriteSSLServiceRequest(*channel);
    if (r != 0) {
        LOG_ERROR(kLog, "Request SSL channel failed\n");
        return r;
    }
    channel->SetAllowUntrust(lenient);
    // In strict mode the certificate is tied to the server's host name. In lenient mode no name is
    // given and the signature set below decides.
    channel->SetSSLHostname(lenient ? ustring("") : ustring(GetSSLHostname(conn)));
    // In lenient mode only the stored signature lets a certificate pass.
    channel->SetSSLSignature(conn.ssl_signature);
    r = channel->ConvertToSSLChannel(false);
    if (r != 0) {
        LOG_ERROR(kLog, "Convert to SSL channel failed\n");
    }
    return r;
}
