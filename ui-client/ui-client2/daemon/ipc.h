#pragma once

#include <atomic>

#include "protocol/pobject.h"

// The desktop client's sender of daemon commands: one request per new
// connection to 127.0.0.1 at the port the daemon announced, and its reply.
// Requests go only to a listener of our own user, since they carry the
// server session token and the proxy password. Stateless but for the port;
// safe from any thread.
class IPC {
public:
    // The daemon's command port for every later command: 0.
    static int initialize(int port);
    // 0 when the daemon accepted the command (a reply without "error" whose
    // "ack" is "ok"; "stop" counts once sent, as it gets no reply), else
    // -1. A failure is logged; nothing is retried.
    static int handleCommand(const PObject& command, PObject& reply);

private:
    static std::atomic<int> m_port;
};
