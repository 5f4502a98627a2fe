/*
 * Runs the client's requests to the server and, further down, the answering side of the same
 * messages. A request is a header with a command, followed by a PObject or by numbered sections; a
 * PObject reply comes back without a header, possibly after keep-alive messages that are skipped.
 * The older TLS request and the keep-alive control use sections, whose order must be the same in
 * the writer and the reader. Negative results stop a sequence at once, and stream failures are
 * turned into ERR_IO. Calls share no state but the channel and stream the caller passes in.
 */
#include "lib/server-protocol/proto-client.h"

#include "include/driftvale-version.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-log.h"
#include "lib/server-protocol/proto-section.h"
#include "protocol/secret-mask.h"

namespace {

// The client version every request announces in "_agent".
constexpr PObject::integer_type kAgentMajor = 3;
constexpr PObject::integer_type kAgentMinor = 2;
constexpr PObject::integer_type kAgentBuild = DV_BUILD_NUMBER;

// One constant for ProtoWriteKeepAlive and IsKeepAlive, so the text sent and the text recognised
// cannot drift apart.
const ustring kKeepAliveType("keep_alive");

bool IsKeepAlive(const PObject& message)
{
    const PObject& type = message["type"];
    return type.isString() && type.asString() == kKeepAliveType;
}

// A request or reply as a trace shows it: passwords and session tokens are
// masked at any depth.
ustring TraceText(const PObject& message)
{
    return MaskSecrets(message).toString();
}

bool HasAuthentication(const PObject& request)
{
    // Tests presence, not content: a session alone is enough, a username counts only together with
    // a password.
    return request.hasMember("session") || (request.hasMember("username") && request.hasMember("password"));
}

int StreamFailure(const ustring& comp, int r)
{
    LOG_ERROR(comp, "RunProtocol: stream: Error code %d", r);
    return ERR_IO;
}

// The header and the PObject of a request; the TLS request logs these lines
// to its own component.
int SendRequest(Channel& ch, PStream& stream, unsigned char command, const PObject& request,
                const ustring& comp)
{
    // The header must go out first, since the receiver reads the command before it knows what
    // follows. A header failure keeps its own code, a failure of the PObject becomes ERR_IO.
    const int r = ProtoWriteHeader(ch, 0, command);
    if (r < 0) {
        LOG_ERROR(comp, "RunProtocol: %s", GetErrorString(r));
        return r;
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, comp))
        LOG_DEBUG(comp, "<<< %s", TraceText(request).c_str());
    const int s = stream.Send(ch, request);
    return s < 0 ? StreamFailure(comp, s) : 0;
}

// The TLS requests of the section protocol begin on an empty write buffer
// with their header and end with a flush; failures are logged as those of
// the named request.
int StartSSLRequest(Channel& ch, unsigned char command, const char* request)
{
    int r = ch.FlushWrite(0);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "%s: PreFlush Failed to send data. %s", request, GetErrorString(r));
        return r;
    }
    r = ProtoWriteHeader(ch, 0, command);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "%s: Failed to request ssl channel. %s", request, GetErrorString(r));
        return r;
    }
    return 0;
}

int FinishSSLRequest(Channel& ch, const char* request)
{
    const int r = ch.FlushWrite(0);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "%s: Failed to send data. %s", request, GetErrorString(r));
        return r;
    }
    return 0;
}

} // namespace

// Translates in two steps: exact codes first, then the class in bits 12 to 15. The order matters:
// 0x3002 gives ERR_PERMISS here, but by its class alone it would end as ERR_VIEW, as 0x3001 does.
int ProtoResp2ErrorCode(unsigned int perr)
{
    const unsigned long n = perr;
    switch (perr) {
    case 0x3002:
        return ERR_PERMISS;
    case 0x4001:
        return ERR_QUOTA;
    case 0x4002:
        return ERR_DISKFULL;
    case 0x3003:
        LOG_CRIT(kProtoClientLog, "Server error(invalid path in view): %lu", n);
        return ERR_VIEW_PATH;
    case 0x3004:
        return ERR_PERMISS_READ_ONLY;
    case 0x3005:
        return ERR_NOT_MOUNTED;
    default:
        break;
    }
    // Higher bits are masked off: 0x13001 is class 3 like 0x3001. Class 4 has no case of its own,
    // so 0x4003 ends in the default as ERR_SERVER.
    switch ((perr & 0xF000) >> 12) {
    case 1:
    case 2:
        return ERR_AUTH;
    case 3:
        return ERR_VIEW;
    case 5:
        return ERR_VERSION;
    case 7:
        LOG_CRIT(kProtoClientLog, "server error: %lu", n);
        return ERR_SERVER;
    case 8:
    case 9:
    case 10:
        return ERR_INT;
    default:
        LOG_CRIT(kProtoClientLog, "unhandled error code: %lu", n);
        // An error the table does not name is still an error: reporting it
        // as 0 would let the caller take a refused request for done.
        return perr == 0 ? ERR_OK : ERR_SERVER;
    }
}

