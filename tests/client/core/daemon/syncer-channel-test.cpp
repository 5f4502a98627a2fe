// The syncer's own channel set-up against the real test server: TLS with
// the connection's certificate checks, the "connect" exchange with its
// build and keep-alive, and pauses or stops that cut an exchange short.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "include/error-code.h"
#include "tests/client/core/daemon/syncer-fixture.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"

namespace {

using dvtest::CountOf;
using dvtest::IsBareAck;
using dvtest::Request;
using dvtest::TestCertificates;

// Runs the daemon in process against a real server process and judges the syncer from outside: by
// the request log the server writes, the notices the desktop client would get and the daemon's own
// log. A test writes its fault script first, then starts the server, and only then links, since
// the connection request takes its port from the running server. From there the syncer works on
// its own threads, so the tests poll for a logged request or line before they check anything. No
// worker runs, so pool events reach a test only through PumpUntil.
class SyncerChannelTest : public dvtest::SyncerTest {
protected:
    PObject TlsConnection(const std::string& pin = "") const
    {
        PObject request = LinkConnection();
        request["use_ssl"] = true;
        request["ssl_server_hostname"] = "localhost";
        request["ssl_signature"] = pin;
        return request;
    }
    // The requests that carry a "view_id" in "connect": the syncer's.
    size_t SyncerConnects() const
    {
        // Counts by the quoted key in the logged line, so a "connect" sent without a view does not
        // disturb the totals the tests expect.
        size_t n = 0;
        for (const std::string& line : Requests("connect"))
            n += line.find("\"view_id\"") != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(SyncerChannelTest, WithTlsTheTokenTravelsOnlyInsideTheEncryptedChannel)
{
    const TestCertificates& certs = TestCertificates::Get();
    conf["cert_path"] = certs.ca();
    Configure();
    StartServer({"--cert", certs.serverCert(), "--key", certs.serverKey()});
    Connect(TlsConnection());
    // The long poll follows the pulls, so once it is logged the requests checked below are in the
    // log too.
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    const std::vector<std::string> encrypt = Requests("encrypt_channel");
    ASSERT_FALSE(encrypt.empty());
    // rfind with position 0 matches only at the very start of the line. The request that asks for
    // encryption still has to go out in plain; what follows it must not.
    EXPECT_EQ(encrypt[0].rfind("plain ", 0), 0u) << encrypt[0];
    for (const char* name : {"connect", "pull_event", "long_poll"}) {
        for (const std::string& line : Requests(name))
            EXPECT_EQ(line.rfind("tls ", 0), 0u) << line;
    }
    // One "connect" and one handshake for the whole run: the pull and the long poll reuse the
    // channel that was opened first.
    EXPECT_EQ(SyncerConnects(), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "channel is now encrypted using SSL"), 1u);
}

TEST_F(SyncerChannelTest, WithoutTlsNoEncryptChannelIsSent)
{
    StartServer();
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    EXPECT_TRUE(Requests("encrypt_channel").empty());
    EXPECT_EQ(Requests("connect").front().rfind("plain ", 0), 0u);
    EXPECT_NE(Requests("connect").front().find("\"view_id\": 11"), std::string::npos);
}

TEST_F(SyncerChannelTest, ACertificateThatFailsItsCheckEndsTheOpeningBeforeConnectAndIsReported)
{
    const TestCertificates& certs = TestCertificates::Get();
    conf["cert_path"] = certs.ca();
    Configure();
    struct Case {
        const char* name;
        std::string cert;
        std::string key;
        std::string pin;
        int error;
    };
    // The first case presents the same certificate as the passing TLS test, so the pin alone can
    // make it fail, and it has an error code of its own.
    const Case cases[] = {
        {"a wrong pin", certs.serverCert(), certs.serverKey(), "00:11:22", ERR_SSL_CHANGE},
        {"another host's certificate", certs.elsewhereCert(), certs.elsewhereKey(), "", ERR_SSL_VERIFY_FAIL},
        {"an untrusted chain", certs.selfCert(), certs.selfKey(), "", ERR_SSL_VERIFY_FAIL},
    };
    for (const Case& c : cases) {
        StartServer({"--cert", c.cert, "--key", c.key});
        Connect(TlsConnection(c.pin));
        // Two attempts are needed to measure the gap between them: stamps of 5000 and 8040 give
        // 3040, which passes.
        ASSERT_TRUE(dvtest::WaitFor([&] { return Stamps("encrypt_channel").size() >= 2; })) << c.name;
        const std::vector<uint64_t> tries = Stamps("encrypt_channel");
        EXPECT_GE(tries[1] - tries[0], 3000u) << c.name << ": retried after 3 s";
        EXPECT_EQ(SyncerConnects(), 0u) << c.name;
        EXPECT_TRUE(Requests("pull_event").empty()) << c.name;
        // The desktop client learns why, as a connection error.
        PObject notice;
        ASSERT_TRUE(notices.Next(notice, 30000)) << c.name;
        EXPECT_EQ(notice["notify"].asString(), ustring("error")) << c.name;
        EXPECT_EQ(static_cast<int>(notice["error_type"].asInt64()), c.error) << c.name;
        // A retry may fail again before the unlink stops it: its notice
        // belongs to this case, not the next.
        ASSERT_TRUE(IsBareAck(Command(Request("unlink"))));
        // The order matters: unlink ends the retries, the flush sends out notices still queued,
        // and the drain then discards them. Drained before the flush, a late ERR_SSL_CHANGE from
        // the pin case could be read by the next case, which expects ERR_SSL_VERIFY_FAIL.
        ASSERT_TRUE(UI_IPC::Flush(std::chrono::seconds(10)));
        notices.Drain();
        // The next server logs to the same path. Old lines left there would satisfy the wait for
        // two stamps at once, with the previous case's times.
        server.reset();
        std::remove(requests.c_str());
    }
}

TEST_F(SyncerChannelTest, AChangedBuildIsAConnectionErrorUntilTheConnectionIsReloaded)
{
    // The connection is linked with the default build 3501, so 3600 is a mismatch. The rule has no
    // "times", so the retries meet it as well.
    WriteScript("command=connect build=3600\n");
    StartServer({"--script", script});
    Connect();
    PObject notice;
    ASSERT_TRUE(notices.Next(notice, 30000)) << conf.Log();
    EXPECT_EQ(notice["notify"].asString(), ustring("error"));
    EXPECT_EQ(notice["connection_id"].asUInt64(), 2u);
    EXPECT_EQ(static_cast<int>(notice["error_type"].asInt64()), ERR_BUILD_NUM_CHANGED);
    ASSERT_TRUE(dvtest::WaitFor([&] { return SyncerConnects() >= 2; })) << "retried";
    EXPECT_TRUE(Requests("pull_event").empty());

    // The same connection 2, now carrying the build the server reports, so the next "connect"
    // matches and the pull can follow.
    PObject reload = LinkConnection(3600);
    reload["action"] = "reload_connection";
    ASSERT_TRUE(IsBareAck(Command(reload)));
    ASSERT_TRUE(PumpUntil([&] { return !Requests("pull_event").empty(); })) << conf.Log();
}

TEST_F(SyncerChannelTest, AliveRulesTheChannelAndACutReplyIsPulledAgainFromTheSameId)
{
    // The first "connect" is refused, the first pull is answered with a keep-alive, and the second
    // pull has its reply cut.
    WriteScript("command=connect alive=0 times=1\n"
                "command=pull_event keepalive=3 times=1\n"
                "command=pull_event cut_after=20 times=1\n");
    StartServer({"--script", script, "--batch", "1"});
    // Both changes are in the journal before the syncer connects, so the ids it pulls from are
    // predictable.
    Change("\"path\": \"/a\"");
    Change("\"path\": \"/b\"");
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    // One record a pull: the view's root (1), then /a and /b.
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 1, 1, 2, 3}));
    // Refused, granted, and again after the cut closed the channel; the
    // pulls within a granted keep-alive need none.
    EXPECT_EQ(SyncerConnects(), 3u);
    // /a and /b once each, the root not counted: the cut reply left no duplicate event behind.
    EXPECT_EQ(ServerEvents().size(), 2u);
    EXPECT_EQ(CountOf(conf.Log(), "Syncer: connection refused by server."), 1u);
}

