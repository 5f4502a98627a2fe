/*
 * Tests how AutoConnectManager picks one result from several workers, how AutoConnectResult
 * classifies its methods, and whether TestConnectionWorker rejects the wrong server. Most manager
 * tests feed it ScriptedWorkers whose delay and outcome are fixed, then compare the return code
 * and the winning address. The last test runs the real worker against a local UiServer and also
 * reads the captured log.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/auto-connect-manager.h"
#include "lib/autoconn/test-connection-worker.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/log-capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A test that takes delay_ms and then succeeds with its own address, or fails.
class ScriptedWorker : public AutoConnectWorker {
public:
    ScriptedWorker(std::string ip, int delay_ms, bool succeeds, std::vector<std::string>& ended)
        : m_ip(std::move(ip)), m_delay_ms(delay_ms), m_succeeds(succeeds), m_ended(ended)
    {
    }

protected:
    void DoTask() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms));
        if (m_succeeds) {
            AutoConnectResult result;
            result.ip = m_ip;
            result.port = 6690;
            result.method = AutoConnectResult::METHOD_DIRECT_LAN;
            SetSuccess(result);
        }
        // Static, so all workers share one lock: they append to the same vector from different
        // threads. The append comes last, so an entry means the delay and the result are done.
        static std::mutex mutex;
        const std::lock_guard<std::mutex> lock(mutex);
        m_ended.push_back(m_ip);
    }

private:
    const std::string m_ip;
    const int m_delay_ms;
    const bool m_succeeds;
    // Owned by the test and declared before the manager there, so it is destroyed after the
    // manager.
    std::vector<std::string>& m_ended;
};

struct Step {
    // The lower number ranks better: 1 beats 2 when both succeed.
    int priority;
    int delay_ms;
    bool succeeds;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* winner; // empty: -1 expected
};

TEST(AutoConnectManagerTest, BestRankedSuccessWinsOnceBetterRankedOnesEnded)
{
    // Each address is "w" plus the priority. In the second case w2 succeeds at once and w1 only
    // after 300 ms, yet w1 must win, so the manager cannot just take the first success it sees.
    const Case cases[] = {
        // 2 succeeds at once, 1 fails later: 2's result, after 1 ended.
        {"later failure of the better one", {{1, 300, false}, {2, 0, true}}, "w2"},
        {"both succeed, the worse first", {{1, 300, true}, {2, 0, true}}, "w1"},
        {"added in reverse order", {{2, 0, true}, {1, 100, true}}, "w1"},
        {"all fail", {{1, 0, false}, {2, 50, false}, {3, 10, false}}, ""},
        {"only the worst succeeds", {{1, 20, false}, {2, 10, false}, {3, 0, true}}, "w3"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ended;
        AutoConnectManager manager;
        for (const Step& step : c.steps) {
            auto worker = std::make_unique<ScriptedWorker>("w" + std::to_string(step.priority), step.delay_ms,
                                                           step.succeeds, ended);
            worker->SetPriority(step.priority);
            manager.AddTest(std::move(worker));
        }
        AutoConnectResult result;
        const int rc = manager.TestConnection(result);
        // Every thread has ended by the time the test returns.
        EXPECT_EQ(ended.size(), c.steps.size()) << c.name;
        // An empty winner starts with the terminating zero, so *c.winner is false and -1 is
        // expected; result.ip must then be empty too.
        EXPECT_EQ(rc, *c.winner ? 0 : -1) << c.name;
        EXPECT_EQ(result.ip, c.winner) << c.name;
    }
}

TEST(AutoConnectManagerTest, NoWorkersFailsAtOnce)
{
    AutoConnectManager manager;
    AutoConnectResult result;
    EXPECT_EQ(manager.TestConnection(result), -1);
    EXPECT_TRUE(result.IsEmpty());
}

// Workers that end before the manager looks at them must not leave it
// waiting for a start it already missed.
TEST(AutoConnectManagerTest, WorkersEndingAtOnceNeverHangTheManager)
{
    // Whether a worker ends before the manager waits depends on thread scheduling, so one round
    // could pass by luck; 200 rounds make a missed wake-up likelier to show.
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> ended;
        AutoConnectManager manager;
        for (int i = 0; i < 4; ++i) {
            // Only i == 3, the worst ranked, succeeds, so the manager has to get past the failures
            // of 0 to 2 before it can return w3.
            auto worker = std::make_unique<ScriptedWorker>("w" + std::to_string(i), 0, i == 3, ended);
            worker->SetPriority(i);
            manager.AddTest(std::move(worker));
        }
        AutoConnectResult result;
        ASSERT_EQ(manager.TestConnection(result), 0) << round;
        ASSERT_EQ(result.ip, "w3");
    }
}

TEST(AutoConnectResultTest, PredicatesReadTheMethodBits)
{
    using R = AutoConnectResult;
    struct Row {
        R::ConnectMethod method;
        bool hopwire, proxy, tunnel, lan, wan, dn, relay;
    };
    const Row rows[] = {
        {R::METHOD_HOPWIRE_TUNNEL_RELAY, true, false, true, false, false, false, true},
        {R::METHOD_DIRECT_LAN, false, false, false, true, false, false, false},
        {R::METHOD_PROXY_WAN, false, true, false, false, true, false, false},
        {R::METHOD_HOPWIRE_PROXY_TUNNEL_DN, true, true, true, false, false, true, false},
        {R::METHOD_HOPWIRE_HOLE, true, false, false, false, false, false, false},
    };
    // Pins the numeric values: 293 is 256 + 32 + 4 + 1, and 309 adds 16, so the two differ in a
    // single bit, as their names differ only in PROXY.
    EXPECT_EQ(R::METHOD_HOPWIRE_TUNNEL_RELAY, 293);
    EXPECT_EQ(R::METHOD_HOPWIRE_PROXY_TUNNEL_RELAY, 309);
    for (const Row& r : rows) {
        EXPECT_EQ(R::IsHopwire(r.method), r.hopwire) << r.method;
        EXPECT_EQ(R::IsProxyConnect(r.method), r.proxy) << r.method;
        EXPECT_EQ(R::IsTunnelConnect(r.method), r.tunnel) << r.method;
        EXPECT_EQ(R::IsLANConnect(r.method), r.lan) << r.method;
        EXPECT_EQ(R::IsWANConnect(r.method), r.wan) << r.method;
        EXPECT_EQ(R::IsDNConnect(r.method), r.dn) << r.method;
        EXPECT_EQ(R::IsRelayConnect(r.method), r.relay) << r.method;
    }
}

// The real test server answers the connection test with its ids.
TEST(TestConnectionWorkerTest, AcceptsOnlyTheExpectedServer)
{
    // Created before the server and the workers so that it is in place when the refusal is logged;
    // it is read after the loop.
    const dvtest::LogCapture log("autoconn_debug=7\n");
    const auto& certs = dvtest::TestCertificates::Get();
    const dvtest::UiServer server(certs.serverCert(), certs.serverKey(),
                                  {"--server-id", "box-1", "--database-id", "db-9"});
    const unsigned port = static_cast<unsigned>(server.port());
    struct Row {
        const char* target;
        bool found;
    } rows[] = {{"", true}, {"box-1", true}, {"box-2", false}};
    for (const Row& row : rows) {
        AutoConnectManager manager;
        manager.AddTest(std::make_unique<TestConnectionWorker>(
            "127.0.0.1", port, row.target, nullptr, nullptr, AutoConnectResult::METHOD_DIRECT_WAN));
        AutoConnectResult result;
        EXPECT_EQ(manager.TestConnection(result), row.found ? 0 : -1) << row.target;
        if (row.found) {
            EXPECT_EQ(result.ip, "127.0.0.1");
            EXPECT_EQ(result.port, port);
            EXPECT_EQ(result.method, AutoConnectResult::METHOD_DIRECT_WAN);
            EXPECT_EQ(result.server_id, "box-1");
            EXPECT_EQ(result.database_id, "db-9");
        }
    }
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);
    // Comes from the box-2 row: the wanted id is printed first, then the one the server gave.
    EXPECT_NE(log.Text().find("connect to a different server: 'box-2' != 'box-1'"), std::string::npos);
}

} // namespace
