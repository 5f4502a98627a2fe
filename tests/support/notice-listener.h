#pragma once

#include <sys/time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "protocol/pobject.h"

namespace dvtest {

// The desktop client's notice listener: on 127.0.0.1 from a start port
// upward, or on a Unix socket; every connection carries one PObject, which
// Next decodes. It never accepts on its own, so connections wait in its
// queue until asked for.
class NoticeListener {
public:
    // TCP, the first free port from start_port on (the desktop client's
    // "ui_port").
    explicit NoticeListener(int start_port) : m_port(m_listener.prepare(start_port))
    {
        EXPECT_GT(m_port, 0) << "no free port from " << start_port;
    }
    explicit NoticeListener(const std::string& socket_path)
    {
        EXPECT_EQ(m_listener.prepare(socket_path), 0) << socket_path;
    }

    int port() const { return m_port; }

    // The message of the next connection, waiting up to timeout_ms for it;
    // false when none came or it could not be read.
    bool Next(PObject& message, int timeout_ms = 5000)
    {
        m_listener.setTimeout(timeval{timeout_ms / 1000, (timeout_ms % 1000) * 1000});
        if (!m_listener.isReady())
            return false;
        const int fd = m_listener.accept();
        IPCSender connection;
        if (fd < 0 || connection.assign(fd) != 0)
            return false;
        return connection.recv(message) == 0;
    }

    // Every message waiting now.
    std::vector<PObject> Drain()
    {
        std::vector<PObject> got;
        PObject message;
        while (Next(message, 0)) {
            got.push_back(message);
            message.clear();
        }
        return got;
    }

    void Close() { m_listener.close(); }

private:
    IPCListener m_listener;
    int m_port = 0;
};

} // namespace dvtest
