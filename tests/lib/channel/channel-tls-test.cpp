/*
 * Converts Channel objects to TLS over loopback sockets, with the server half on its own thread
 * and the client half on the test thread. TlsServer starts its handshake as soon as it is built,
 * the test then opens and converts the client, and ExpectEcho moves five bytes each way to show
 * that the converted stream carries data. Certificate, key and CA paths are static settings of
 * Channel, so they have to be set before the conversion that reads them.
 */
#include "lib/channel/channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/bio/ssl-socket.h"
#include "tests/lib/channel/channel-pair.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;

namespace {

const dvtest::TestCertificates& Certs()
{
    return dvtest::TestCertificates::Get();
}

enum class Cert { SignedByCa, Self, Other, Address };

// The last branch serves Cert::Other, so an enumerator added without a branch of its own would
// quietly get that certificate. KeyFile has to choose in the same way, or the server would pair a
// certificate with a foreign key.
std::string CertFile(Cert c)
{
    return c == Cert::SignedByCa ? Certs().serverCert()
           : c == Cert::Self     ? Certs().selfCert()
           : c == Cert::Address  ? Certs().addressCert()
                                 : Certs().otherCert();
}

std::string KeyFile(Cert c)
{
    return c == Cert::SignedByCa ? Certs().serverKey()
           : c == Cert::Self     ? Certs().selfKey()
           : c == Cert::Address  ? Certs().addressKey()
                                 : Certs().otherKey();
}

// The signature a user accepted once for the self-signed server.
const std::string& SelfPin()
{
    static const std::string pin = Certs().printedSignature(Certs().selfCert());
    return pin;
}

// A TLS server channel on its own thread over the far end of a loopback
// connection, presenting cert; it echoes one line after the handshake.
class TlsServer {
public:
    // Releases the far descriptor from the pair to the channel, so one pair serves one TlsServer.
    // The static paths are set before the thread starts, because the conversion runs there.
    TlsServer(dvtest::LoopbackPair& pair, Cert cert)
    {
        Channel::SetCERTPath(CertFile(cert));
        Channel::SetPriKeyPath(KeyFile(cert));
        EXPECT_EQ(m_channel.Open(pair.far.release(), true), 0);
        // Started in the body rather than the initialiser list: m_result is declared after
        // m_thread, and here it already holds -1 before the thread can write to it.
        m_thread = std::thread([this] {
            m_result = m_channel.ConvertToSSLChannel(true);
            char buf[5];
            // A failed conversion skips the read and a failed read skips the echo, so the thread
            // runs to its end when the client refuses.
            if (m_result == 0 && m_channel.Read(buf, sizeof buf) == 0) {
                m_channel.Write(buf, sizeof buf);
                m_channel.FlushWrite(0);
            }
        });
    }
    // A joinable std::thread that is destroyed ends the program, and this one also uses m_channel,
    // so it must finish before the members go.
    ~TlsServer() { join(); }

    // Returns the server's own conversion result. Reading m_result after the join keeps it free of
    // a data race, and a repeated call, such as the one from the destructor, finds nothing
    // joinable and returns the same value.
    int join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_result;
    }

private:
    Channel m_channel;
    std::thread m_thread;
    int m_result = -1;
};

