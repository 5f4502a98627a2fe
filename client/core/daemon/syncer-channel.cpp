// How the syncer's own requests travel: a channel of the session
// connection's pool, reopened when it has expired ("encrypt_channel" and TLS
// when the connection asks for them, then "connect" with the session token
// and the view), one request and its reply, and the channel back to the
// pool with the keep-alive time the server granted.

#include "client/core/connection/protocol-client.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/syncer.h"
#include "include/error-code.h"
#include "lib/channel/channel.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "protocol/pstream.h"
#include "protocol/secret-mask.h"

namespace {

// Seconds each read of a reply may wait.
constexpr uint32_t kSyncerReplyTimeout = 90;

std::string Text(const PObject& value)
{
    return MaskSecrets(value).toString().str();
}

} // namespace

ustring Syncer::WorkingFolder() const
{
    return context.entry.local_path + "/" + WORKING_DIR;
}

int Syncer::RunProtocol(Channel& ch, uint8_t cmd, const PObject& request, PObject& reply)
{
    PStream stream;
    if (Logger::IsEnabled(Logger::L_DEBUG, kSyncerLog))
        LOG_DEBUG(kSyncerLog, "Syncer >>>: %s", Text(request).c_str());
    ch.SetFlag(&abort_flag);
    stream.SetDefaultRecvLocation(WorkingFolder());
    ch.SetTimeout(kSyncerReplyTimeout);
    const int r = ::RunProtocol(ch, stream, cmd, request, reply);
    ch.SetTimeout(Channel::kDefaultTimeout);
    if (r < 0)
        LOG_ERROR(kSyncerLog, "Syncer: RunProtocol(%s): failed (%d)", request["_action"].asString().c_str(),
                  r);
    if (Logger::IsEnabled(Logger::L_DEBUG, kSyncerLog))
        LOG_DEBUG(kSyncerLog, "Syncer <<<: %s", Text(reply).c_str());
    return r < 0 ? ERR_IO : 0;
}

int Syncer::RequestChannel(Channel& ch)
{
    const ConnectionInfo& info = context.connection.getConnectionInfo();
    ch.Close();
    LOG_DEBUG(kSyncerLog, "Syncer: Connect to server (%s:%d).", info.server_ip.c_str(), info.server_port);
    ch.SetFlag(&abort_flag);
    int r = ch.Open(info.server_ip.c_str(), info.server_port);
    if (r < 0) {
        LOG_ERROR(kSyncerLog, "Syncer: failed to connect to server.");
        return r;
    }
    PObject reply;
    if (info.use_ssl) {
        LOG_INFO(kSyncerLog, "Syncer: request ssl channel");
        PObject request;
        InitRequest(request, "encrypt_channel");
        r = RunProtocol(ch, SCMD_REQUEST_SSL_2, request, reply);
        if (r < 0)
            return r;
        if (reply.hasMember("error")) {
            LOG_ERROR(kSyncerLog, "Syncer: request SSL: %s", reply.toString().c_str());
            return ERR_IO;
        }
        LOG_DEBUG(kSyncerLog, "Syncer: convert to SSL channel");
        // The connection's own checks: host name, chain unless untrusted
        // ones are allowed, and the pinned or first-learned signature.
        r = ConvertToServerTls(ch, context.connection);
        if (r != 0) {
            LOG_ERROR(kSyncerLog, "Syncer: Convert to SSL channel failed (%d)", r);
            // A certificate that fails its checks or differs from the pin
            // is the user's to know of: the error table reports those two
            // to the desktop client; anything else is a transient failure.
            return r == ERR_SSL_CHANGE || r == ERR_SSL_VERIFY_FAIL ? r : ERR_IO;
        }
        LOG_INFO(kSyncerLog, "Syncer: channel is now encrypted using SSL");
    }
    PObject request;
    InitRequest(request, "connect");
    request["session"] = info.session;
    request["view_id"] = context.entry.view_id;
    reply = PObject();
    r = RunProtocol(ch, SCMD_REQUEST_CONNECT, request, reply);
    if (r < 0)
        return r;
    if (reply.hasMember("error")) {
        LOG_ERROR(kSyncerLog, "Syncer: request channel: %s", reply["error"].toString().c_str());
        return ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    }
    const uint32_t build = reply["server"]["package_version"]["build"].asUInt32();
    const uint32_t recorded = static_cast<uint32_t>(info.version_info.build_number);
    if (build != recorded) {
        LOG_WARNING(kSyncerLog, "Syncer: detect server build number changed from %d to %d",
                    static_cast<int>(recorded), static_cast<int>(build));
        return ERR_BUILD_NUM_CHANGED;
    }
    LOG_INFO(kSyncerLog, "Connect with Driftvale server build %lu",
             reply.hasMember("server") ? static_cast<unsigned long>(build) : 2402UL);
    if (reply["alive"].asUInt32() == 0) {
        LOG_INFO(kSyncerLog, "Syncer: connection refused by server.");
        return ERR_IO;
    }
    return 0;
}

int Syncer::ProtoRequest(uint8_t cmd, const char* name, const char* what, const PObject& request,
                         PObject& reply)
{
    Connection& connection = context.connection;
    // A pause or stop also ends the wait for a free channel.
    Connection::ChannelStat stat = connection.pop(&abort_flag);
    if (stat.channel == nullptr && DriftvaleApplication::IsAbortSet(&abort_flag))
        return ERR_INT;
    Channel& ch = stat.getChannel();
    // The pool outlives the syncer: a channel goes back without its flag.
    const auto give_back = [&](bool failed) {
        ch.SetFlag(nullptr);
        if (failed)
            stat.setExpired();
        else
            stat.setAliveInterval(reply["alive"].asUInt32());
        connection.push(stat);
    };
    ch.SetFlag(&abort_flag);
    if (stat.isExpired()) {
        const int r = RequestChannel(ch);
        if (r < 0) {
            LOG_ERROR(kSyncerLog, "%s: fail to establish communication channel", name);
            give_back(true);
            return r;
        }
        stat.setConnected();
        connection.update(stat);
    }
    const int r = RunProtocol(ch, cmd, request, reply);
    if (r < 0)
        LOG_ERROR(kSyncerLog, "%s: fail to %s. %d.", name, what, r);
    give_back(r < 0);
    return r < 0 ? r : 0;
}

int Syncer::ProtoPullEvent(const PObject& request, PObject& reply)
{
    return ProtoRequest(SCMD_EVT_PULL, "ProtoPullEvent", "pull events", request, reply);
}

int Syncer::ProtoGetProfile(const PObject& request, PObject& reply)
{
    return ProtoRequest(SCMD_GET_PROFILE, "ProtoGetProfile", "get profiles", request, reply);
}
