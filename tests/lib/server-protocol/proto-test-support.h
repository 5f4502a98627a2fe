#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/channel/channel.h"
#include "lib/log/logger.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Seconds any test exchange may stall before it fails instead of hanging.
constexpr uint32_t kTestTimeout = 5;

// A Channel on the near end of a loopback connection whose far end the test
// drives byte by byte: what the code under test writes is read back raw, and
// what it reads is fed raw.
struct WirePair {
    WirePair()
    {
        EXPECT_EQ(ch.Open(pair.near.release(), false), 0);
        ch.SetTimeout(kTestTimeout);
    }

    // Flushes the channel and reads exactly n bytes of what it wrote.
    std::string Sent(size_t n)
    {
        EXPECT_EQ(ch.FlushWrite(0), 0);
        return RecvAll(pair.far.get(), n);
    }

    // Flushes the channel; true when nothing at all reached the far end.
    bool NothingSent()
    {
        EXPECT_EQ(ch.FlushWrite(0), 0);
        char byte;
        return ::recv(pair.far.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    void Feed(const std::string& bytes) { EXPECT_TRUE(SendAll(pair.far.get(), bytes)); }
    // Ends the far side, so reads past the fed bytes fail at once.
    void CloseFar() { pair.far.reset(); }

    LoopbackPair pair;
    Channel ch;
};

// Both ends of one loopback connection as Channels, for exchanges that one
// thread can drive: small messages fit the socket buffers, so one side can
// write its whole part before the other reads.
struct ChannelPair {
    ChannelPair()
    {
        EXPECT_EQ(client.Open(pair.near.release(), false), 0);
        EXPECT_EQ(server.Open(pair.far.release(), true), 0);
        client.SetTimeout(kTestTimeout);
        server.SetTimeout(kTestTimeout);
    }

    LoopbackPair pair;
    Channel client;
    Channel server;
};

// Sends every line of the protocol's components, and PStream's, to a file
// the test reads back.
class ProtoLogCapture : public LogCapture {
public:
    ProtoLogCapture() : LogCapture("proto_common_debug=7\nproto_client_debug=7\nstream=7\n") {}
};

// The server end of one connection on 127.0.0.1, run on its own thread:
// it adopts the accepted connection as a Channel and hands it to serve.
class OneShotServer {
public:
    explicit OneShotServer(std::function<void(Channel&)> serve)
    {
        m_thread = std::thread([this, serve] {
            DriftvaleApplication::UniqueFd fd = m_listener.accept();
            m_accepted = true;
            Channel ch;
            if (ch.Open(fd.release(), true) != 0) {
                ADD_FAILURE() << "the server cannot adopt its connection";
                return;
            }
            ch.SetTimeout(kTestTimeout);
            serve(ch);
        });
    }
    // A test that failed before connecting still ends: a connection of our
    // own releases the waiting accept, and serve sees it end at once.
    ~OneShotServer()
    {
        if (!m_accepted) {
            m_listener.connect();
        }
        Join();
    }

    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    int port() const { return m_listener.port(); }

private:
    LoopbackListener m_listener;
    std::atomic<bool> m_accepted{false};
    std::thread m_thread;
};

// Big-endian bytes of a number, for golden byte strings.
inline std::string Be(uint64_t value, size_t width)
{
    std::string out(width, '\0');
    for (size_t i = 0; i < width; ++i) {
        out[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return out;
}

} // namespace dvtest
