/*
 * Sends one request over a channel taken from the pool, waits for the reply and returns the
 * channel with its new expiry. Request reopens an expired channel first: ReopenChannel opens it,
 * and Connect runs the set-up exchanges through the same Send that later carries the request.
 * Errors travel back as return codes to Request, which closes the failed channel and gives it
 * back. A raised abort flag turns a stream error into ERR_INT. The certificate checks sit in a
 * free function that also feeds the pool's learned signature.
 */
#include "client/core/connection/protocol-client.h"

#include <string>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/io/io-base.h"
#include "protocol/secret-mask.h"

namespace {

constexpr char kProtoClientLog[] = "proto_client";
// The wait for the replies of the set-up exchanges.
constexpr int kConnectTimeout = 90;

bool IsKeepAlive(const PObject& reply)
{
    return reply.isMap() && reply.hasMember("type") && reply["type"].isString() &&
           reply["type"].asString() == ustring("keep_alive");
}

// Masked before it becomes text, as the "connect" request carries the session token, which would
// otherwise end up in the debug log.
std::string Text(const PObject& value)
{
    return MaskSecrets(value).toString().str();
}

} // namespace

ProtocolClient::ProtocolClient(PStream* stream_, Connection& connection_)
    : stream(stream_), connection(connection_)
{
}

void ProtocolClient::SetAbortFlag(const int* flag)
{
    send_abort_flag = flag;
    recv_abort_flag = flag;
}

void ProtocolClient::SetSendAbortFlag(const int* flag)
{
    send_abort_flag = flag;
}

void ProtocolClient::SetRecvAbortFlag(const int* flag)
{
    recv_abort_flag = flag;
}

void ProtocolClient::SetReceiveLocation(const ustring& path, const ustring& spread)
{
    default_receive_location = path;
    receive_spread = spread;
}

unsigned long long ProtocolClient::ConnectionId() const
{
    return static_cast<unsigned long long>(connection.getConnectionInfo().conn_id);
}

bool ProtocolClient::Aborted() const
{
    return DriftvaleApplication::IsAbortSet(send_abort_flag) ||
           DriftvaleApplication::IsAbortSet(recv_abort_flag);
}

int ProtocolClient::Request(uint8_t command, const PObject& request, PObject& response, int timeout)
{
    Connection::ChannelStat stat =
        connection.pop(send_abort_flag != nullptr ? send_abort_flag : recv_abort_flag);
    // No channel also comes back when there is no pool. Unless a flag is raised, that case goes on
    // with the BadChannel: its handle is expired, the reopen calls Open, and ERR_IO is returned.
    if (stat.channel == nullptr && Aborted()) {
        LOG_ERROR(kProtoClientLog, "Fail to send protocol. (code: %d) on connection #%llu", ERR_INT,
                  ConnectionId());
        return ERR_INT;
    }
    // From here each return pushes the handle back once. A channel left out would make a later
    // reset, or the pool's destructor, wait forever.
    Channel& channel = stat.getChannel();
    channel.SetFlag(const_cast<int*>(send_abort_flag));
    if (stat.isExpired()) {
        const int r = ReopenChannel(channel);
        if (r != 0) {
            LOG_ERROR(kProtoClientLog,
                      "Fail to establish communication channel. (connection #%llu, code: %d)", ConnectionId(),
                      r);
            stat.setExpired();
            connection.push(stat);
            return r;
        }
        // The pool keeps its own copy of the expiry; without the update, isConnected2 would not
        // count a freshly opened channel until the push.
        stat.setConnected();
        connection.update(stat);
    }
    const int r = Send(channel, command, request, response, timeout);
    if (r != 0) {
        LOG_ERROR(kProtoClientLog, "Fail to send protocol. (code: %d) on connection #%llu", r,
                  ConnectionId());
        // The exchange may have stopped halfway through a message, so the channel is closed
        // instead of being lent out again as it stands.
        stat.setExpired();
        connection.push(stat);
        return r;
    }
    // An "alive" of 0 closes the channel here; 60 at time 1000 gives expiry 1060, and a Request
    // that gets the channel after that reopens it.
    stat.setAliveInterval(response["alive"].asUInt32());
    connection.push(stat);
    return 0;
}