void InitRequest(PObject& request, const std::string& action)
{
    request["_action"] = ustring(action);
    PObject& agent = request["_agent"];
    agent["platform"] = "Linux";
    PObject& version = agent["version"];
    version["major"] = kAgentMajor;
    version["minor"] = kAgentMinor;
    version["build"] = kAgentBuild;
}

// Sends one request and reads until a message that is not a keep-alive arrives, which stays in
// reply. On entry reply holds the caller's template. A result of 0 says that an answer came, not
// that the server agreed: an error inside reply is left for the caller to look at and translate.
int RunProtocol(Channel& ch, PStream& stream, unsigned char command, const PObject& request, PObject& reply)
{
    const int r = SendRequest(ch, stream, command, request, kProtoClientLog);
    if (r < 0) {
        return r;
    }
    // PStream merges a message into what the object already holds, so each
    // message starts again from the caller's template; otherwise a
    // keep-alive's "type" would stay in the real reply and hide it.
    const PObject expected(reply);
    stream.SetRecvLimits(kServerReplyMaxValues, kServerReplyMaxBytes);
    for (;;) {
        const int s = stream.Recv(ch, reply);
        if (s < 0) {
            return StreamFailure(kProtoClientLog, s);
        }
        if (!IsKeepAlive(reply)) {
            break;
        }
        LOG_DEBUG(kProtoClientLog, "Get channel keepalive message.");
        reply = expected;
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, kProtoClientLog))
        LOG_DEBUG(kProtoClientLog, ">>> %s", TraceText(reply).c_str());
    return 0;
}

int ProtoShareLink(Channel& ch, PStream& stream, const PObject& request, PObject& reply)
{
    if (!HasAuthentication(request)) {
        LOG_ERROR(kProtoClientLog, "ProtoShareLink: miss auth information.");
    }
    if (!request.hasMember("view_id")) {
        LOG_ERROR(kProtoClientLog, "ProtoShareLink: miss view_id");
    }
    return RunProtocol(ch, stream, SCMD_SHARE_LINK, request, reply);
}

// Missing authentication or target_sync_id returns -1 before anything is sent; a missing view_id
// is logged and the request still goes out, so the result is then that of RunProtocol.
int ProtoDownload(Channel& ch, PStream& stream, const PObject& request, PObject& reply)
{
    if (!HasAuthentication(request)) {
        LOG_ERROR(kProtoClientLog, "ProtoDownload: miss auth information.");
        return -1;
    }
    if (!request.hasMember("target_sync_id")) {
        LOG_ERROR(kProtoClientLog, "ProtoDonwload: missing target_sync_id.");
        return -1;
    }
    if (!request.hasMember("view_id")) {
        LOG_ERROR(kProtoClientLog, "ProtoDownload: miss view_id.");
    }
    return RunProtocol(ch, stream, SCMD_EVT_SEND_2, request, reply);
}

int ProtoWriteSSLServiceRequest(Channel& ch)
{
    const char* const request = "ProtoWriteSSLServiceRequest";
    const int r = StartSSLRequest(ch, SCMD_REQUEST_SSL, request);
    return r < 0 ? r : FinishSSLRequest(ch, request);
}

