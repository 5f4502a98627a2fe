#include "lib/proxy-channel/tunnel-channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/proxy-channel/proxy-tunnel-channel.h"
#include "tests/lib/proxy-channel/relay-fixture.h"

namespace {

using dvtest::Certs;
using dvtest::EchoTarget;
using dvtest::kRelayName;
using dvtest::kServerHost;
using dvtest::kServerPort;
using dvtest::RelayConnection;
using dvtest::StandInProxy;
using dvtest::StandInRelay;
using dvtest::Tunnel;

using TunnelChannelTest = dvtest::RelayTest;
using ProxyTunnelChannelTest = dvtest::RelayTest;

// What the relay must have been asked, by name and for the server.
void ExpectRequestForServer(const StandInRelay& relay)
{
    // The record is filled in while the relay runs its script, so callers join the relay first.
    const dvtest::RelayRequest& request = relay.request();
    // The fatal check keeps the indexing below in range. It leaves only this helper: the calling
    // test goes on, already marked as failed.
    ASSERT_EQ(request.lines.size(), 6u) << request.raw;
    EXPECT_EQ(request.lines[1], std::string("Host: ") + kRelayName);
    EXPECT_EQ(request.lines[3], std::string("X-Target-Host: ") + kServerHost);
    EXPECT_EQ(request.lines[4], "X-Target-Port: " + std::to_string(kServerPort));
    EXPECT_EQ(request.token_problem, "");
}

TEST_F(TunnelChannelTest, TheRelayForwardsBytesBothWaysOverThePlainConnection)
{
    EchoTarget target;
    StandInRelay relay(dvtest::RelaySettings(), dvtest::Forwarding(target.port()));
    TunnelChannel ch(Tunnel("127.0.0.1", relay.port()));
    ch.SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ch.Open(kServerHost, kServerPort), 0);

    // The relay's TLS is gone: the stream is plain until the server's own.
    std::string signature;
    EXPECT_EQ(ch.GetPeerSSLSignature(signature), 0);
    EXPECT_EQ(signature, "");
    // The echo target speaks first. Its banner has to be read off before the round trip, or its
    // bytes would be taken for the start of the echoed payload.
    EXPECT_EQ(dvtest::Banner(ch), EchoTarget::kBanner);
    const std::string payload = dvtest::Payload();
    EXPECT_EQ(dvtest::RoundTrip(ch, payload), payload);
    // Closing first lets the relay's script come to its end, and join waits for that end.
    ch.Close();
    relay.join();
    ExpectRequestForServer(relay);
}

TEST_F(TunnelChannelTest, ARefusedTargetFailsButKeepsTheSocketUntilClose)
{
    dvtest::ProtoLogCapture log;
    StandInRelay relay(dvtest::RelaySettings(), dvtest::Refusing(12));
    TunnelChannel ch(Tunnel("127.0.0.1", relay.port()));
    ch.SetTimeout(dvtest::kTestTimeout);
    // The caller sees the plain I/O error. The target status, 12, is found only in the log.
    EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
    // Open has failed, yet the channel still holds its connection to the relay, so a caller has to
    // close it after this kind of failure too.
    EXPECT_FALSE(ch.IsClosed());
    EXPECT_NE(log.Text().find("QUILTunnelClientHandshake: failed, code: 12"), std::string::npos);
    ch.Close();
    EXPECT_TRUE(ch.IsClosed());
    relay.join();
    ExpectRequestForServer(relay);
}

TEST_F(TunnelChannelTest, ARelayFailureStatusIsLoggedAsTheRelaysAndFails)
{
    dvtest::ProtoLogCapture log;
    StandInRelay relay(dvtest::RelaySettings(), dvtest::Refusing(-403));
    TunnelChannel ch(Tunnel("127.0.0.1", relay.port()));
    ch.SetTimeout(dvtest::kTestTimeout);
    EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
    // A negative status is logged under the fixed code -404 with the relay's own number in
    // brackets, while a positive one, such as the 12 above, is logged as the code itself.
    EXPECT_NE(log.Text().find("QUILTunnelClientHandshake: failed, code: -404 (relay status -403)"),
              std::string::npos)
        << log.Text();
    ch.Close();
    relay.join();
}

