// How the client trusts a server, and the paths it reaches one by: each
// certificate case against a real test server presenting that
// certificate, tinyproxy, the stand-in relay, and both.

#include "lib/ui-protocol/driftvale.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/proxy-channel/relay-fixture.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"

namespace {

using dvtest::UiServer;

using dvtest::Certs;

enum class Presented { Trusted, SelfSigned, OtherHost, Address };

// Handed to UiServer as its --cert and --key values, so both members must come from the same
// certificate.
struct Pair {
    std::string cert;
    std::string key;
};

Pair PairOf(Presented p)
{
    switch (p) {
    case Presented::Trusted:
        return {Certs().serverCert(), Certs().serverKey()};
    case Presented::SelfSigned:
        return {Certs().selfCert(), Certs().selfKey()};
    case Presented::OtherHost:
        return {Certs().elsewhereCert(), Certs().elsewhereKey()};
    case Presented::Address:
        return {Certs().addressCert(), Certs().addressKey()};
    }
    // Reached only for a value outside the enumerators. Both strings are empty then.
    return {};
}

// What SetSSL gets as the pinned signature: an empty string, the signature of the certificate the
// server presents, or that of a certificate it does not present.
enum class Pin { None, Own, Other };

// One row of kTrustCases: what the server presents, how the client is set up to judge it, and what
// must come of the request.
struct TrustCase {
    const char* name;
    Presented cert;
    const char* address; // SetServer's
    bool verify;
    // When empty, the address given to SetServer is what the certificate is checked against.
    const char* host; // SetSSL's
    Pin pin;
    bool login; // AuthSession (credentials) or QueryServer (none)
    // ERROR_OK also means a return value of 0, any other value means -1. For a login it decides as
    // well whether a session must come back.
    Driftvale::Error error;
    // The requests the server saw, "encrypt_channel" included.
    size_t requests;
};

class DriftvaleTrustTest : public ::testing::TestWithParam<TrustCase> {};

// The number of logged requests shows how far the client went. One means that it sent
// "encrypt_channel", saw the certificate and stopped, two that the actual request followed inside
// TLS.
TEST_P(DriftvaleTrustTest, CredentialsGoOnlyToATrustedCertificate)
{
    const TrustCase& c = GetParam();
    const Pair pair = PairOf(c.cert);
    UiServer server(pair.cert, pair.key);
    ASSERT_NE(server.port(), 0) << server.Stderr();
    Driftvale client;
    dvtest::Aim(client, server.port(), c.address);
    // Computed from the certificate itself and not from anything the client reports, so the
    // comparison with the signature handed back is independent.
    const std::string own = Certs().printedSignature(pair.cert);
    const std::string pin = c.pin == Pin::Own     ? own
                            : c.pin == Pin::Other ? Certs().printedSignature(Certs().otherCert())
                                                  : std::string();
    // Has to come after Aim, which makes a SetSSL call of its own with verification on, for
    // localhost and without a pin.
    client.SetSSL(true, c.verify, c.host, pin);
    int r = 0;
    if (c.login) {
        client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
        std::string session;
        std::string signature;
        r = client.AuthSession("pc", session, signature, false, "");
        // Handed back whatever came of it, for the user to confirm.
        EXPECT_EQ(signature, own);
        // Compares two conditions, so it fails both for a session handed out on a refused
        // certificate and for a successful login without one.
        EXPECT_EQ(session.empty(), c.error != Driftvale::ERROR_OK);
    } else {
        Driftvale::ServerInfo info;
        r = client.QueryServer(info);
    }
    EXPECT_EQ(r, c.error == Driftvale::ERROR_OK ? 0 : -1) << client.GetLastErrorMessage();
    EXPECT_EQ(client.GetLastError(), c.error) << client.GetLastErrorMessage();
    const std::vector<std::string> lines = server.Requests();
    EXPECT_EQ(lines.size(), c.requests);
    // Holds for the refused cases and for the logins that succeed: the password must not turn up
    // in any logged line.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(dvtest::kAlicePassword), std::string::npos) << line;
    }
}

