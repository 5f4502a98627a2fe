// The connection monitors: their schedule on a scaled monitor second, and
// each reconnect result from a pass against the real test server.

#include "ui-client/ui-client2/model/monitor-thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/auto-connect-result.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/silent-listener.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/server-calls/server-login.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using namespace std::chrono_literals;
using dvtest::TestCertificates;
using dvtest::UiServer;
using dvtest::WaitFor;

constexpr auto kSecond = 10ms;

// Counts its passes; the pass itself does nothing.
class CountingMonitor : public MonitorThread {
public:
    CountingMonitor() : MonitorThread(nullptr, 3600, "CountingMonitor") {}
    ~CountingMonitor() override
    {
        stopThread();
        wait();
    }
    std::atomic<int> passes{0};

protected:
    void doTask() override { ++passes; }
};

class MonitorThreadTest : public ::testing::Test {
protected:
    void SetUp() override { MonitorThread::SetMonitorSecond(kSecond); }
    void TearDown() override { MonitorThread::SetMonitorSecond(1000ms); }
};

TEST_F(MonitorThreadTest, TheIntervalGrowsStepByStepUpToFiveMinutes)
{
    const struct {
        int from;
        int to;
    } steps[] = {{1, 30},   {5, 30},    {6, 60},    {30, 60},   {31, 91},
                 {60, 120}, {240, 300}, {299, 359}, {300, 300}, {1800, 1800}};
    for (const auto& step : steps) {
        CountingMonitor monitor;
        monitor.setFreq(step.from);
        monitor.increaseFreq();
        EXPECT_EQ(monitor.freq(), step.to) << step.from;
    }
}

TEST_F(MonitorThreadTest, AFirstWakeUpRunsAPassAtOnceAndAShorterIntervalEndsTheSleep)
{
    CountingMonitor monitor;
    EXPECT_FALSE(monitor.isRunning());
    monitor.wakeUp();
    ASSERT_TRUE(WaitFor([&] { return monitor.passes == 1; }, 5s));
    // Ten seconds into a sleep of an hour, five seconds ends it.
    std::this_thread::sleep_for(10 * kSecond);
    EXPECT_EQ(monitor.passes, 1);
    monitor.setFreq(5);
    EXPECT_TRUE(WaitFor([&] { return monitor.passes == 2; }, 5s));
    // At five seconds the passes go on by themselves.
    EXPECT_TRUE(WaitFor([&] { return monitor.passes >= 4; }, 5s));
    monitor.setFreq(3600);
    const int before = monitor.passes;
    monitor.wakeUp();
    EXPECT_TRUE(WaitFor([&] { return monitor.passes > before; }, 5s));
}

TEST_F(MonitorThreadTest, AStopEndsTheThreadWhenItComesAnyTimeAfterTheStart)
{
    CountingMonitor monitor;
    for (int round = 0; round < 50; ++round) {
        monitor.wakeUp();
        if (round % 2 == 1)
            std::this_thread::sleep_for(kSecond / 4);
        const auto begun = std::chrono::steady_clock::now();
        monitor.stopThread();
        ASSERT_TRUE(monitor.wait());
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << round;
        EXPECT_FALSE(monitor.isRunning());
    }
}

const TestCertificates& Certs()
{
    return TestCertificates::Get();
}