// Asks for TLS with a PObject that carries two versions, the client's in _agent and the protocol's
// in proto_ver. It negotiates only; turning the channel to TLS is not done here.
int ProtoWriteSSLServiceRequest2(Channel& ch, const SSLServiceReq& req)
{
    PObject request;
    InitRequest(request, "encrypt_channel");
    PObject& version = request["proto_ver"];
    version["major"] = static_cast<PObject::integer_type>(req.proto_ver.major);
    version["minor"] = static_cast<PObject::integer_type>(req.proto_ver.minor);
    version["build"] = static_cast<PObject::integer_type>(req.proto_ver.build);
    request["ssl_option"] = static_cast<PObject::integer_type>(req.ssl_option);

    PStream stream;
    const int r = SendRequest(ch, stream, SCMD_REQUEST_SSL_2, request, kProtoCommonLog);
    if (r < 0) {
        return r;
    }
    PObject reply;
    const int s = stream.Recv(ch, reply);
    if (s < 0) {
        return StreamFailure(kProtoCommonLog, s);
    }
    if (!reply.hasMember("error")) {
        return 0;
    }
    // Once "error" is present the result is a failure whatever the code: anything but the two
    // named ones, SPROTO_RES_OK included, gives ERR_SYS.
    switch (reply["error"]["code"].asUInt8()) {
    case SPROTO_RES_ERR:
        return ERR_SERVER;
    case SPROTO_RES_UPGRADE:
        return ERR_VERSION;
    default:
        return ERR_SYS;
    }
}

namespace {

// Step 1 of the older TLS request: everything up to its flush.
int SendSSLServiceRequest2OLD(Channel& ch, const SSLServiceReq& req)
{
    const char* const request = "ProtoWriteSSLServiceRequest2OLD";
    int r = StartSSLRequest(ch, SCMD_REQUEST_SSL_2, request);
    if (r < 0) {
        return r;
    }
    // ProtoReadSSLServiceRequest2OLD expects the version and then the option, so these two writes
    // cannot be swapped.
    r = ProtoWriteProtocolVersion(ch, req.proto_ver);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoWriteSSLServiceRequest2OLD: failed to send protocol version. %s.",
                  GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_SSL_OPTION, static_cast<uint32_t>(req.ssl_option));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoWriteSSLServiceRequest2OLD: fail to send ssl option. %s.",
                  GetErrorString(r));
        return r;
    }
    return FinishSSLRequest(ch, request);
}

// Steps 2 and 3: the reply header and sections, into resp.
int ReadSSLServiceResponse2OLD(Channel& ch, SSLServiceResponse& resp)
{
    unsigned short len = 0;
    unsigned char cmd = 0;
    unsigned char version = 0;
    int r = ProtoReadHeader(ch, len, cmd, version);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoReadSSLServiceResponse2: bad header");
        return r;
    }
    if (cmd != SCMD_REQUEST_SSL_2) {
        LOG_ERROR(kProtoCommonLog,
                  "ProtoReadSSLServiceResponse2: Bad response. Expect command (%d) but got (%d)",
                  SCMD_REQUEST_SSL_2, cmd);
        return ERR_PROTO;
    }
    r = ProtoReadSection(ch, SPROTO_ID_RES, resp.response_code);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoReadSSLServiceResponse2: failed to recv response code. %s.",
                  GetErrorString(r));
        return r;
    }
    // An upgrade answer ends with its response code, as ProtoWriteSSLServiceResponse2OLD writes
    // it; reading on would wait for a section that is not coming.
    if (resp.response_code == SPROTO_RES_UPGRADE) {
        LOG_INFO(kProtoCommonLog, "Recv upgrade response");
        return 0;
    }
    r = ProtoReadSection(ch, SPROTO_ID_SSL_RESPONSE_OPTION, resp.misc_response);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoReadSSLServiceResponse2: failed to recv misc option. %s.",
                  GetErrorString(r));
        return r;
    }
    return 0;
}

} // namespace

// Sends, reads and then translates. A transport failure passes through with its own code; a
// complete response is mapped by its response code, and misc_response is read off the channel but
// not passed on.
int ProtoWriteSSLServiceRequest2OLD(Channel& ch, const SSLServiceReq& req)
{
    int r = SendSSLServiceRequest2OLD(ch, req);
    if (r < 0) {
        return r;
    }
    SSLServiceResponse resp;
    r = ReadSSLServiceResponse2OLD(ch, resp);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ProtoWriteSSLServiceRequest2OLD: Failed to recv response. %s",
                  GetErrorString(r));
        return r;
    }
    switch (resp.response_code) {
    case SPROTO_RES_OK:
        return 0;
    case SPROTO_RES_ERR:
        return ERR_SERVER;
    case SPROTO_RES_UPGRADE:
        return ERR_VERSION;
    default:
        return ERR_SYS;
    }
}

