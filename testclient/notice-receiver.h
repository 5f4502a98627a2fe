#pragma once

#include <string>
#include <vector>

#include "lib/ipc/ipc-listener.h"
#include "protocol/pobject.h"

// The desktop client's notice listener: on 127.0.0.1 from a start port
// upward, or on a Unix socket; every connection carries one PObject, which
// Next decodes. Peers of another user are dropped by the listener. It never
// accepts on its own, so connections wait in its queue until asked for.
// Used by one thread at a time.
class NoticeReceiver {
public:
    // TCP, the first free port from start_port on (the desktop client's
    // "ui_port"); port() is -1 when none could be bound.
    explicit NoticeReceiver(int start_port);
    // A Unix socket at path; ok() tells whether it listens.
    explicit NoticeReceiver(const std::string& socket_path);

    int port() const { return m_port; }
    bool ok() const { return m_ok; }

    // The message of the next connection, waiting up to timeout_ms for it;
    // false when none came or it could not be read.
    bool Next(PObject& message, int timeout_ms = 5000);
    // Every message waiting now.
    std::vector<PObject> Drain();
    void Close();

private:
    IPCListener m_listener;
    int m_port = -1;
    bool m_ok = false;
};
