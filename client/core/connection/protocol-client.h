#pragma once

#include <cstdint>

#include "client/core/connection/connection.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "ustring/ustring.h"

// One request to the server and its reply over a channel borrowed from a
// connection's pool. A channel that is closed or past its keep-alive is
// reopened first: TCP (through the connection's proxy or tunnel), with TLS
// "encrypt_channel" and the handshake, then "connect" with the session
// token, which thus never crosses the network in clear on a TLS connection.
// Keep-alive messages before the reply are skipped; the reply's "alive"
// says how long the channel stays open; a failed channel is closed and
// marked expired for the next user.
//
// A short-lived value, used by one thread at a time. The abort flags belong
// to the caller and are raised by other threads.
class ProtocolClient {
public:
    // stream is not owned; connection is copied (sharing its pool), so a
    // reload later is seen only by a client built after it.
    ProtocolClient(PStream* stream, Connection& connection);

    void SetAbortFlag(const int* flag);
    void SetSendAbortFlag(const int* flag);
    void SetRecvAbortFlag(const int* flag);
    // Where received binaries go (PStream::SetDefaultRecvLocation); an empty
    // path leaves the stream's folder alone.
    void SetReceiveLocation(const ustring& path, const ustring& spread = ustring());

    // 0 when the request went out and a reply other than a keep-alive came
    // back into response (which may hold the server's "error"); otherwise a
    // negative client error code: -1 when an abort flag stopped it, also
    // while it waited for a channel; -2 when the TLS handshake failed,
    // whatever its checks said (the log line names their code). timeout:
    // seconds to wait for the reply.
    int Request(uint8_t command, const PObject& request, PObject& response, int timeout);

private:
    int Send(Channel& channel, uint8_t command, const PObject& request, PObject& response, int timeout);
    int Connect(Channel& channel);
    int EncryptChannel(Channel& channel);
    int ReopenChannel(Channel& channel);
    int ConvertStreamErrorToErrorCode(int code) const;
    bool Aborted() const;
    // For the log: a bad address or token shows at the first request.
    unsigned long long ConnectionId() const;

    PStream* stream;
    Connection connection;
    const int* send_abort_flag = nullptr;
    const int* recv_abort_flag = nullptr;
    ustring default_receive_location;
    ustring receive_spread;
};

// Turns an open channel to TLS with the connection's checks: the host name,
// the chain unless any certificate is allowed, and the pinned signature. A
// connection that allows any certificate and has none configured pins the
// first one it meets until its next reload, so a different one later fails.
// 0, ERR_SSL_VERIFY_FAIL, ERR_SSL_CHANGE or ERR_IO.
int ConvertToServerTls(Channel& channel, const Connection& connection);