// Sends a line through a converted client channel and reads the echo.
void ExpectEcho(Channel& client)
{
    ASSERT_EQ(client.Write("hello", 5), 0);
    // Written bytes wait in the channel until this flush; without it the server would never get
    // its five bytes and both sides would wait.
    ASSERT_EQ(client.FlushWrite(0), 0);
    char buf[5];
    ASSERT_EQ(client.Read(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

// One row of the table: what the server presents, how the client is set up and the exact result
// expected. pinSelf pins the self-signed certificate whatever the server presents, which is how a
// mismatch arises.
struct VerifyCase {
    const char* name;
    Cert cert;
    bool allowUntrust;
    const char* hostname;
    bool pinSelf;
    int expected;
};

// Gives each row a new pair, server and client, so no pin or host name carries over. For example,
// Cert::Other with pinSelf holds SelfPin against a different certificate and yields
// ERR_SSL_CHANGE, even though allowUntrust is true.
TEST(ChannelTlsTest, ChainHostNameAndPinDecide)
{
    Channel::SetVerifyCAPath(Certs().ca());
    const std::vector<VerifyCase> cases = {
        {"valid chain, host in the alternative names", Cert::SignedByCa, false, "localhost", false, 0},
        {"valid chain, second alternative name", Cert::SignedByCa, false, "files.example.net", false, 0},
        {"valid chain, wrong host name", Cert::SignedByCa, false, "other.example", false,
         ERR_SSL_VERIFY_FAIL},
        {"self-signed while verifying", Cert::Self, false, "localhost", false, ERR_SSL_VERIFY_FAIL},
        {"self-signed, matching pin, untrusted allowed", Cert::Self, true, "localhost", true, 0},
        {"changed certificate, pin differs", Cert::Other, true, "localhost", true, ERR_SSL_CHANGE},
        {"pin checked while verifying too", Cert::SignedByCa, false, "localhost", true, ERR_SSL_CHANGE},
        {"untrusted allowed without a pin", Cert::Other, true, "nothing.example", false, 0},
        // An address is matched against the IP addresses of the certificate
        // only, byte for byte, whatever its common name or DNS names say.
        {"address in the IP names", Cert::Address, false, "127.0.0.1", false, 0},
        {"IPv6 address in the IP names", Cert::Address, false, "::1", false, 0},
        {"bracketed and long IPv6 forms", Cert::Address, false, "[0:0:0:0:0:0:0:1]", false, 0},
        {"another address", Cert::Address, false, "127.0.0.2", false, ERR_SSL_VERIFY_FAIL},
        {"address against DNS names only", Cert::SignedByCa, false, "127.0.0.1", false, ERR_SSL_VERIFY_FAIL},
        {"host name against IP names only", Cert::Address, false, "localhost", false, ERR_SSL_VERIFY_FAIL},
    };
    for (const VerifyCase& c : cases) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, c.cert);
        Channel client;
        ASSERT_EQ(client.Open(pair.near.release(), true), 0);
        // These settings must precede the conversion, since the verdict on the certificate is its
        // return value.
        client.SetAllowUntrust(c.allowUntrust);
        client.SetSSLHostname(c.hostname);
        if (c.pinSelf) {
            client.SetSSLSignature(SelfPin());
        }
        EXPECT_EQ(client.ConvertToSSLChannel(false), c.expected) << c.name;
        if (c.expected == 0) {
            ExpectEcho(client);
        }
        // Refused or not, the certificate met can be shown to the user.
        std::string signature;
        client.GetPeerSSLSignature(signature);
        EXPECT_EQ(signature, Certs().printedSignature(CertFile(c.cert))) << c.name;
        // Close comes before join because after a refusal the server thread may still be waiting
        // on the connection.
        client.Close();
        server.join();
    }
}

// The second conversion has to return without a handshake: the server is already waiting for five
// bytes of data, and the echo afterwards shows that the stream was not disturbed.
TEST(ChannelTlsTest, TheServerSignatureIsReadableAndASecondConversionIsANoOp)
{
    Channel::SetVerifyCAPath(Certs().ca());
    dvtest::LoopbackPair pair;
    TlsServer server(pair, Cert::Self);
    Channel client;
    ASSERT_EQ(client.Open(pair.near.release(), true), 0);
    client.SetAllowUntrust(true);
    ASSERT_EQ(client.ConvertToSSLChannel(false), 0);
    std::string signature;
    EXPECT_EQ(client.GetPeerSSLSignature(signature), 0);
    EXPECT_EQ(signature, SelfPin());
    EXPECT_EQ(client.ConvertToSSLChannel(false), 0);
    ExpectEcho(client);
    EXPECT_EQ(server.join(), 0);
}

// Uses one client object for three connections. Only the first round sets trust, pin and host
// name, so the later results show what Close cleared.
TEST(ChannelTlsTest, CloseForgetsPinAndTrustButKeepsTheHostName)
{
    Channel::SetVerifyCAPath(Certs().ca());
    Channel client;
    {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Cert::Self);
        ASSERT_EQ(client.Open(pair.near.release(), true), 0);
        client.SetAllowUntrust(true);
        client.SetSSLSignature(SelfPin());
        client.SetSSLHostname("localhost");
        ASSERT_EQ(client.ConvertToSSLChannel(false), 0);
        ExpectEcho(client);
        client.Close();
        EXPECT_TRUE(client.IsClosed());
    }
    {
        // Certificates are verified again, so the self-signed server fails.
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Cert::Self);
        ASSERT_EQ(client.Open(pair.near.release(), true), 0);
        EXPECT_EQ(client.ConvertToSSLChannel(false), ERR_SSL_VERIFY_FAIL);
        client.Close();
    }
    {
        // The host name stayed: a chain for another name fails, the right one passes.
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Cert::SignedByCa);
        ASSERT_EQ(client.Open(pair.near.release(), true), 0);
        // A pin left over from the first round would give ERR_SSL_CHANGE here, because a pin is
        // compared even for a valid chain. Success therefore also shows that the pin is gone.
        ASSERT_EQ(client.ConvertToSSLChannel(false), 0);
        ExpectEcho(client);
        std::string signature;
        client.GetPeerSSLSignature(signature);
        EXPECT_EQ(signature, Certs().printedSignature(Certs().serverCert()));
    }
}

