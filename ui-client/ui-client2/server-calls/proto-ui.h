#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <QList>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"
#include "lib/channel/channel.h"
#include "lib/server-protocol/proto-records.h"
#include "ui-client/ui-client2/server-calls/version-data.h"
#include "ustring/ustring.h"

class ConnectionFinder;

// The desktop client's calls to its servers: each builds a short-lived
// server client from the stored connection records, runs one request and
// turns a failure into a client error code (include/error-code.h), after an
// ERROR line naming the function. Blocking and stateless; call them from
// any thread.
//
// Certificates: a connection marked ssl_allow_untrust accepts a certificate
// that does not verify only when its signature is the one stored with the
// connection; without a stored one the call ends with ERR_SSL_VERIFY_FAIL
// before any credential is sent. An abort flag, where taken, ends a call at
// the channel's next wait step once it turns non-zero.

// The client error code of a server client error.
int ProtoErr2ErrorCode(int error);

// The header version of every later request: 3 stays 3, anything else is
// rounded down to a multiple of 10.
void ProtoInitUI(int version);

// The certificate a refused log-in met, for the user to judge: its
// signature, which pins it once accepted, and its SHA-256 fingerprint as
// upper-case hex pairs joined by colons, which the server's owner can
// compare with their own.
struct PresentedCertificate {
    std::string signature;
    std::string sha256_fingerprint;
};

// Log-in: the connection's session and the accepted certificate's signature
// on success. When the certificate is neither verified nor accepted before,
// ERR_SSL_VERIFY_FAIL; in lenient mode with the presented signature in
// conn->ssl_signature, for the user to confirm before a second try. On
// ERR_SSL_VERIFY_FAIL and ERR_SSL_CHANGE `presented`, when given, gets the
// certificate the server showed (cleared on any other result).
int ProBHGetSvrAuth(ConnectionInfo* conn, const ProxyInfo& proxy, const TunnelInfo& tunnel, bool useSSL,
                    PresentedCertificate* presented = nullptr);
// A new session in exchange for the stored one, as ProBHGetSvrAuth.
int ProBHUpdateClientBySession(ConnectionInfo* conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
                               PresentedCertificate* presented = nullptr);
// 0 while the stored session is valid.
int ProBHVerifySvrAuthBySession(const ConnectionInfo& conn, const ProxyInfo& proxy, const TunnelInfo& tunnel,
                                int* abort_flag);
// The user's shares, the list emptied first; denied shares are listed with
// is_denied set.
int ProBHGetListView(std::list<View>* views, const ConnectionInfo& conn, const ProxyInfo& proxy,
                     const TunnelInfo& tunnel, bool useSSL);
int ProBHGetListViewBySession(std::list<View>* views, const ConnectionInfo& conn, const ProxyInfo& proxy,
                              const TunnelInfo& tunnel, int* abort_flag);
// The names of the folders in a server folder, in the server's order; the
// list is emptied first.
int ProBHGetSubFolderListBySession(std::list<ustring>* folders, const ConnectionEntry& entry,
                                   uint64_t view_id, const ustring& path);
// The stored versions of a file, appended in the server's order.
int ProBHGetListVersionBySession(QList<VersionData>* versions, const ConnectionEntry& entry,
                                 const ustring& path, uint64_t view_id);
// The server's package version and alias; no credentials are sent.
int ProtoQueryPkgInfo(const ConnectionEntry& entry, bool use_ssl, VersionInfo* version,
                      ustring* server_alias);

// The host name the server's certificate must carry.
std::string GetSSLHostname(const ConnectionInfo& conn);
// Turns an open channel to the server into a TLS channel with the
// connection's certificate settings: 0 or the failing step's result.
int ConvertChannelToSSL(Channel* channel, const ConnectionInfo& conn);

// The folder the client is installed in: the one two levels above the
// program's own folder unless set (tests set a temporary one).
std::string GetInstallRoot();
void SetInstallRoot(const std::string& root);
// How long the desktop proxy script may run, 30000 ms unless set.
void SetSysProxyScriptTimeout(int milliseconds);

// Where the path tests ask the lookup service ("host" or "host:port") and
// the authorities its certificate must chain to (empty: the system's);
// the finder's own defaults unless set.
void SetLookupService(const std::string& endpoint, const std::string& ca_file);

// The relay connect daemon's control port from its port file, or -1.
int GetPunchdPort();
// Gives a path finder the lookup service set above and the relay connect
// daemon's port, as every path search of the program has them.
void SetUpConnectionFinder(ConnectionFinder& finder);
// Finds a path to the server the user named and writes it into conn and
// tunnel: 0, or the path finder's own negative error, not converted.
int ProCommonTestConnect(ConnectionInfo* conn, const ProxyInfo& proxy, TunnelInfo* tunnel,
                         VersionInfo* version, int* abort_flag);
// ProCommonTestConnect with the proxy and, when that fails, once more
// without: *proxy comes back empty when only the direct path worked.
int ProtoProxyConnectTest(ConnectionInfo* conn, ProxyInfo* proxy, TunnelInfo* tunnel, VersionInfo* version,
                          int* abort_flag);
// The desktop's proxy as the installed script reports it: 0 with address
// and port, or -1 with "" and 80 when there is none.
int GetSysProxyInfo(ProxyInfo& proxy);