// A connection over a new "sys.sqlite" whose stored path and session are
// those a log-in to server found; the pass runs on its reconnect monitor.
class ReconnectPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Channel::SetVerifyCAPath(Certs().ca());
        MonitorThread::SetMonitorSecond(kSecond);
        ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0);
        SystemSettings::initialize();
    }
    void TearDown() override
    {
        connection.reset();
        SystemDB::destroy();
        MonitorThread::SetMonitorSecond(1000ms);
    }

    // Finds and logs in to the server, stores the connection and makes its
    // object.
    void Link(const UiServer& server) { uicoretest::LogIn(server, entry); }
    void MakeObject() { connection = std::make_unique<ConnectionObj>(entry); }

    // One pass of a new object over the entry: its result.
    int Pass()
    {
        MakeObject();
        AutoConnMonitorThread* monitor = connection->autoConnMonitor();
        monitor->wakeUp();
        EXPECT_TRUE(WaitFor([&] {
            return monitor->result() != AutoConnMonitorThread::AC_UNKNOWN &&
                   monitor->result() != AutoConnMonitorThread::AC_WORKING;
        }));
        connection->terminateAutoConnMonitor();
        return monitor->result();
    }

    dvtest::TempDir dir;
    ConnectionEntry entry;
    std::unique_ptr<ConnectionObj> connection;
};

TEST_F(ReconnectPassTest, AServerAsStoredIsNoChangeAndARefusedSessionAnAuthenticationError)
{
    const UiServer server(Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-1234"});
    Link(server);
    EXPECT_EQ(Pass(), AutoConnMonitorThread::AC_NOCHANGE);

    // The server's own "session missing", a version error, a server error.
    const struct {
        const char* error;
        int result;
    } refusals[] = {{"0x2001", AutoConnMonitorThread::AC_AUTH_ERR},
                    {"-10", AutoConnMonitorThread::AC_VERSION_UNSUPPORT_OLD_CLIENT},
                    {"-7", AutoConnMonitorThread::AC_NOCHANGE}};
    for (const auto& refusal : refusals) {
        server.Script(std::string("command=auth error=") + refusal.error + "\n");
        EXPECT_EQ(Pass(), refusal.result) << refusal.error;
    }
    server.Script("");

    entry.connection_info.bh_id = "db-other";
    EXPECT_EQ(Pass(), AutoConnMonitorThread::AC_BH_ID_CHANGE);
}

// The certificate accepted at the link is not the one the server shows now
// (one swapped behind a valid chain reads the same): an SSL change, found
// by the session check after the path test, which does not look at it.
TEST_F(ReconnectPassTest, ACertificateOtherThanTheAcceptedOneIsAnSslChange)
{
    const UiServer server(Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-1234"});
    Link(server);
    ASSERT_EQ(entry.connection_info.ssl_signature.str(), Certs().printedSignature(Certs().serverCert()));
    entry.connection_info.ssl_signature = Certs().printedSignature(Certs().otherCert());
    EXPECT_EQ(Pass(), AutoConnMonitorThread::AC_SSL_CHANGE);
}

TEST_F(ReconnectPassTest, TheServersProtocolVersionDecidesBeforeThePath)
{
    const struct {
        const char* version;
        int result;
    } cases[] = {{"69", AutoConnMonitorThread::AC_VERSION_UNSUPPORT_OLD_SERVER},
                 {"80", AutoConnMonitorThread::AC_VERSION_UNSUPPORT_OLD_CLIENT},
                 {"71", AutoConnMonitorThread::AC_NOCHANGE}};
    for (const auto& c : cases) {
        const UiServer server(Certs().serverCert(), Certs().serverKey(), {"--protocol-version", c.version});
        entry = ConnectionEntry();
        Link(server);
        EXPECT_EQ(Pass(), c.result) << c.version;
    }
}

TEST_F(ReconnectPassTest, AStoppedServerFailsAndAStopDuringThePassInterrupts)
{
    {
        const UiServer server(Certs().serverCert(), Certs().serverKey());
        Link(server);
    }
    EXPECT_EQ(Pass(), AutoConnMonitorThread::AC_FAIL);

    // A session check the server holds for 20 s keeps the pass until the
    // stop.
    const UiServer server(Certs().serverCert(), Certs().serverKey());
    entry = ConnectionEntry();
    Link(server);
    server.Script("command=auth delay_ms=20000\n");
    MakeObject();
    AutoConnMonitorThread* monitor = connection->autoConnMonitor();
    monitor->wakeUp();
    // A loaded machine may start the pass late: the stop is to find it
    // under way, inside the held call.
    ASSERT_TRUE(dvtest::WaitFor([&] { return monitor->result() == AutoConnMonitorThread::AC_WORKING; }));
    std::this_thread::sleep_for(300ms);
    const auto begun = std::chrono::steady_clock::now();
    connection->terminateAutoConnMonitor();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s + dvtest::kSchedulingSlack)
        << "the server calls honour the stop";
    EXPECT_EQ(monitor->result(), AutoConnMonitorThread::AC_INTERRUPT);

    // So does the path search, here on a server that takes the connection
    // and never answers.
    const dvtest::SilentListener silent;
    entry.connection_info.server_name = "127.0.0.1:" + std::to_string(silent.port());
    MakeObject();
    monitor = connection->autoConnMonitor();
    monitor->wakeUp();
    ASSERT_TRUE(dvtest::WaitFor([&] { return monitor->result() == AutoConnMonitorThread::AC_WORKING; }));
    std::this_thread::sleep_for(300ms);
    const auto searching = std::chrono::steady_clock::now();
    connection->terminateAutoConnMonitor();
    EXPECT_LT(std::chrono::steady_clock::now() - searching, 1s + dvtest::kSchedulingSlack)
        << "the search honours the stop";
    EXPECT_EQ(monitor->result(), AutoConnMonitorThread::AC_INTERRUPT);
}

TEST_F(ReconnectPassTest, AProxyTurnedOnInTheSettingsIsAChangeOfPathThatIsStored)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    const UiServer server(Certs().serverCert(), Certs().serverKey());
    Link(server);
    const dvtest::Tinyproxy tinyproxy("", "");
    ASSERT_TRUE(tinyproxy.Ready());
    ProxyInfo proxy;
    proxy.use_proxy = true;
    proxy.proxy_ip = "127.0.0.1";
    proxy.proxy_port = tinyproxy.port();
    SystemSettings::setProxySetting(proxy);

    EXPECT_EQ(Pass(), AutoConnMonitorThread::AC_CONNECTION_CHANGE);
    EXPECT_EQ(connection->getProxyInfo().proxy_port, tinyproxy.port());
    ConnectionEntry stored;
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(entry.connection_info.conn_id, stored), 0);
    EXPECT_EQ(stored.proxy_info.proxy_port, tinyproxy.port());
    EXPECT_TRUE(AutoConnectResult::IsProxyConnect(
        static_cast<AutoConnectResult::ConnectMethod>(stored.connection_info.c_mode)));
}