// Writes the three sections in the order ProtoReadKeepAliveControl reads them, then flushes; the
// option is fixed at 0 and the control at 1, so seconds is the one value that varies. No reply is
// awaited.
int ProtoWriteKeepAliveControl(Channel& ch, unsigned int seconds)
{
    int r = ProtoWriteHeader(ch, 0, SCMD_KEEP_ALIVE);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "fail to send keep-alive header. %s", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_KEEP_ALIVE_OPTION, static_cast<uint32_t>(0));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "fail to send keep-alive option. %s.", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_KEEP_ALIVE_CONTROL, static_cast<uint32_t>(1));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "fail to send keep-alive control. %s.", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_ALIVE, static_cast<uint32_t>(seconds));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "fail to send keep-alive time. %s.", GetErrorString(r));
        return r;
    }
    r = ch.FlushWrite(0);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "fail to send keep-alive data. %s.", GetErrorString(r));
        return r;
    }
    return 0;
}

// Where the answering side starts: the command read from the header stays set even when reading
// the body fails afterwards. Since Recv merges into request, pass an empty object to see this
// message alone.
int ProtoReadRequest(Channel& ch, PStream& stream, unsigned char& command, PObject& request)
{
    unsigned short len = 0;
    unsigned char version = 0;
    const int r = ProtoReadHeader(ch, len, command, version);
    if (r < 0) {
        return r;
    }
    const int s = stream.Recv(ch, request);
    if (s < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadRequest: stream: Error code %d", s);
        return ERR_IO;
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, kProtoCommonLog))
        LOG_DEBUG(kProtoCommonLog, "<<< %s", TraceText(request).c_str());
    return 0;
}

// Sends no header, which is why RunProtocol goes straight to Recv after its request.
int ProtoWriteReply(Channel& ch, PStream& stream, const PObject& reply)
{
    if (Logger::IsEnabled(Logger::L_DEBUG, kProtoCommonLog))
        LOG_DEBUG(kProtoCommonLog, ">>> %s", TraceText(reply).c_str());
    const int s = stream.Send(ch, reply);
    if (s < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteReply: stream: Error code %d", s);
        return ERR_IO;
    }
    return 0;
}

// Can be sent repeatedly while a slow answer is being prepared: RunProtocol drops each one and
// waits on for the real reply.
int ProtoWriteKeepAlive(Channel& ch, PStream& stream)
{
    PObject message;
    message["type"] = kKeepAliveType;
    return ProtoWriteReply(ch, stream, message);
}

// The header must already have been read, since its command is what tells the caller that this
// request has arrived; reading starts at the version.
int ProtoReadSSLServiceRequest2OLD(Channel& ch, SSLServiceReq& req)
{
    const int r = ProtoReadProtocolVersion(ch, req.proto_ver);
    if (r < 0) {
        return r;
    }
    const int s = ProtoReadSection(ch, SPROTO_ID_SSL_OPTION, req.ssl_option);
    return s < 0 ? s : 0;
}

int ProtoWriteSSLServiceResponse2OLD(Channel& ch, const SSLServiceResponse& resp)
{
    int r = ProtoWriteHeader(ch, 0, SCMD_REQUEST_SSL_2);
    if (r < 0) {
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_RES, resp.response_code);
    if (r < 0) {
        return r;
    }
    // The reader stops after an upgrade code, so an option written here would stay in the channel
    // and be taken for the start of the next message.
    if (resp.response_code != SPROTO_RES_UPGRADE) {
        r = ProtoWriteSection(ch, SPROTO_ID_SSL_RESPONSE_OPTION, resp.misc_response);
        if (r < 0) {
            return r;
        }
    }
    return ch.FlushWrite(0) < 0 ? ERR_IO : 0;
}

// Expects the header to have been read. The first failing section skips the rest, and seconds is
// assigned only when all three have arrived; option and control are read to get past them and then
// dropped.
int ProtoReadKeepAliveControl(Channel& ch, unsigned int& seconds)
{
    uint32_t option = 0;
    uint32_t control = 0;
    uint32_t alive = 0;
    int r = ProtoReadSection(ch, SPROTO_ID_KEEP_ALIVE_OPTION, option);
    if (r >= 0) {
        r = ProtoReadSection(ch, SPROTO_ID_KEEP_ALIVE_CONTROL, control);
    }
    if (r >= 0) {
        r = ProtoReadSection(ch, SPROTO_ID_ALIVE, alive);
    }
    if (r < 0) {
        return r;
    }
    seconds = alive;
    return 0;
}
