#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/channel/channel.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquilcat/lib/io/loopback.h"

namespace dvtest {

// Everything a blocking descriptor delivers until its peer closes.
inline std::string ReadToEnd(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// A channel over one end of a loopback TCP connection, and the bare far end
// through which a test writes and reads the exact bytes.
struct RawPeer {
    RawPeer()
    {
        LoopbackPair pair;
        far = std::move(pair.far);
        EXPECT_EQ(channel.Open(pair.near.release(), true), 0);
    }

    // Sends bytes from the far end and, when asked, ends its writing, so
    // that a read past them fails at once instead of waiting.
    void Feed(const std::string& bytes, bool end = true) const
    {
        EXPECT_TRUE(SendAll(far.get(), bytes));
        if (end) {
            ::shutdown(far.get(), SHUT_WR);
        }
    }

    // Closes the channel and returns everything it wrote.
    std::string Written()
    {
        channel.Close();
        return ReadToEnd(far.get());
    }

    Channel channel;
    DriftvaleApplication::UniqueFd far;
};

enum class Transport { Plain, Tls };

inline const char* TransportName(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Plain ? "Plain" : "Tls";
}

// Two channels on the two ends of one loopback TCP connection; over TLS the
// server end presents the self-signed test certificate and the client end
// accepts it unverified.
struct ChannelPair {
    explicit ChannelPair(Transport transport)
    {
        LoopbackPair pair;
        EXPECT_EQ(client.Open(pair.near.release(), true), 0);
        EXPECT_EQ(server.Open(pair.far.release(), true), 0);
        if (transport == Transport::Tls) {
            const TestCertificates& certs = TestCertificates::Get();
            Channel::SetCERTPath(certs.selfCert());
            Channel::SetPriKeyPath(certs.selfKey());
            int accepted = -1;
            std::thread handshake([&] { accepted = server.ConvertToSSLChannel(true); });
            client.SetAllowUntrust(true);
            EXPECT_EQ(client.ConvertToSSLChannel(false), 0);
            handshake.join();
            EXPECT_EQ(accepted, 0);
        }
    }

    Channel client;
    Channel server;
};

} // namespace dvtest