// Sessions of the linked connection over the accounts journal's shares, and
// what each share pass reported.
class SharePassTest : public ReconnectPassTest {
protected:
    quint64 AddSession(uint64_t view_id, bool read_only)
    {
        SessionInfo info;
        info.view_id = view_id;
        info.conn_id = entry.connection_info.conn_id;
        info.share_name = "view-" + std::to_string(view_id);
        info.sync_folder = dir / info.share_name.str();
        info.is_read_only = read_only;
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        return info.session_id;
    }
    bool ReadOnly(quint64 session_id)
    {
        SessionInfo info;
        EXPECT_EQ(SystemDB::getSessionInfoBySessionID(session_id, info), 0);
        return info.isReadOnly();
    }
    struct Report {
        std::vector<std::vector<quint64>> changed;
        std::vector<quint64> mounted;
        int done = 0;
    };
    // Runs one pass on a new object: what it reported.
    Report Pass()
    {
        MakeObject();
        ShareMonitorThread* monitor = connection->shareMonitor();
        std::mutex mutex;
        Report report;
        QObject::connect(monitor, &ShareMonitorThread::sigPermChangeSessions_StartToConnectionObj,
                         [&](QVector<SessionInfo> sessions) {
                             std::vector<quint64> ids;
                             for (const SessionInfo& session : sessions)
                                 ids.push_back(session.session_id);
                             const std::lock_guard<std::mutex> hold(mutex);
                             report.changed.push_back(ids);
                         });
        QObject::connect(monitor, &ShareMonitorThread::sigResumeSessionForMounted_StartToConnectionObj,
                         [&](qulonglong id) {
                             const std::lock_guard<std::mutex> hold(mutex);
                             report.mounted.push_back(id);
                         });
        QObject::connect(monitor, &ShareMonitorThread::sigListViewDone_StartToConnectionObj, [&] {
            const std::lock_guard<std::mutex> hold(mutex);
            ++report.done;
        });
        monitor->wakeUp();
        EXPECT_TRUE(WaitFor([&] {
            const std::lock_guard<std::mutex> hold(mutex);
            return report.done > 0;
        }));
        connection->terminateShareMonitor();
        return report;
    }
};

