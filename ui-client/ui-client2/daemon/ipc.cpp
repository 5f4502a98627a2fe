/*
 * Carries one command over a fresh connection and stops at the first step that fails: connect,
 * send, receive, then the check of the reply.
 */
#include "ui-client/ui-client2/daemon/ipc.h"

#include "lib/ipc/ipc-sender.h"
#include "lib/log/logger.h"

namespace {

const char* const kProtoUiLog = "proto_ui_debug";

} // namespace

std::atomic<int> IPC::m_port{0};

int IPC::initialize(int port)
{
    m_port = port;
    return 0;
}

int IPC::handleCommand(const PObject& command, PObject& reply)
{
    // Read once, so that the check, the connection and the log lines agree on one port even if
    // initialize runs meanwhile; the initial 0 counts as a failed open.
    const int port = m_port;
    IPCSender channel;
    const int opened = port > 0 ? channel.connectOwn(port) : -1;
    if (opened == -2) {
        LOG_WARNING(kProtoUiLog, "Port %d is not the daemon's: command not sent", port);
        return -1;
    }
    if (opened != 0) {
        LOG_ERROR(kProtoUiLog, "Open ui ipc channel failed %d", port);
        return -1;
    }
    if (channel.send(command) != 0) {
        LOG_ERROR(kProtoUiLog, "send ui ipc cmd failed");
        return -1;
    }
    if (command["action"].asString() == "stop")
        return 0;
    if (channel.recv(reply) != 0) {
        LOG_ERROR(kProtoUiLog, "recv ipc rsp failed");
        return -1;
    }
    const PObject& answer = reply;
    // The caller's reply stays filled when this returns -1, so the daemon's error can still be
    // read from it.
    if (answer.hasMember("error")) {
        LOG_ERROR(kProtoUiLog, "ipc response error: %s", answer["error"].toString().c_str());
        return -1;
    }
    return answer.hasMember("ack") && answer["ack"].asString() == "ok" ? 0 : -1;
}