TEST_F(SyncerChannelTest, StopCutsADelayedExchangeShortEvenWithEveryChannelOut)
{
    // The delay is far above the 10 s allowed below, so an unlink that waited for the reply would
    // fail the test.
    WriteScript("command=pull_event delay_ms=60000\n");
    StartServer({"--script", script});
    Connect();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Requests("pull_event").empty(); })) << conf.Log();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(IsBareAck(Command(Request("unlink"))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // Every channel of the pool taken: the syncer waits for one, and the
    // stop ends that wait too.
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    // The steps of Connect are spelled out here because the channels must be taken after the
    // connection exists but before the session gives the syncer a reason to use one.
    ASSERT_TRUE(IsBareAck(Command(LinkConnection())));
    Connection connection;
    ASSERT_EQ(ConnectionManager::getInstance().get(2, connection), 0);
    std::vector<Connection::ChannelStat> out;
    for (size_t i = 0; i < Connection::kChannelCount; ++i)
        out.push_back(connection.pop());
    ASSERT_TRUE(IsBareAck(Command(AddSession())));
    Resume();
    // The log still holds the line from the first half, so only a second one shows that the syncer
    // has started again.
    ASSERT_TRUE(dvtest::WaitFor([&] { return CountOf(conf.Log(), "Syncer: pull event by session 7") >= 2; }));
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(IsBareAck(Command(Request("unlink"))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Given back only after the time is taken: a channel returned earlier could end the syncer's
    // wait in place of the stop.
    for (Connection::ChannelStat& stat : out)
        connection.push(stat);
}

} // namespace
