/*
 * Sets connections up and fills the handler table with what the server answers by default. A
 * request in PObject form has one function that replies; a request in sections has a reader, which
 * decodes it into a PObject, and an answerer. Where a request leads to TLS, the answer goes out
 * first and StartTls comes last, since the client reads that answer in the clear. A nonzero return
 * from an answerer stops the work on that request.
 */
#include "testserver/standard-handlers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-section.h"
#include "testserver/account-handlers.h"
#include "testserver/change-handlers.h"
#include "testserver/download-service.h"
#include "testserver/exchange.h"
#include "testserver/tree-changes.h"
#include "testserver/upload-service.h"

namespace {

using Integer = PObject::integer_type;

// The reply of both requests that set a connection up; a fault may make
// the server report another build.
PObject ServerReply(const Exchange& ex)
{
    PObject reply;
    reply["server"]["package_version"] = ex.PackageVersion();
    return reply;
}

// Both forms, {"session"} and {"session", "view_id"}; "do_ssl" turns the
// connection TLS after the reply.
int AnswerConnect(Exchange& ex, const AccountBook& accounts)
{
    // A session that is missing or no string is checked as the empty string, so SessionAccepted
    // alone decides whether such a client may pass.
    const PObject& session = ex.request()["session"];
    if (!SessionAccepted(ex.settings(), accounts,
                         session.isString() ? session.asString().str() : std::string())) {
        return ex.Reply(Exchange::ErrorReply(kSessionMissing));
    }
    const int r = ex.Reply(ServerReply(ex));
    if (r != 0) {
        return r;
    }
    // Marked only once the reply has gone out: a refused session or a failed reply leaves the
    // connection unconnected.
    ex.SetConnected();
    return ex.request()["do_ssl"].asBool() ? ex.StartTls() : 0;
}

// Checks no session and does not mark the connection connected; it only moves the connection to
// TLS.
int AnswerEncryptChannel(Exchange& ex)
{
    const int r = ex.Reply(ServerReply(ex));
    return r != 0 ? r : ex.StartTls();
}

// Copies the request into a PObject only after the whole of it was read, so a failed read leaves
// decoded untouched.
int ReadRequestSsl2(ServerChannel& ch, PObject& decoded)
{
    SSLServiceReq req;
    const int r = ProtoReadSSLServiceRequest2OLD(ch, req);
    if (r != 0) {
        return r;
    }
    PObject& version = decoded["proto_ver"];
    version["major"] = Integer(req.proto_ver.major);
    version["minor"] = Integer(req.proto_ver.minor);
    version["build"] = Integer(req.proto_ver.build);
    decoded["ssl_option"] = Integer(req.ssl_option);
    return 0;
}

// An error set for this exchange travels in the response code, and TLS starts only after
// SPROTO_RES_OK was written. After a refusal the function returns the write's own result, 0 when
// the client got the response.
int AnswerRequestSsl2(Exchange& ex)
{
    int r = ex.BeginAnswer();
    if (r != 0) {
        return r;
    }
    SSLServiceResponse resp;
    resp.response_code = static_cast<uint8_t>(ex.error() != 0 ? ex.ErrorNumber(TlsErrorNumber)
                                                              : static_cast<unsigned int>(SPROTO_RES_OK));
    r = ProtoWriteSSLServiceResponse2OLD(ex.channel(), resp);
    if (r != 0 || resp.response_code != SPROTO_RES_OK) {
        return r;
    }
    return ex.StartTls();
}

// This request has no response that could carry an error, so a fault becomes ERR_IO, and the
// client sees the connection end instead of a TLS start.
int AnswerRequestSsl(Exchange& ex)
{
    const int r = ex.BeginAnswer();
    if (r != 0 || ex.error() != 0) {
        return ERR_IO;
    }
    return ex.StartTls();
}

int ReadKeepAlive(ServerChannel& ch, PObject& decoded)
{
    unsigned int seconds = 0;
    const int r = ProtoReadKeepAliveControl(ch, seconds);
    if (r == 0) {
        decoded["alive"] = Integer(seconds);
    }
    return r;
}

// Nothing is written back; 0 lets the connection go on, and a fault turns into ERR_IO as for
// "request_ssl".
int AnswerKeepAlive(Exchange& ex)
{
    const int r = ex.BeginAnswer();
    return r != 0 || ex.error() != 0 ? ERR_IO : 0;
}

} // namespace

void RegisterStandardHandlers(HandlerTable& table, ChangeLog& changes, ContentStore& store, StateFile& state,
                              AccountBook& accounts)
{
    table.AddAction(SCMD_REQUEST_CONNECT, "connect",
                    [&accounts](Exchange& ex) { return AnswerConnect(ex, accounts); });
    RegisterAccountHandlers(table, accounts, changes);
    // One command number is registered in both its forms, as a PObject action and as sections;
    // TlsErrorNumber picks the error numbers for both.
    table.AddAction(SCMD_REQUEST_SSL_2, "encrypt_channel", AnswerEncryptChannel, TlsErrorNumber);
    table.AddSections(SCMD_REQUEST_SSL_2, "request_ssl_2", ReadRequestSsl2, AnswerRequestSsl2);
    table.AddSections(SCMD_REQUEST_SSL, "request_ssl", ReadNothing, AnswerRequestSsl);
    table.AddSections(SCMD_KEEP_ALIVE, "keep_alive", ReadKeepAlive, AnswerKeepAlive);
    RegisterChangeHandlers(table, changes);
    RegisterTreeChangeHandlers(table, changes);
    // One set of resume tokens: "resume_get_token" serves both directions.
    const auto tokens = std::make_shared<ResumeTokens>(state);
    RegisterDownloadHandlers(table, changes, store, tokens);
    RegisterUploadHandlers(table, changes, store, state,
                           [tokens](const std::string& token, uint64_t view_id) {
                               // Upload needs only a yes or no, so the pinned details are dropped
                               // and each state but kUnknown counts as a known token. The lambda
                               // holds its own share of tokens, which keeps them alive with the
                               // handler.
                               ResumeTokens::Pinned pinned;
                               return tokens->Find(token, view_id, pinned) != ResumeTokens::State::kUnknown;
                           });
}