// A pin that does not match gives ERROR_CHANNEL_SSL_CHANGE even where the certificate would
// verify, as in OtherPinVerified, and a matching one lets a self-signed certificate through with
// verification off. For example, SelfSignedVerified expects -1 from AuthSession, an empty session,
// the server's signature and a single logged request.
const TrustCase kTrustCases[] = {
    {"Trusted", Presented::Trusted, "127.0.0.1", true, "localhost", Pin::None, true, Driftvale::ERROR_OK, 2},
    {"ByHostName", Presented::Trusted, "localhost", true, "localhost", Pin::None, true, Driftvale::ERROR_OK,
     2},
    {"ByHostNameWithoutOwnName", Presented::Trusted, "localhost", true, "", Pin::None, true,
     Driftvale::ERROR_OK, 2},
    {"SelfSignedVerified", Presented::SelfSigned, "127.0.0.1", true, "localhost", Pin::None, true,
     Driftvale::ERROR_CHANNEL_SSL_VERIFY, 1},
    {"OtherHostVerified", Presented::OtherHost, "127.0.0.1", true, "localhost", Pin::None, true,
     Driftvale::ERROR_CHANNEL_SSL_VERIFY, 1},
    {"OtherPinUnverified", Presented::Trusted, "127.0.0.1", false, "", Pin::Other, true,
     Driftvale::ERROR_CHANNEL_SSL_CHANGE, 1},
    {"OtherPinVerified", Presented::Trusted, "127.0.0.1", true, "localhost", Pin::Other, true,
     Driftvale::ERROR_CHANNEL_SSL_CHANGE, 1},
    {"OwnPinUnverified", Presented::SelfSigned, "127.0.0.1", false, "", Pin::Own, true, Driftvale::ERROR_OK,
     2},
    // Nothing pinned and nothing verified: the certificate comes back for
    // the user to confirm, the password stays here.
    {"NoPinUnverifiedLogin", Presented::SelfSigned, "127.0.0.1", false, "", Pin::None, true,
     Driftvale::ERROR_CHANNEL_SSL_VERIFY, 1},
    {"NoPinUnverifiedServerQuery", Presented::SelfSigned, "127.0.0.1", false, "", Pin::None, false,
     Driftvale::ERROR_OK, 2},
    // Without a name of its own the address is checked, against the IP
    // addresses of the certificate only.
    {"AddressInIpNames", Presented::Address, "127.0.0.1", true, "", Pin::None, true, Driftvale::ERROR_OK, 2},
    {"AddressAgainstDnsNames", Presented::Trusted, "127.0.0.1", true, "", Pin::None, true,
     Driftvale::ERROR_CHANNEL_SSL_VERIFY, 1},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Certificates, DriftvaleTrustTest, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

// A client left at its TLS defaults verifies the certificate, for the
// address it was given, and so does one cleared.
TEST(DriftvaleDefaultsTest, TheCertificateIsVerifiedByDefault)
{
    // Aim is not used in this test because its SetSSL call would replace the very defaults under
    // test. The CA is therefore set here by hand.
    Channel::SetVerifyCAPath(Certs().ca());
    for (const Presented presented : {Presented::SelfSigned, Presented::Address}) {
        const Pair pair = PairOf(presented);
        UiServer server(pair.cert, pair.key);
        ASSERT_NE(server.port(), 0) << server.Stderr();
        Driftvale client;
        // Switches encryption and verification off first, so that the expectations below hold only
        // if Clear brings the defaults back.
        client.SetSSL(false, false, "", "");
        client.Clear();
        client.SetServer("127.0.0.1", static_cast<unsigned>(server.port()));
        client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
        std::string session;
        std::string signature;
        // No host name is set, so the check is against 127.0.0.1. The Address certificate names it
        // and gets the full two requests, the self-signed one stops after "encrypt_channel".
        const bool trusted = presented == Presented::Address;
        EXPECT_EQ(client.AuthSession("pc", session, signature, false, ""), trusted ? 0 : -1);
        EXPECT_EQ(client.GetLastError(), trusted ? Driftvale::ERROR_OK : Driftvale::ERROR_CHANNEL_SSL_VERIFY);
        EXPECT_EQ(server.Requests().size(), trusted ? 2u : 1u);
    }
}

TEST(DriftvalePlainTest, WithoutEncryptionTheRequestGoesPlain)
{
    UiServer server(Certs().serverCert(), Certs().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    Driftvale client;
    dvtest::Aim(client, server.port());
    // Only the first argument differs from what Aim sets. Verification and host name stay on to
    // show that they do not bring TLS back.
    client.SetSSL(false, true, "localhost", "");
    client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
    std::string session;
    // A marker value: with no TLS there is no certificate to report, and AuthSession must leave
    // the argument as it was.
    std::string signature = "untouched";
    ASSERT_EQ(client.AuthSession("pc", session, signature, false, ""), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(signature, "untouched");
    const std::vector<std::string> lines = server.Requests();
    // One line and not two, since no "encrypt_channel" request comes before the login.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("plain command=18 name=auth ", 0), 0u) << lines[0];
}

// Gives each test its own server and a client already aimed straight at it. The tests then add a
// proxy, a tunnel or both and call Query to see whether the server is still reached.
class DriftvalePathTest : public dvtest::RelayTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. If the assertion after it fails, GoogleTest does not
        // run the test body.
        RelayTest::SetUp();
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::Aim(client, server.port());
    }

    // Sends a request that needs no credentials. The return value and the server id have to agree,
    // so a success counts only if the test server itself answered.
    int Query()
    {
        Driftvale::ServerInfo info;
        const int r = client.QueryServer(info);
        EXPECT_EQ(r == 0, info.server_id == "test-server") << client.GetLastErrorMessage();
        return r;
    }

    // Presents the certificate that is valid for localhost. Aim sets that name explicitly, so
    // verification still passes when a test changes the address or route.
    UiServer server{Certs().serverCert(), Certs().serverKey()};
    Driftvale client;
};

// A proxy that was set is used, whatever its use_proxy says; tinyproxy
// lets only the right account through, so a refused one shows the path.
TEST_F(DriftvalePathTest, ASetProxyIsUsedEvenWhenSwitchedOff)
{
    if (!dvtest::TinyproxyInstalled()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    // The last argument is the port of the next hop: the server's here, the relay's when a tunnel
    // is used as well.
    const dvtest::Tinyproxy proxy("User", "Password", static_cast<uint16_t>(server.port()));
    ASSERT_TRUE(proxy.Ready());
    ProxyInfo info = dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_BASIC, "Password");
    info.use_proxy = false;
    client.SetProxy(info);
    EXPECT_EQ(Query(), 0);
    info.password = "wrong";
    client.SetProxy(info);
    EXPECT_EQ(Query(), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_CHANNEL_IO);
    EXPECT_EQ(client.GetLastErrorMessage(), "channel error while connecting to server");
}

TEST_F(DriftvalePathTest, ATunnelGoesThroughTheRelay)
{
    dvtest::StandInRelay relay(dvtest::RelaySettings(), dvtest::Forwarding(server.port()));
    // Replaces the direct address from Aim. The relay forwards to the real server's port, whatever
    // name the client asks for.
    client.SetServer(dvtest::kServerHost, dvtest::kServerPort);
    TunnelInfo tunnel = dvtest::Tunnel("127.0.0.1", relay.port());
    // As with use_proxy above, a tunnel that was set is used although its flag is off.
    tunnel.use_tunnel = false;
    client.SetTunnel(tunnel);
    EXPECT_EQ(Query(), 0);
    // The relay has to be finished before its recorded request is read.
    relay.join();
    ASSERT_FALSE(relay.request().lines.empty());
    EXPECT_NE(relay.request().raw.find(dvtest::kServerHost), std::string::npos) << relay.request().raw;
}

TEST_F(DriftvalePathTest, AProxyAndATunnelGoThroughBoth)
{
    if (!dvtest::TinyproxyInstalled()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    // Built before the proxy, which needs the relay's port. The path is client, tinyproxy, relay,
    // server.
    dvtest::StandInRelay relay(dvtest::RelaySettings(), dvtest::Forwarding(server.port()));
    const dvtest::Tinyproxy proxy("User", "Password", static_cast<uint16_t>(relay.port()));
    ASSERT_TRUE(proxy.Ready());
    client.SetServer(dvtest::kServerHost, dvtest::kServerPort);
    client.SetProxy(dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_BASIC, "Password"));
    client.SetTunnel(dvtest::Tunnel("127.0.0.1", relay.port()));
    EXPECT_EQ(Query(), 0);
    relay.join();
    // The relay saw the server's name, so the proxy did not lead around it.
    EXPECT_NE(relay.request().raw.find(dvtest::kServerHost), std::string::npos) << relay.request().raw;
}

} // namespace
