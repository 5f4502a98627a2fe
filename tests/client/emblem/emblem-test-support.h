#pragma once

#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/emblem/emblem-messages.h"
#include "lib/channel/channel.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/log/logger.h"
#include "lib/util/home-dir.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "tests/support/temp-dir.h"

namespace emblemtest {

// A temporary home folder that the senders look up in place of the user
// database's for the life of the object.
class TempHome {
public:
    TempHome() : m_override(m_dir.path()) {}

    std::string operator/(const std::string& rel) const { return m_dir / rel; }
    std::string SocketPath() const { return m_dir / ".driftvale-ipc-socket"; }

private:
    dvtest::TempDir m_dir;
    HomePathOverride m_override;
};

// The extension's end of the socket: listens at a path and never accepts on
// its own, so the connections of the messages sent so far wait in its queue.
class EmblemListener {
public:
    explicit EmblemListener(const std::string& path)
    {
        EXPECT_EQ(m_listener.prepare(path), 0) << path;
        m_listener.setTimeout(timeval{0, 0});
    }

    // Every message sent so far, in the order they came, each decoded from a
    // connection that carries it alone. No more may be sent than the listen
    // queue holds.
    std::vector<PObject> Drain()
    {
        EXPECT_TRUE(FlushEmblemMessages(std::chrono::seconds(30)));
        std::vector<PObject> got;
        while (m_listener.isReady())
            got.push_back(Take());
        return got;
    }

    // The next n messages, accepted as they come.
    std::vector<PObject> Receive(size_t n)
    {
        m_listener.setTimeout(timeval{30, 0});
        std::vector<PObject> got;
        while (got.size() < n && m_listener.isReady())
            got.push_back(Take());
        m_listener.setTimeout(timeval{0, 0});
        EXPECT_EQ(got.size(), n);
        return got;
    }

private:
    PObject Take()
    {
        const int fd = m_listener.accept();
        EXPECT_GE(fd, 0) << "accept failed";
        Channel channel;
        EXPECT_EQ(channel.Open(fd, true), 0);
        PObject msg;
        PStream stream;
        EXPECT_EQ(stream.Recv(channel, msg), 0);
        char extra = 0;
        EXPECT_NE(channel.Read(&extra, 1), 0) << "more than one message on a connection";
        return msg;
    }

    IPCListener m_listener;
};

// "refresh_path_single" as the extension expects it.
inline PObject Refresh(const char* status, const std::string& path, const std::string& folder)
{
    PObject msg;
    msg["command"] = "refresh_path_single";
    msg["sync_status"] = status;
    msg["refresh_path"] = ustring(path);
    msg["sync_folder"] = ustring(folder);
    return msg;
}

// Every log line of the sender and of the peer check, in a file, for the
// life of the object.
class SenderLog {
public:
    SenderLog()
    {
        dvtest::WriteFile(m_dir / "levels", "client_debug=7\nipc=7\n");
        Logger::Initialize(Logger::FILE_LOGGER, m_dir / "log", m_dir / "levels", 50);
    }
    ~SenderLog() { Logger::Destroy(); }
    SenderLog(const SenderLog&) = delete;
    SenderLog& operator=(const SenderLog&) = delete;

    size_t Count(const std::string& needle) const
    {
        const std::string all = dvtest::ReadFile(m_dir / "log");
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    dvtest::TempDir m_dir;
};

} // namespace emblemtest
