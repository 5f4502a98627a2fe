#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/proxy-tunnel-info.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

// The desktop client's own client of the storage server: the requests it
// asks a server itself (test an address, log in, read the server, the user,
// a folder listing, the versions of a file). An object is short-lived and
// blocking: set the server, the account, the proxy, the tunnel, the TLS
// settings and the time-out, run one or a few requests on one thread, drop
// it. Every request opens a channel of its own and closes it before it
// returns; only the settings and the last error stay between requests.
//
// A request returns 0, or -1 with the reason in GetLastError() and
// GetLastErrorMessage(). Nothing is retried or thrown.
//
// Credentials go only to a server whose certificate is trusted: by default
// the certificate must verify for the host name given (or, without one, for
// the server's address); with verification off only the certificate whose
// signature was accepted before passes, and without such a signature a
// request that carries credentials stops after the handshake with
// ERROR_CHANNEL_SSL_VERIFY, sending nothing, and hands the signature back
// (AuthSession) for the user to confirm.
class Driftvale {
public:
    enum Error {
        ERROR_OK = 0,
        ERROR_INVALID_ARGUMENT = -10,
        ERROR_CHANNEL_IO = -20,
        ERROR_CHANNEL_SSL_VERIFY = -21,
        ERROR_CHANNEL_SSL_CHANGE = -22,
        ERROR_PROTOCOL = -30,
        ERROR_PROTOCOL_MISMATCH = -31,
        ERROR_PROTOCOL_VERSION_TOO_LOW = -32,
        ERROR_PROTOCOL_VERSION_TOO_HIGH = -33,
        ERROR_SERVER = -40,
        ERROR_SERVER_INTERNAL = -41,
        ERROR_VIEW = -50,
        ERROR_VIEW_INVALID = -51,
        ERROR_VIEW_ACCESS_DENIED = -52,
        ERROR_VIEW_READ_ONLY = -53,
        ERROR_VIEW_INVALID_PATH = -54,
        ERROR_SESSION = -60,
        ERROR_SESSION_INVALID = -61,
        ERROR_USER = -70,
        ERROR_USER_DISABLED = -71,
        ERROR_USER_BHOS_DISABLED = -72,
        ERROR_USER_HOME_DISABLED = -73,
        ERROR_USER_PASSWORD = -74,
        ERROR_USER_ADMIN_REQUIRED = -75
    };

    enum SharePrivilege { PRIV_NA = 0, PRIV_RO = 1, PRIV_RW = 2 };

    struct ServerInfo {
        uint32_t package[3] = {0, 0, 0}; // major, minor, build of the sync package
        uint32_t bhos[4] = {0, 0, 0, 0}; // major, minor, build, fix of the server's system
        std::string unique;              // the server model's unique name
        std::string server_id;
        std::string server_alias;
        std::string database_id;
    };

    struct View {
        uint64_t view_id = 0;
        uint64_t node_id = 0;
        std::string name;
        SharePrivilege privilege = PRIV_NA;
        int version = -1;
        bool share_priv_disabled = false;
        bool is_encryption = false;
        bool is_mounted = false;
    };

    struct UserInfo {
        uint32_t uid = 0;
        uint32_t gid = 0;
        bool is_admin_group = false;
        std::vector<View> view_list;
    };

    struct Node {
        uint64_t node_id = 0;
        std::string name;
        bool is_dir = false;
    };

    struct VersionData {
        int version_idx = 0; // 1 for the newest
        std::string hash;
        uint64_t size = 0;
        std::string mac_hash;
        uint64_t mac_size = 0;
        uint32_t mtime = 0;
        uint32_t ctime = 0;
        uint64_t sync_id = 0;
        uint64_t view_id = 0;
        uint64_t unix_uid = 0;
        uint64_t unix_gid = 0;
        uint64_t unix_mode = 0; // not sent: always 0
        bool is_executable = false;
        bool is_dir = false;
        bool is_remove = false;
        std::string path;
        std::string action; // not sent: always empty
        std::string computer_name;
    };

    static constexpr unsigned kDefaultTimeout = 10;
    static constexpr unsigned kDefaultPort = 6690;

    Driftvale();
    ~Driftvale();
    Driftvale(const Driftvale&) = delete;
    Driftvale& operator=(const Driftvale&) = delete;