int ProtocolClient::Send(Channel& channel, uint8_t command, const PObject& request, PObject& response,
                         int timeout)
{
    if (Logger::IsEnabled(Logger::L_DEBUG, kProtoClientLog)) {
        LOG_DEBUG(kProtoClientLog, "Send Request: %s", Text(request).c_str());
    }
    if (!default_receive_location.empty()) {
        stream->SetDefaultRecvLocation(default_receive_location, receive_spread);
    }
    // Set anew for each exchange, because the end of the previous Send cleared it: a request that
    // has to reopen with TLS runs Send three times on one channel.
    channel.SetFlag(const_cast<int*>(send_abort_flag));
    int result = 0;
    int r = ProtoWriteHeader(channel, 0, command);
    if (r < 0) {
        LOG_ERROR(kProtoClientLog, "Failed to send protocol header. (code: %d)", r);
        result = ERR_IO;
    } else if ((r = stream->Send(channel, request)) != 0) {
        result = ConvertStreamErrorToErrorCode(r);
        if (result != ERR_INT) {
            LOG_ERROR(kProtoClientLog, "Failed to send protocol body. (code: %d)", r);
        }
    } else {
        // Applied only once the request is out, so the caller's timeout governs the reply and not
        // the sending.
        channel.SetTimeout(static_cast<uint32_t>(timeout));
        channel.SetFlag(const_cast<int*>(recv_abort_flag));
        stream->SetRecvLimits(kServerReplyMaxValues, kServerReplyMaxBytes);
        // PStream merges a message into what the object holds: each message
        // starts again from the caller's template, so a keep-alive's "type"
        // cannot linger in the reply.
        const PObject expected(response);
        for (;;) {
            r = stream->Recv(channel, response);
            if (r != 0) {
                result = ConvertStreamErrorToErrorCode(r);
                if (result != ERR_INT) {
                    LOG_ERROR(kProtoClientLog, "Failed to receive response. (code: %d)", r);
                }
                break;
            }
            if (!IsKeepAlive(response)) {
                break;
            }
            LOG_DEBUG(kProtoClientLog, "Get channel keepalive message.");
            response = expected;
        }
    }
    // The channel outlives this exchange, so neither the caller's timeout nor a pointer to the
    // caller's flag may stay on it.
    channel.SetTimeout(Channel::kDefaultTimeout);
    channel.SetFlag(nullptr);
    if (Logger::IsEnabled(Logger::L_DEBUG, kProtoClientLog)) {
        LOG_DEBUG(kProtoClientLog, "Receive response: %s", Text(response).c_str());
    }
    return result;
}

int ProtocolClient::ReopenChannel(Channel& channel)
{
    const ConnectionInfo& info = connection.getConnectionInfo();
    channel.Close();
    LOG_DEBUG(kProtoClientLog, "Reopen channel to server (%s:%d).", info.server_ip.c_str(), info.server_port);
    channel.SetFlag(const_cast<int*>(send_abort_flag));
    const int r = channel.Open(info.server_ip.c_str(), info.server_port);
    if (r != 0) {
        LOG_ERROR(kProtoClientLog, "Failed to connect to server.");
        return r;
    }
    return Connect(channel);
}

