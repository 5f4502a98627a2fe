#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/hole-punching-worker.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/log-capture.h"
#include "tests/support/lookup-service.h"

namespace {

constexpr int kPunching = PunchDaemonCodes::SC_Punching;
constexpr int kPunched = PunchDaemonCodes::SC_Punched;

// What the relay daemon answers: Connect's "ret" in turn (the last one
// repeats), and GetStatus's status and port in turn (the last repeats).
struct DaemonScript {
    std::vector<int> connect;
    std::vector<std::pair<int, int>> status;
};

// Counts Connect and GetStatus separately, so a script can vary one without the other. With
// connect {-2, 0} the first Connect gets -2, the second 0 and later ones 0 again. Both script
// lists need at least one entry, since size() - 1 would wrap around on an empty one.
PObject Answer(const DaemonScript& script, std::atomic<int>& connects, std::atomic<int>& polls,
               const PObject& request)
{
    PObject reply;
    const std::string action = request["action"].asString().str();
    // Other actions, such as Disconnect, are answered with this 0.
    reply["ret"] = 0;
    if (action == "Connect") {
        const size_t n = static_cast<size_t>(connects++);
        reply["ret"] = script.connect[std::min(n, script.connect.size() - 1)];
    } else if (action == "GetStatus") {
        const size_t n = static_cast<size_t>(polls++);
        // The port is passed on as scripted, without a range check, so that 70000 reaches the
        // worker.
        const auto& [code, port] = script.status[std::min(n, script.status.size() - 1)];
        reply["status_code"] = code;
        reply["port"] = static_cast<uint64_t>(port);
    }
    return reply;
}

class HolePunchingTest : public ::testing::Test {
protected:
    // Identifies itself as box-1, which is the id a worker has to look for to accept it.
    const dvtest::UiServer m_server{dvtest::TestCertificates::Get().serverCert(),
                                    dvtest::TestCertificates::Get().serverKey(),
                                    {"--server-id", "box-1"}};
};

TEST_F(HolePunchingTest, Scripts)
{
    const dvtest::LogCapture log("autoconn_debug=7\n");
    const int good = m_server.port();
    const int broken = dvtest::FreePort();
    struct Row {
        const char* name;
        DaemonScript script;
        std::vector<std::string> actions;
        int sleeps;
        bool found;
    } rows[] = {
        {"punched after punching",
         {{0}, {{kPunching, 0}, {kPunched, good}}},
         {"Connect", "GetStatus", "GetStatus"},
         1,
         true},
        {"an existing path that works", {{-2}, {{kPunched, good}}}, {"Connect", "GetStatus"}, 0, true},
        {"an existing path that is broken",
         {{-2, 0}, {{kPunched, broken}, {kPunched, good}}},
         {"Connect", "GetStatus", "Disconnect", "Connect", "GetStatus"},
         0,
         true},
        {"the daemon fails to start a task", {{-4}, {{kPunched, good}}}, {"Connect"}, 0, false},
        {"never punched", {{0}, {{kPunching, good}}}, {"Connect"}, 10, false},
        {"a port out of range is not tested", {{0}, {{kPunched, 70000}}}, {"Connect"}, 10, false},
    };
    for (const Row& row : rows) {
        std::atomic<int> connects{0}, polls{0};
        // The callback holds references to the row and the counters, so the daemon is declared
        // after them and destroyed first.
        dvtest::StandInPunchDaemon daemon(
            [&](const PObject& request) { return Answer(row.script, connects, polls, request); });
        int sleeps = 0;
        AutoConnectManager manager;
        // The callback counts the waits instead of sleeping, so a row that expects ten of them
        // takes no real time.
        manager.AddTest(std::make_unique<HolePunchingWorker>("box-1", "203.0.113.5", 40000, daemon.port(),
                                                             [&sleeps] { ++sleeps; }));
        AutoConnectResult result;
        EXPECT_EQ(manager.TestConnection(result), row.found ? 0 : -1) << row.name;
        EXPECT_EQ(sleeps, row.sleeps) << row.name;
        std::vector<std::string> actions = daemon.actions();
        if (row.actions.size() == 1) // the polls of a failing punch are not counted
            actions.resize(1);
        EXPECT_EQ(actions, row.actions) << row.name;
        if (row.found) {
            EXPECT_EQ(result.ip, "127.0.0.1") << row.name;
            // In the row with a broken path this shows that the second punched port was taken, not
            // the first.
            EXPECT_EQ(result.port, static_cast<unsigned>(good)) << row.name;
            EXPECT_EQ(result.method, 260) << row.name;
            EXPECT_EQ(result.server_id, "box-1") << row.name;
        }
        const PObject connect = daemon.requests().at(0);
        EXPECT_EQ(connect["serverId"].asString().str(), "box-1");
        EXPECT_EQ(connect["bhExternalIp"].asString().str(), "203.0.113.5");
        EXPECT_EQ(connect["udpPunchPort"].asUInt32(), 40000u);
    }
    EXPECT_NE(log.Text().find("Failed to punch hole (timed out)"), std::string::npos);
}

TEST_F(HolePunchingTest, AnotherServerAtThePortIsNoPath)
{
    // The server answers as box-1 while this worker wants box-2, so a working connection is not
    // enough to pass.
    HolePunchingWorker worker("box-2", "", 0, -1);
    EXPECT_FALSE(worker.TestConnection(static_cast<unsigned>(m_server.port())));
    EXPECT_FALSE(worker.IsSuccess());
}

TEST(HolePunchingControlTest, NoDaemonOrAForeignOneGivesMinusFour)
{
    const dvtest::LogCapture log("autoconn_debug=7\nipc=7\n");
    for (const int port : {-1, 0, static_cast<int>(dvtest::FreePort())}) {
        HolePunchingWorker worker("box-1", "", 0, port);
        EXPECT_EQ(worker.Connect(), -4) << port;
    }
    // Another account's listener is never told which server we look for.
    dvtest::ForeignListener foreign(23000, [](int fd) {
        // Returns 1 once the accepted peer sends a byte, and 0 when it closes without sending;
        // Wait() hands that value back below.
        const int peer = ::accept(fd, nullptr, nullptr);
        char byte;
        return peer >= 0 && ::recv(peer, &byte, 1, 0) > 0 ? 1 : 0;
    });
    ASSERT_GT(foreign.port(), 0);
    HolePunchingWorker worker("box-1", "", 0, foreign.port());
    const auto start = std::chrono::steady_clock::now();
    AutoConnectManager manager;
    manager.AddTest(std::make_unique<HolePunchingWorker>("box-1", "", 0, foreign.port()));
    AutoConnectResult result;
    EXPECT_EQ(worker.Connect(), -4);
    EXPECT_EQ(manager.TestConnection(result), -1);
    // The refusal has to come quickly, not by waiting for an answer that the listener does not
    // give.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(foreign.Wait(), 0);
    EXPECT_NE(log.Text().find("[WARNING]"), std::string::npos);
}

} // namespace