    // Every setting back to its default, the error cleared.
    void Clear();
    // A session, when set, is sent instead of the user and password.
    void SetSession(const std::string& session);
    void SetUser(const std::string& user, const std::string& password);
    // Kept as copies; their presence, not their use_proxy or use_tunnel
    // flag, decides the channel's kind.
    void SetProxy(const ProxyInfo& proxy);
    void SetTunnel(const TunnelInfo& tunnel);
    // verify_server: the certificate must verify for server_hostname, or
    // for the server's address when the name is empty. ssl_signature: the
    // certificate signature accepted before; a certificate with another one
    // is refused.
    void SetSSL(bool encrypt_channel, bool verify_server, const std::string& server_hostname,
                const std::string& ssl_signature);
    void SetTimeout(unsigned seconds);
    // The caller's flag, polled by every blocking step of a request between
    // the channel's wait steps; a non-zero value ends the request there with
    // ERROR_CHANNEL_IO instead of at its time-out. Kept by Clear, as a
    // channel keeps it.
    void SetAbortFlag(int* abort_flag) { m_abort_flag = abort_flag; }
    // An address text or a host name, which is looked up.
    void SetServer(const std::string& ip, unsigned port);

    Error GetLastError() const { return m_error; }
    std::string GetLastErrorMessage() const { return m_error_message; }

    // No server build is too old for this client.
    static bool IsServerVersionTooOld(int server_build_number);

    // The requests. Lists are appended to, never emptied first.
    //
    // The legacy connection test, always plain and without credentials.
    int TestConnection(unsigned& proto_version, std::string& database_id, std::string& server_id);
    int QueryServer(ServerInfo& server_info);
    // ssl_signature receives the certificate the server presented, also
    // when the login fails, while channel encryption is on.
    int AuthSession(const std::string& client_name, std::string& session, std::string& ssl_signature,
                    bool dry_run, const std::string& renew_session);
    // The DER bytes of the certificate the last request met, as above.
    const std::string& GetPresentedCertificate() const { return m_ssl_current_certificate; }
    int QueryUser(UserInfo& user_info);
    int ListNode(uint64_t view_id, const std::string& path, bool dir_only, std::vector<Node>& node_list);
    int ListVersion(uint64_t view_id, const std::string& path, std::vector<VersionData>& version_list);

    // The frame of the protocol, for the requests and their tests.
    static void InitRequest(PObject& request, const std::string& action);
    static int SendHeader(Channel& ch, uint8_t version, uint8_t command);
    static int RecvHeader(Channel& ch, uint8_t& version, uint8_t& command);
    // A legacy section: one id byte (which must be section), then one value
    // byte, or a 16-bit length (at most 1023) and the text.
    static int RecvSection(Channel& ch, uint8_t section, uint8_t& value);
    static int RecvSection(Channel& ch, uint8_t section, std::string& value);

private:
    std::unique_ptr<Channel> CreateChannel() const;
    void AppendAuthInfo(PObject& request) const;
    bool HasAuthInfo() const;
    // The checks made before anything is sent: 0, or -1 with the error set.
    int CheckServer();
    int CheckAuthInfo();
    int CheckArguments(uint64_t view_id, const std::string& path);
    // What each failing step of an exchange says.
    struct ExchangeTexts {
        const char* header;
        const char* send;
        const char* receive;
    };
    // The header, the request and one reply: 0, or -1 with the error set.
    int Exchange(Channel& ch, PStream& stream, uint8_t command, const PObject& request, PObject& response,
                 const ExchangeTexts& texts);
    int RunEncryptProtocol(Channel& ch, bool carries_credentials);
    int RunProtocol(unsigned command, const PObject& request, PObject& response);
    // After RunProtocol succeeded: -1 with the protocol error when the reply
    // holds an "error", else 0.
    int CheckReply(const PObject& response);
    int RunTestConnection(Channel& ch, unsigned& proto_version, std::string& database_id,
                          std::string& server_id);

    void ClearError();
    void SetError(Error error, const std::string& message);
    void SetChannelError(int code, const std::string& message);
    void SetStreamError(int code, const std::string& message);
    void SetProtocolError(unsigned code, const std::string& reason);

    std::string m_session;
    std::string m_user;
    std::string m_password;
    std::unique_ptr<Channel> m_channel;
    bool m_ssl_encrypt_channel = true;
    bool m_ssl_verify_server = true;
    std::string m_ssl_server_hostname;
    std::string m_ssl_orig_signature;
    std::string m_ssl_current_signature;
    std::string m_ssl_current_certificate;
    unsigned m_timeout = kDefaultTimeout;
    int* m_abort_flag = nullptr;
    std::string m_ip;
    unsigned m_port = kDefaultPort;
    std::unique_ptr<ProxyInfo> m_proxy;
    std::unique_ptr<TunnelInfo> m_tunnel;
    Error m_error = ERROR_OK;
    std::string m_error_message;
};