int ProtocolClient::EncryptChannel(Channel& channel)
{
    LOG_DEBUG(kProtoClientLog, "Request ssl channel.");
    PObject request;
    InitRequest(request, "encrypt_channel");
    PObject reply;
    // This request and its reply still travel in clear; the server's answer has to be read before
    // the handshake starts on the same channel.
    int r = Send(channel, SCMD_REQUEST_SSL_2, request, reply, kConnectTimeout);
    if (r != 0) {
        return r;
    }
    if (reply.hasMember("error")) {
        LOG_ERROR(kProtoClientLog, "Fail to request ssl channel. (reason: %s)",
                  reply["error"].toString().c_str());
        return ERR_IO;
    }
    LOG_DEBUG(kProtoClientLog, "Convert to SSL channel.");
    r = ConvertToServerTls(channel, connection);
    if (r != 0) {
        LOG_ERROR(kProtoClientLog, "Convert to SSL channel failed. (code: %d)", r);
        // A certificate that fails its checks is the syncer's to report to
        // the desktop client; to a request it is a channel that could not
        // be opened, which its caller tries again.
        return ERR_IO;
    }
    LOG_DEBUG(kProtoClientLog, "Channel is now encrypted using SSL.");
    return 0;
}

int ProtocolClient::Connect(Channel& channel)
{
    const ConnectionInfo& info = connection.getConnectionInfo();
    // The token goes out only once the channel is encrypted.
    if (info.use_ssl) {
        const int r = EncryptChannel(channel);
        if (r != 0) {
            return r;
        }
    }
    PObject request;
    InitRequest(request, "connect");
    request["session"] = info.session;
    PObject reply;
    const int r = Send(channel, SCMD_REQUEST_CONNECT, request, reply, kConnectTimeout);
    if (r != 0) {
        return r;
    }
    if (reply.hasMember("error")) {
        LOG_ERROR(kProtoClientLog, "Fail to request channel. (reason: %s)",
                  reply["error"].toString().c_str());
        return ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    }
    const uint32_t stored = static_cast<uint32_t>(info.version_info.build_number);
    const uint32_t build = reply["server"]["package_version"]["build"].asUInt32();
    // Tested before "alive", so a changed build is reported as such even when the server also
    // refuses. With 100 stored and 101 reported, the new channel is given up.
    if (build != stored) {
        LOG_WARNING(kProtoClientLog, "Worker: detect server build number changed from %d to %d",
                    static_cast<int>(stored), static_cast<int>(build));
        return ERR_BUILD_NUM_CHANGED;
    }
    if (reply["alive"].asUInt32() == 0) {
        LOG_INFO(kProtoClientLog, "Connection refused by server.");
        return ERR_IO;
    }
    return 0;
}

int ProtocolClient::ConvertStreamErrorToErrorCode(int code) const
{
    // The flag outranks the code, so a caller who aborted sees the abort and not a network
    // failure: ERR_TIMEOUT with a flag raised becomes ERR_INT.
    if (Aborted()) {
        return ERR_INT;
    }
    switch (code) {
    case PStream::ERR_SYS:
    case PStream::ERR_STREAM:
    case PStream::ERR_INPUT:
        return ERR_SYS;
    case PStream::ERR_DISKFULL:
        return ERR_LOCAL_DISKFULL;
    case PStream::ERR_FBIG:
        return ERR_FILE_TOO_BIG;
    default:
        // ERR_IO, ERR_TIMEOUT, and anything unforeseen: never a success.
        return ERR_IO;
    }
}

int ConvertToServerTls(Channel& channel, const Connection& connection)
{
    const ConnectionInfo& info = connection.getConnectionInfo();
    const ustring pin = connection.pinnedSignature();
    // The first certificate is learned only when nothing is pinned yet; channels converted later
    // get the learned signature as their pin before the handshake.
    const bool learn = pin.empty() && info.ssl_allow_untrust;
    channel.SetAllowUntrust(info.ssl_allow_untrust);
    channel.SetSSLHostname(info.server_name);
    channel.SetSSLSignature(pin);
    const int r = channel.ConvertToSSLChannel(false);
    if (r != 0 || !learn) {
        return r;
    }
    std::string seen;
    // If two channels both started without a pin and the other one has learned signature A, this
    // one passes with A and fails with ERR_SSL_CHANGE on B.
    channel.GetPeerSSLSignature(seen);
    // Two channels may meet their first certificates at once: the one
    // learned first decides for both.
    return connection.learnSignature(seen) ? 0 : ERR_SSL_CHANGE;
}
