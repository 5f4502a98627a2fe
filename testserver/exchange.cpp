/*
 * Applies a request's fault to its answer, so that handlers need not do it themselves. Reply
 * adjusts the map, lets BeginAnswer play the pauses and keep-alive messages, then writes; a
 * failure on the way stops it before the reply is written.
 */
#include "testserver/exchange.h"

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "testserver/server-log.h"

Exchange::Exchange(ServerChannel& ch, PStream& stream, const ServerSettings& settings, unsigned char command,
                   const PObject& request, const Fault& fault, bool& connected)
    : m_ch(ch), m_stream(stream), m_settings(settings), m_command(command), m_request(request),
      m_fault(fault), m_connected(connected)
{
}

// For example, ERR_QUOTA has no row in the TLS table, so TlsErrorNumber gives 0 and the client
// gets SPROTO_RES_ERR. A numbering therefore has to know ERR_SERVER.
unsigned int Exchange::ErrorNumber(ErrorNumbering numbering) const
{
    const unsigned int number = numbering(m_fault.error);
    if (number != 0) {
        return number;
    }
    LOG_WARNING(kServerLog, "no error number gives the client code %d here; answering %s instead",
                m_fault.error, GetErrorString(ERR_SERVER));
    return numbering(ERR_SERVER);
}

PObject Exchange::FaultReply(ErrorNumbering numbering) const
{
    PObject reply = ErrorReply(ErrorNumber(numbering));
    if (!m_fault.reason.empty()) {
        reply["error"]["reason"] = ustring(m_fault.reason);
    }
    return reply;
}

PObject Exchange::PackageVersion() const
{
    using Integer = PObject::integer_type;
    const ProtocolVersion& own = m_settings.package_version;
    PObject version;
    version["major"] = static_cast<Integer>(own.major);
    version["minor"] = static_cast<Integer>(own.minor);
    version["build"] = static_cast<Integer>(m_fault.build == Fault::kKeep ? own.build : m_fault.build);
    return version;
}

// False means that the channel is closed or the pause failed; without a delay only the closed
// state is checked.
bool Exchange::Pause()
{
    if (m_fault.delay_ms == 0) {
        return !m_ch.IsClosed();
    }
    return m_ch.Pause(static_cast<int>(m_fault.delay_ms));
}

// The delay is repeated, not shared out: 2 keep-alives with a delay of 500 ms make three pauses,
// about 1500 ms before the answer.
int Exchange::BeginAnswer()
{
    for (unsigned int i = 0; i < m_fault.keepalives; ++i) {
        if (!Pause() || ProtoWriteKeepAlive(m_ch, m_stream) != 0) {
            return ERR_IO;
        }
    }
    return Pause() ? 0 : ERR_IO;
}

int Exchange::Reply(PObject reply)
{
    if (reply.isMap()) {
        if (m_fault.alive == Fault::kLeaveOut) {
            reply.asMap().erase("alive");
        } else if (m_fault.alive != Fault::kKeep) {
            reply["alive"] = static_cast<PObject::integer_type>(m_fault.alive);
        } else if (!reply.hasMember("alive")) {
            reply["alive"] = static_cast<PObject::integer_type>(m_settings.alive);
        }
        // Dropping comes last, so a fault that drops "alive" wins over the value just set. A reply
        // that is not a map goes out unchanged.
        for (const std::string& member : m_fault.drop) {
            reply.asMap().erase(member);
        }
    }
    const int r = BeginAnswer();
    if (r != 0) {
        return r;
    }
    return ProtoWriteReply(m_ch, m_stream, reply);
}

PObject Exchange::ErrorReply(unsigned int number)
{
    PObject reply;
    reply["error"]["code"] = static_cast<PObject::integer_type>(number);
    return reply;
}

// A handler that returns this code unchanged ends the connection when it is not 0, as Serve stops
// on it.
int Exchange::StartTls()
{
    const int r = m_ch.ConvertToSSLChannel(true);
    if (r != 0) {
        LOG_WARNING(kServerLog, "TLS handshake with the client failed: %s", GetErrorString(r));
    }
    return r;
}