TEST_F(SharePassTest, ReadOnlyFlagsFollowTheSharesAndAnEncryptedShareCountsOnceMounted)
{
    const UiServer server(Certs().serverCert(), Certs().serverKey());
    Link(server);
    const quint64 docs = AddSession(9, true);      // read-write on the server
    const quint64 odd = AddSession(12, true);      // denied: privilege text unknown
    const quint64 bobs = AddSession(13, true);     // not alice's: not listed
    const quint64 photos = AddSession(11, false);  // encrypted, not mounted
    const quint64 unknown = AddSession(99, false); // no such share

    Report first = Pass();
    EXPECT_EQ(first.changed, (std::vector<std::vector<quint64>>{{docs}}));
    EXPECT_TRUE(first.mounted.empty());
    EXPECT_FALSE(ReadOnly(docs));
    EXPECT_TRUE(ReadOnly(odd));
    EXPECT_TRUE(ReadOnly(bobs));
    EXPECT_FALSE(ReadOnly(photos)) << "an encrypted share is compared only once mounted";
    EXPECT_FALSE(ReadOnly(unknown));

    // docs turns read-only and photos is mounted: one report of both.
    server.Journal(
        R"({"view_id": 9, "share": {"name": "docs", "node_id": 90, "privilege": {"alice": "read-only"}, "is_mounted": 1}}
{"view_id": 11, "share": {"name": "photos", "privilege": {"alice": "read-only"}, "is_encryption": 1, "is_mounted": 1}}
{"view_id": 13, "share": {"name": "bobs", "privilege": {"alice": "none", "bob": "read-write"}}}
)");
    ASSERT_TRUE(WaitFor([&] {
        std::list<View> views;
        ProBHGetListViewBySession(&views, entry.connection_info, entry.proxy_info, entry.tunnel_info,
                                  nullptr);
        return std::any_of(views.begin(), views.end(),
                           [](const View& v) { return v.view_id == 11 && v.is_mounted; });
    }));
    Report second = Pass();
    ASSERT_EQ(second.changed.size(), 1u);
    EXPECT_EQ(second.changed[0], (std::vector<quint64>{docs, photos}));
    EXPECT_EQ(second.mounted, (std::vector<quint64>{photos}));
    EXPECT_TRUE(ReadOnly(docs));
    EXPECT_TRUE(ReadOnly(photos));
    EXPECT_TRUE(ReadOnly(bobs));

    // Every pass reports a mounted share again, and only changes as changes.
    Report third = Pass();
    EXPECT_TRUE(third.changed.empty());
    EXPECT_EQ(third.mounted, (std::vector<quint64>{photos}));
}

TEST_F(SharePassTest, AFailingListStillEndsThePass)
{
    {
        const UiServer server(Certs().serverCert(), Certs().serverKey());
        Link(server);
    }
    AddSession(9, false);
    const Report report = Pass();
    EXPECT_EQ(report.done, 1);
    EXPECT_TRUE(report.changed.empty());
}

} // namespace
