// The controller and its tasks in-process, against driftvale-relaystub's
// stand-ins, so that the thread sanitizer sees every thread involved.

#include "client/punchd/punch-daemon.h"

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relaystub/relay-stub.h"
#include "tests/support/relay-network.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;
using Status = PunchDaemonCodes::StatusCode;

// The task holds the stub's port and lookup host, so the stub has to outlive it; the tests get
// that by declaring the stub first, since locals are destroyed in reverse order.
std::unique_ptr<PunchTask> MakeTask(const RelayStub& stub, const std::string& id, int prestart_ms = 5000)
{
    LibPunch::RELAYDAEMON_CONFIG config;
    config.prestartMsTimeout = prestart_ms;
    return std::make_unique<PunchTask>(id, "127.0.0.1", stub.PunchPort(),
                                       "http://" + stub.LookupHost() + "/Serv.php", config);
}

// GetInfo fills both values by reference in one call, so status and port belong together; two
// separate queries could straddle a state change.
std::pair<Status, int> InfoOf(PunchTask& task)
{
    Status status = PunchDaemonCodes::SC_Disconnected;
    int port = 0;
    task.GetInfo(status, port);
    return {status, port};
}

// Waits for the task to leave the punching states.
std::pair<Status, int> Settled(PunchTask& task)
{
    // The outcome of the wait is not looked at. If the task is still punching afterwards, the
    // fresh InfoOf below reports that state and the caller's comparison fails.
    dvtest::WaitFor([&] {
        const Status s = InfoOf(task).first;
        return s != PunchDaemonCodes::SC_WaitToPunch && s != PunchDaemonCodes::SC_Punching;
    });
    return InfoOf(task);
}

class PunchTaskTest : public ::testing::Test {
protected:
    void SetUp() override { DV_REQUIRE_RELAY_NETWORK(); }
};

// Each row gets its own stub and task, so no state carries over. The port starts at -1, turns
// positive when the punch succeeds and stays readable after the stop, although the status is
// SC_Disconnected by then. A failed punch keeps SC_PunchFailed through Stop() and Join().
TEST_F(PunchTaskTest, MovesThroughItsStatesAsTheSessionGoes)
{
    const struct {
        const char* name;
        RelayStub::EchoFault fault;
        const char* lookup;
        bool stop_while_punching;
        // Also decides whether a port is expected, in the row that is stopped early too: anything
        // but SC_Punched means no positive port.
        Status settled;
        Status last;
    } cases[] = {
        {"a punch that succeeds", RelayStub::EchoFault::None, "", false, PunchDaemonCodes::SC_Punched,
         PunchDaemonCodes::SC_Disconnected},
        {"a punch that fails", RelayStub::EchoFault::Silent, "", false, PunchDaemonCodes::SC_PunchFailed,
         PunchDaemonCodes::SC_PunchFailed},
        {"a stop while punching", RelayStub::EchoFault::None, "!hang", true, PunchDaemonCodes::SC_Punching,
         PunchDaemonCodes::SC_Punching},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStub::Options options;
        options.echo_fault = c.fault;
        options.lookup_body = c.lookup;
        RelayStub stub(options);
        ASSERT_TRUE(stub.Start());
        auto task = MakeTask(stub, "box-1", 1500);
        EXPECT_EQ(InfoOf(*task), std::make_pair(PunchDaemonCodes::SC_WaitToPunch, -1));
        ASSERT_EQ(task->Start(), 0);
        if (c.stop_while_punching) {
            // Once the stub reports this event the task is inside its lookup, which "!hang" keeps
            // open. Stopping earlier could catch the task before it began to punch.
            ASSERT_TRUE(stub.WaitFor("lookup body", 5000));
            EXPECT_EQ(InfoOf(*task).first, PunchDaemonCodes::SC_Punching);
        } else {
            const auto settled = Settled(*task);
            EXPECT_EQ(settled.first, c.settled);
            EXPECT_EQ(settled.second > 0, c.settled == PunchDaemonCodes::SC_Punched);
        }
        task->Stop();
        EXPECT_EQ(task->Join(), 0);
        const auto last = InfoOf(*task);
        EXPECT_EQ(last.first, c.last);
        EXPECT_EQ(last.second > 0, c.settled == PunchDaemonCodes::SC_Punched);
    }
}

class PunchDaemonTest : public ::testing::Test {
protected:
    void SetUp() override { DV_REQUIRE_RELAY_NETWORK(); }
};

TEST_F(PunchDaemonTest, AnswersSendersOfManyThreadsOneAtATime)
{
    // The sessions wait for the lookup service: the controller is what is
    // under test, not four races at once.
    RelayStub::Options options;
    options.lookup_body = "!hang";
    RelayStub stub(options);
    ASSERT_TRUE(stub.Start());
    // The factory ignores the address and port of the request and aims each task at the stub. It
    // captures the stub by reference, so the stub must outlive the daemon.
    PunchDaemon daemon([&](const std::string& id, const std::string&, int) { return MakeTask(stub, id); });
    ASSERT_EQ(daemon.run(), 0);
    // A second run() is refused with -2 while the first controller is active.
    EXPECT_EQ(daemon.run(), -2);

    constexpr int kSenders = 8;
    std::vector<std::future<PObject>> replies;
    // std::launch::async forces a thread per sender. Under the default policy the calls could be
    // deferred to get() and run one after another on this thread.
    for (int i = 0; i < kSenders; ++i)
        replies.push_back(std::async(std::launch::async, [&, i] {
            PObject request;
            request["action"] = "Connect";
            // Eight senders share four ids: senders 1 and 5, for example, both ask for box-1.
            request["serverId"] = ("box-" + std::to_string(i % 4)).c_str();
            request["bhExternalIp"] = "127.0.0.1";
            request["udpPunchPort"] = static_cast<int32_t>(stub.PunchPort());
            PObject reply;
            EXPECT_EQ(daemon.send_message(request, reply), 0);
            return reply;
        }));
    std::multiset<uint64_t> rets;
    for (auto& reply : replies) {
        // get() blocks until that sender has its answer, so no sender is left when the loop ends.
        // Which of two rivals wins is open, hence the counting of codes instead of a check per
        // sender.
        const PObject r = reply.get();
        EXPECT_EQ(r["ack"].asString(), "ok");
        rets.insert(r["ret"].asUInt64());
    }
    // One Connect per server id wins, the other is told it exists.
    EXPECT_EQ(rets.count(0), 4u);
    // The code is read as an unsigned 64-bit number, so -2 has to be converted the same way before
    // it is counted.
    EXPECT_EQ(rets.count(uint64_t(-2)), 4u);

    for (int i = 0; i < 4; ++i) {
        PObject request;
        request["action"] = "Disconnect";
        // Disconnect names the server under "server_id", whereas Connect uses "serverId".
        request["server_id"] = ("box-" + std::to_string(i)).c_str();
        PObject reply;
        daemon.send_message(request, reply);
        EXPECT_EQ(reply["ret"].asUInt64(), 0u);
    }
    daemon.kill();
    daemon.StopTasks();
}

} // namespace
