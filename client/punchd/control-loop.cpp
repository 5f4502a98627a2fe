/*
 * Answers control requests one after another on the caller's thread. ServeControl accepts a
 * connection once the listener is ready and hands it to ServeOne, which reads a single request,
 * lets the daemon fill in the reply and sends it back. The loop ends when running turns zero or a
 * request carries "stop"; a connection that fails is logged and the loop goes on.
 */
#include "client/punchd/control-loop.h"

#include "client/punchd/punch-daemon.h"
#include "client/punchd/punchd-log.h"
#include "lib/channel/channel.h"
#include "lib/ipc/ipc-listener.h"
#include "protocol/pstream.h"

namespace {

// Connections are served in turn, so these limits keep one slow or oversized request from holding
// up the rest.
constexpr uint32_t kRequestSeconds = 5;
constexpr size_t kRequestBudget = 64 * 1024;

// One connection; false once it carried "stop".
bool ServeOne(int fd, PunchDaemon& daemon)
{
    Channel channel; // owns fd from here on, whatever Open answers
    if (channel.Open(fd, true) != 0) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): open channel fail.\n");
        return true;
    }
    channel.SetTimeout(kRequestSeconds);
    PStream stream;
    stream.SetRecvLimits(kRequestBudget, kRequestBudget);
    PObject request;
    if (stream.Recv(channel, request) != 0) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): Failed to recieve message from channel.\n");
        return true;
    }
    PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] main(%d): recieve msg >>> %s\n", request.toString().c_str());
    PObject reply;
    daemon.send_message(request, reply);
    // The daemon has handled "stop" by now; its sender gets no reply, only the closed connection.
    if (request["action"].asString() == "stop")
        return false;
    PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] main(%d): send rsp <<< %s\n", reply.toString().c_str());
    if (stream.Send(channel, reply) != 0)
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): Failed to send message from channel.\n");
    return true;
}

} // namespace

void ServeControl(IPCListener& listener, PunchDaemon& daemon, const volatile sig_atomic_t& running)
{
    while (running) {
        if (!listener.isReady())
            continue;
        // A peer of another user is dropped (and logged) by the listener.
        const int fd = listener.accept();
        if (fd < 0) {
            PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): accept fail.\n");
            continue;
        }
        if (!ServeOne(fd, daemon))
            return;
    }
}
