#pragma once

#include <string>
#include <vector>

#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "testserver/fault-plan.h"
#include "testserver/handler-table.h"
#include "testserver/server-channel.h"
#include "testserver/server-settings.h"

// One request being answered: what arrived, the fault to play, and the
// steps every answer is made of, so that a handler only builds its reply.
class Exchange {
public:
    // connected: whether this connection has passed "connect"; the answer
    // to "connect" sets it.
    Exchange(ServerChannel& ch, PStream& stream, const ServerSettings& settings, unsigned char command,
             const PObject& request, const Fault& fault, bool& connected);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    unsigned char command() const { return m_command; }
    // The PObject received, or the map a section reader decoded.
    const PObject& request() const { return m_request; }
    const ServerSettings& settings() const { return m_settings; }
    ServerChannel& channel() { return m_ch; }
    PStream& stream() { return m_stream; }

    // The fault's error (0 for none), for handlers that carry it their own way.
    int error() const { return m_fault.error; }
    const Fault& fault() const { return m_fault; }
    bool connected() const { return m_connected; }
    void SetConnected() { m_connected = true; }
    // The fault's error as numbering gives it; an error it has no number
    // for is answered as ERR_SERVER, after a WARNING.
    unsigned int ErrorNumber(ErrorNumbering numbering) const;

    // What the fault puts before any answer: its keep-alive messages, each
    // after its pause, and the pause before the answer itself. 0, or ERR_IO
    // once the peer is gone or a write failed.
    int BeginAnswer();
    // BeginAnswer, then the reply; a map without "alive" is given the
    // server's keep-alive time, a fault's alive replaces or removes the
    // member, and the members the fault drops are taken out. 0 or ERR_IO.
    int Reply(PObject reply);
    // {"error": {"code": number}}
    static PObject ErrorReply(unsigned int number);
    // The error reply of the fault's error: its number as numbering gives
    // it, and the fault's "reason" when it has one.
    PObject FaultReply(ErrorNumbering numbering) const;
    // The server's package version {"major", "minor", "build"}, the build
    // as a fault may change it.
    PObject PackageVersion() const;
    // Turns the connection into TLS, after the answer that agreed to it has
    // gone out: 0, or the channel's code after a WARNING.
    int StartTls();
    // The handler moved this received file away: it is not deleted after
    // the answer, which would only wait on the receive folder's lock.
    void TookReceived(const std::string& path) { m_taken.push_back(path); }
    const std::vector<std::string>& taken() const { return m_taken; }

private:
    bool Pause();

    ServerChannel& m_ch;
    PStream& m_stream;
    const ServerSettings& m_settings;
    const unsigned char m_command;
    const PObject& m_request;
    const Fault m_fault;
    bool& m_connected;
    std::vector<std::string> m_taken;
};