TEST(ChannelTlsTest, AServerWithoutItsKeyCannotConvert)
{
    dvtest::TempDir dir;
    Channel::SetCERTPath(Certs().selfCert());
    // The static paths outlive this test, but TlsServer sets both again before it converts.
    Channel::SetPriKeyPath(dir / "missing.key");
    dvtest::LoopbackPair pair;
    Channel server;
    ASSERT_EQ(server.Open(pair.far.release(), true), 0);
    EXPECT_EQ(server.ConvertToSSLChannel(true), ERR_IO);
    // Still the plain stream.
    std::string signature = "kept";
    // The preset text shows that the call leaves its argument alone on a plain channel; an empty
    // string could not be told from a cleared one.
    EXPECT_EQ(server.GetPeerSSLSignature(signature), 0);
    EXPECT_EQ(signature, "kept");
    EXPECT_EQ(server.Write("x", 1), 0);
    EXPECT_EQ(server.FlushWrite(0), 0);
    char c = 0;
    EXPECT_EQ(::recv(pair.near.get(), &c, 1, MSG_WAITALL), 1);
}

// A channel whose TLS connection a test can watch.
class WatchedChannel : public Channel {
public:
    // Gives null unless m_bio holds an SslSocket, so call it only after a successful conversion.
    SSL* ssl() const
    {
        const auto* tls = dynamic_cast<const DriftvaleApplication::SslSocket*>(m_bio.get());
        return tls != nullptr ? tls->getSsl() : nullptr;
    }
};

// OpenSSL reports each record header with SSL3_RT_HEADER, and write_p is 1 for sent data, so this
// counts outgoing records rather than messages. arg must point to an int.
void CountWrittenRecords(int write_p, int, int content_type, const void*, size_t, SSL*, void* arg)
{
    if (write_p == 1 && content_type == SSL3_RT_HEADER) {
        ++*static_cast<int*>(arg);
    }
}

// A request is a header and a handful of fields, each its own small write: it
// must leave as one record at FlushWrite, not as one record (and one TCP
// segment waiting for the peer's delayed acknowledgement) per field.
TEST(ChannelTlsTest, AMessageOfSmallWritesLeavesAsOneRecord)
{
    dvtest::LoopbackPair pair;
    TlsServer server(pair, Cert::Self);
    WatchedChannel client;
    ASSERT_EQ(client.Open(pair.near.release(), true), 0);
    client.SetAllowUntrust(true);
    ASSERT_EQ(client.ConvertToSSLChannel(false), 0);
    int records = 0;
    // Installed after the handshake so that its records are not counted.
    SSL_set_msg_callback(client.ssl(), CountWrittenRecords);
    SSL_set_msg_callback_arg(client.ssl(), &records);
    ASSERT_EQ(client.WriteByte('h'), 0);
    ASSERT_EQ(client.WriteByte('e'), 0);
    // Both bytes are the same, 0x6c6c, so the text comes out right in either byte order. The four
    // writes add up to 1 + 1 + 2 + 1 = 5 bytes, just what the server reads.
    ASSERT_EQ(client.WriteInt16(('l' << 8) | 'l'), 0);
    ASSERT_EQ(client.Write("o", 1), 0);
    EXPECT_EQ(records, 0);
    ASSERT_EQ(client.FlushWrite(0), 0);
    EXPECT_EQ(records, 1);
    char buf[5];
    ASSERT_EQ(client.Read(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(server.join(), 0);
}

TEST(ChannelTlsTest, FileRegionsCrossATlsChannel)
{
    dvtest::TempDir dir;
    std::string data(5 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // i * 7 alone repeats every 256 bytes and would hide swapped blocks. The i / 4096 term
        // shifts each block against the one before: byte 0 is 0, while byte 4096 is (28672 + 1) &
        // 0xff = 1.
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    }
    dvtest::WriteFile(dir / "src", data);
    const UniqueFd src(open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd dst(open((dir / "dst").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));

    dvtest::ChannelPair pair(dvtest::Transport::Tls);
    // Sends from a second thread, since 5 MiB can exceed the socket buffers and the sender would
    // then block until the client reads.
    std::thread sender([&] {
        EXPECT_EQ(pair.server.Sendfile(src.get(), 0, data.size(), nullptr), 0);
        EXPECT_EQ(pair.server.FlushWrite(0), 0);
    });
    uint64_t received = 0;
    EXPECT_EQ(pair.client.Recvfile(dst.get(), 0, data.size(), nullptr, received), 0);
    sender.join();
    EXPECT_EQ(received, data.size());
    EXPECT_EQ(dvtest::ReadFile(dir / "dst"), data);
}

} // namespace
