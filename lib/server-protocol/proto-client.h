#pragma once

#include <string>

#include "lib/channel/channel.h"
#include "lib/server-protocol/proto-records.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

// The request layer of the storage server protocol. A request is the 8-byte
// header (length 0, the command naming the request) followed by one PObject;
// the reply is one PObject without a header, possibly preceded by keep-alive
// messages (a map whose "type" is "keep_alive"). Results are client error
// codes (include/error-code.h). A request function never closes the
// channel: after a failure the caller discards it.

// The client error code for the server's error number, the "code" member of
// a reply's "error" map: the named numbers and classes as they are, and the
// generic ERR_SERVER for every other non-zero number; 0 gives 0.
int ProtoResp2ErrorCode(unsigned int perr);

// Fills "_action" and "_agent" (platform and client version); other members
// stay as they are.
void InitRequest(PObject& request, const std::string& action);

// The receive budget of a server reply (PStream::SetRecvLimits): a change
// record of a dozen members takes about 2.6 KB in memory, so this holds a
// list of some 200,000 of them, far more than a server sends at once.
constexpr size_t kServerReplyMaxValues = size_t(8) << 20;
constexpr size_t kServerReplyMaxBytes = size_t(512) << 20;

// One request and its reply: 0, the header's failure code, or ERR_IO for any
// failure of the stream (a reply past the server reply budget included; the
// stream keeps that budget afterwards). Keep-alive messages before the reply are skipped;
// each message is received into a fresh copy of what reply held on entry,
// so a binary placed there still directs a download. The "error" member is
// left to the caller. Passwords and session tokens are masked in the trace.
int RunProtocol(Channel& ch, PStream& stream, unsigned char command, const PObject& request, PObject& reply);

// The share-link request (SCMD_SHARE_LINK). A request without authentication
// or view is logged and still sent; the server answers it with an "error".
int ProtoShareLink(Channel& ch, PStream& stream, const PObject& request, PObject& reply);
// The download request (SCMD_EVT_SEND_2): -1 without writing anything when
// the request lacks its authentication or its "target_sync_id".
int ProtoDownload(Channel& ch, PStream& stream, const PObject& request, PObject& reply);

// The three forms of the request that turns the connection into a TLS one.
// Each leaves the channel ready for the caller's handshake.
// The oldest: the header alone, no reply.
int ProtoWriteSSLServiceRequest(Channel& ch);
// As a PObject ("encrypt_channel") with a PObject reply: 0, ERR_SERVER,
// ERR_VERSION or ERR_SYS after the reply's "error"/"code".
int ProtoWriteSSLServiceRequest2(Channel& ch, const SSLServiceReq& req);
// In sections, with a reply header and sections: 0, ERR_SERVER, ERR_VERSION
// or ERR_SYS after the response code.
int ProtoWriteSSLServiceRequest2OLD(Channel& ch, const SSLServiceReq& req);

// Asks the server for a keep-alive message every so many seconds.
int ProtoWriteKeepAliveControl(Channel& ch, unsigned int seconds);

// The server's side of the same exchanges, for servers and test peers.
//
// Reads a request header and the PObject after it: 0, the header's failure
// code, or ERR_IO for a stream failure.
int ProtoReadRequest(Channel& ch, PStream& stream, unsigned char& command, PObject& request);
// Sends one reply or one keep-alive message and flushes: 0, or ERR_IO.
int ProtoWriteReply(Channel& ch, PStream& stream, const PObject& reply);
int ProtoWriteKeepAlive(Channel& ch, PStream& stream);
// The sections of the older TLS request after its header, and the answer
// (header, response code, and the option unless the code is an upgrade).
int ProtoReadSSLServiceRequest2OLD(Channel& ch, SSLServiceReq& req);
int ProtoWriteSSLServiceResponse2OLD(Channel& ch, const SSLServiceResponse& resp);
// The sections of the keep-alive control after its header.
int ProtoReadKeepAliveControl(Channel& ch, unsigned int& seconds);