TEST_F(TunnelChannelTest, ARelayWhoseCertificateDoesNotNameItIsNeverAsked)
{
    // Allowing an untrusted server is the server's setting; it does not let
    // an unverified relay through.
    for (const bool allow_untrust : {false, true}) {
        SCOPED_TRACE(allow_untrust);
        dvtest::ProtoLogCapture log;
        // The client now expects relay.example.org, while the relay's certificate bears
        // files.example.net, so the certificate's signature is good and the name alone is wrong.
        SetTunnelRelaySettings(dvtest::RelaySettings("relay.example.org"));
        // Starts as true so that the false expected below proves two things: the script did run,
        // and it found no request to read.
        bool asked = true;
        StandInRelay relay(dvtest::RelaySettings(), [&](RelayConnection& c) { asked = c.readRequest(); });
        TunnelChannel ch(Tunnel("127.0.0.1", relay.port()));
        ch.SetTimeout(dvtest::kTestTimeout);
        ch.SetAllowUntrust(allow_untrust);
        EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
        EXPECT_NE(log.Text().find("Open:: Handover to ssl fail."), std::string::npos);
        ch.Close();
        // The script writes to asked through a reference, so the join must come before the value
        // is read.
        relay.join();
        EXPECT_FALSE(asked);
        EXPECT_EQ(relay.request().raw, "");
    }
}

TEST_F(TunnelChannelTest, BadTargetsAndMissingSettingsFailBeforeAnyConnection)
{
    dvtest::LoopbackListener relay;
    TunnelChannel ch(Tunnel("127.0.0.1", relay.port()));
    // The relay settings are still good here, so these three results come from the arguments
    // alone. The ports -1 and 65536 lie just outside the range of a 16-bit port.
    EXPECT_EQ(ch.Open(nullptr, 443), ERR_INVAL);
    EXPECT_EQ(ch.Open(kServerHost, -1), ERR_INVAL);
    EXPECT_EQ(ch.Open(kServerHost, 65536), ERR_INVAL);

    dvtest::ProtoLogCapture log;
    // Wipes the settings made by the fixture. They are process-wide, and the next relay test gets
    // them back from its own set-up.
    SetTunnelRelaySettings(QUILTunnelSettings());
    EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("TunnelChannel: no relay host name is set: the setting relay_host_name"),
              std::string::npos)
        << log.Text();
    EXPECT_TRUE(ch.IsClosed());
    // Covers all four calls above, as the listener accepts nothing and a connection from any of
    // them would still be queued.
    EXPECT_TRUE(dvtest::NoConnectionWaiting(relay));
}

TEST_F(TunnelChannelTest, AnUnreachableRelayFails)
{
    // The relay is reached directly, so only an address text will do.
    for (const TunnelInfo& info : {Tunnel("127.0.0.1", dvtest::FreePort()), Tunnel("localhost", 443)}) {
        SCOPED_TRACE(info.tunnel_ip);
        dvtest::ProtoLogCapture log;
        TunnelChannel ch(info);
        EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
        EXPECT_TRUE(ch.IsClosed());
        EXPECT_NE(log.Text().find("Connect failed"), std::string::npos);
    }
}

// The server behind the relay: TLS with its own certificate, then echo.
class TlsEchoServer {
public:
    TlsEchoServer()
        : m_certificate(UseSelfCertificate()), m_server([](Channel& ch) {
              if (ch.ConvertToSSLChannel(true) != 0) {
                  return;
              }
              char buf[4096];
              uint32_t len = 0;
              // Each message is a 4-byte length and that many bytes, sent back in the same form. A
              // length above 4096 ends the loop before anything is read into buf, and a client
              // that closes ends it through the failing ReadInt32.
              while (ch.ReadInt32(&len) == 0 && len <= sizeof buf && ch.Read(buf, len) == 0 &&
                     ch.WriteInt32(len) == 0 && ch.Write(buf, len) == 0 && ch.FlushWrite(0) == 0) {
              }
          })
    {
    }

    int port() const { return m_server.port(); }

private:
    // Returns a value only so that it can initialise a member. The two paths are static settings
    // of Channel and outlive this object.
    static bool UseSelfCertificate()
    {
        Channel::SetCERTPath(Certs().selfCert());
        Channel::SetPriKeyPath(Certs().selfKey());
        return true;
    }

    // Set before the server's thread can take a connection.
    bool m_certificate;
    // Has to stay declared after m_certificate: members are initialised in the order of their
    // declaration, whatever the order in the constructor's list.
    dvtest::OneShotServer m_server;
};

// Speaks the framing of TlsEchoServer, so text may be at most 4096 bytes long. A failure comes
// back as a marker text, which makes the caller's comparison fail.
std::string TlsRoundTrip(Channel& ch, const std::string& text)
{
    uint32_t len = 0;
    std::string back(text.size(), '\0');
    if (ch.WriteInt32(static_cast<uint32_t>(text.size())) != 0 || ch.Write(text.data(), text.size()) != 0 ||
        ch.FlushWrite(0) != 0 || ch.ReadInt32(&len) != 0 || len != text.size() ||
        ch.Read(&back[0], back.size()) != 0) {
        return "<exchange failed>";
    }
    return back;
}

TEST_F(ProxyTunnelChannelTest, TheProxyReachesTheRelayByNameAndTheServerSpeaksTlsEndToEnd)
{
    TlsEchoServer server;
    StandInRelay relay(dvtest::RelaySettings(), dvtest::Forwarding(server.port()));
    StandInProxy proxy(dvtest::ProxyAccount({"Basic realm=\"test\""}));
    // The relay is given by name: the proxy gets the name in its CONNECT line and does the lookup.
    ProxyTunnelChannel ch(dvtest::Proxy(proxy.port()), Tunnel("localhost", relay.port()));
    ch.SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ch.Open(kServerHost, kServerPort), 0);
    std::string signature;
    ch.GetPeerSSLSignature(signature);
    EXPECT_EQ(signature, "");

    // The server's pinned, self-signed certificate, not the relay's.
    const std::string pin = Certs().printedSignature(Certs().selfCert());
    // The test CA did not sign this certificate, so the client has to allow it and pin its
    // signature. Both settings are made before the handshake, which is where the certificate is
    // judged.
    ch.SetAllowUntrust(true);
    ch.SetSSLSignature(pin);
    ASSERT_EQ(ch.ConvertToSSLChannel(false), 0);
    ch.GetPeerSSLSignature(signature);
    EXPECT_EQ(signature, pin);
    EXPECT_EQ(TlsRoundTrip(ch, "over both hops"), "over both hops");
    EXPECT_EQ(TlsRoundTrip(ch, std::string(3000, 'x')), std::string(3000, 'x'));
    ch.Close();
    relay.join();

    ExpectRequestForServer(relay);
    const std::vector<dvtest::SeenRequest> seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    // The proxy may be asked more than once before the account is accepted, so the last request is
    // the one that counts.
    EXPECT_EQ(seen.back().request_line, "CONNECT localhost:" + std::to_string(relay.port()) + " HTTP/1.1");
}

TEST_F(ProxyTunnelChannelTest, ARefusingProxyNeverReachesTheRelay)
{
    dvtest::ProtoLogCapture log;
    dvtest::LoopbackListener relay;
    StandInProxy proxy(dvtest::ProxyAccount({"Basic realm=\"test\""}));
    ProxyTunnelChannel ch(dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_BASIC, "wrong"),
                          Tunnel("127.0.0.1", relay.port()));
    EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
    // Unlike a refusal by the relay, a refusal by the proxy leaves the channel closed.
    EXPECT_TRUE(ch.IsClosed());
    EXPECT_TRUE(dvtest::NoConnectionWaiting(relay));
    const std::string text = log.Text();
    EXPECT_NE(text.find("ProxyChannel: cannot connect to proxy"), std::string::npos);
    EXPECT_NE(text.find("Open proxy failed"), std::string::npos);
}

TEST_F(ProxyTunnelChannelTest, ARefusedTargetBehindTheProxyFailsButKeepsTheSocket)
{
    dvtest::ProtoLogCapture log;
    StandInRelay relay(dvtest::RelaySettings(), dvtest::Refusing(7));
    // Without schemes the proxy lets the request through, so the failure below can only come from
    // the relay's status 7.
    StandInProxy proxy(dvtest::ProxyAccount({}));
    ProxyTunnelChannel ch(dvtest::Proxy(proxy.port()), Tunnel("127.0.0.1", relay.port()));
    ch.SetTimeout(dvtest::kTestTimeout);
    EXPECT_EQ(ch.Open(kServerHost, kServerPort), ERR_IO);
    EXPECT_FALSE(ch.IsClosed());
    EXPECT_NE(log.Text().find("QUILTunnelClientHandshake: failed, code: 7"), std::string::npos);
    ch.Close();
    relay.join();
    ExpectRequestForServer(relay);
}

TEST_F(ProxyTunnelChannelTest, BadTargetsFailBeforeAnyConnection)
{
    StandInProxy proxy(dvtest::ProxyAccount({}));
    ProxyTunnelChannel ch(dvtest::Proxy(proxy.port()), Tunnel("127.0.0.1", 443));
    EXPECT_EQ(ch.Open(nullptr, 443), ERR_INVAL);
    EXPECT_EQ(ch.Open(kServerHost, -1), ERR_INVAL);
    // The arguments are checked before the proxy is contacted, so nothing needs to listen on port
    // 443.
    EXPECT_EQ(proxy.connections(), 0);
}

} // namespace
