/*
 * Runs a UdtRelayDaemon against a RelayStub that plays the lookup server, the echo servers, the
 * punch peer and the relay server, all on loopback. Each test starts a stub, then a Session
 * pointed at it, whose daemon runs on a second thread and reports the punch through a callback.
 * The test thread waits for that record, sends TCP data through the port it names, and compares
 * the stub's event log, the return codes and the final record with what it expects. The stub is
 * declared before the session, so the daemon has ended before the stub goes away.
 */
#include "libquilpunch/udt-relay-daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "relaystub/relay-stub.h"
#include "tests/support/relay-network.h"
#include "tests/support/wait-for.h"

using namespace LibPunch;
using Race = RelayStub::Race;
using EchoFault = RelayStub::EchoFault;
using RelayFault = RelayStub::RelayFault;

namespace {

using Clock = std::chrono::steady_clock;

// One UdtRelayDaemon run on a thread of its own against a stub, with what
// its callback reported.
class Session {
public:
    // The stub must have been started before this runs, since its lookup host and punch port are
    // copied into the options here. The options stay public and are read by the daemon when Start
    // is called.
    Session(const RelayStub& stub, const std::string& id, int prestart_ms, bool pre_punch = true,
            int idle_timeout = -1, uint16_t first_session_id = 1)
        : daemon(Config(prestart_ms, idle_timeout, first_session_id))
    {
        options.globalServerUrl = "http://" + stub.LookupHost() + "/Serv.php";
        options.hopwireId = id;
        options.serviceId = ID_DRIFTVALE;
        if (pre_punch) {
            options.bhExternalIp = "127.0.0.1";
            options.udpPunchPort = static_cast<uint16_t>(stub.PunchPort());
        }
    }
    // The future is valid only between Start and Result, so this acts when a test left early or
    // never collected the result. Without the stop, the future's own destructor would wait for a
    // daemon nobody ends. The wait has to come first, because the callback uses the mutex and
    // vector, which are destroyed before the future.
    ~Session()
    {
        if (result.valid()) {
            daemon.Stop();
            result.wait();
        }
    }

    void Start()
    {
        began = Clock::now();
        // The lambda and the callback both keep this pointer, so a Session must stay where it was
        // built until the daemon has returned.
        result = std::async(std::launch::async, [this] { return daemon.Start(options, OnPunched, this); });
    }
    // Starts the session and waits for the callback's record as WaitPunched does.
    bool StartPunched(RELAYDAEMON_INFO& info, int ms = 30000)
    {
        Start();
        return WaitPunched(info, ms);
    }
    // The callback's record once it came within ms.
    bool WaitPunched(RELAYDAEMON_INFO& info, int ms = 30000)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is tested before the first wait, so a report that came before this call is
        // not missed. On a timeout info is left as it was.
        if (!reported.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !infos.empty(); }))
            return false;
        // The first record is the one handed out; any later ones only show in Reports.
        info = infos.front();
        return true;
    }
    // Blocks until the daemon's Start returns. It may be called once: get empties the future,
    // after which the destructor has nothing left to stop.
    int Result() { return result.get(); }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - began).count(); }
    size_t Reports()
    {
        std::lock_guard<std::mutex> hold(lock);
        return infos.size();
    }

    RELAYDAEMON_OPTIONS options;
    UdtRelayDaemon daemon;

private:
    static RELAYDAEMON_CONFIG Config(int prestart_ms, int idle_timeout, uint16_t first_session_id)
    {
        RELAYDAEMON_CONFIG config;
        config.prestartMsTimeout = prestart_ms;
        config.idleTimeout = idle_timeout;
        config.firstSessionId = first_session_id;
        return config;
    }
    // Static, so that it can be passed as a plain function; the context argument brings the
    // Session back. It runs outside the test thread, hence the lock around the vector.
    static void OnPunched(RELAYDAEMON_INFO info, void* context)
    {
        auto* self = static_cast<Session*>(context);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->infos.push_back(info);
        }
        self->reported.notify_all();
    }

    std::future<int> result;
    Clock::time_point began;
    std::mutex lock;
    std::condition_variable reported;
    std::vector<RELAYDAEMON_INFO> infos;
};

// The same seed gives the same bytes on each run. Different seeds for parallel connections make
// data that strayed into the wrong connection show up as a mismatch.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

RelayStub::Options PunchFaults(const std::string& lookup_body, EchoFault echo_fault, Race race)
{
    RelayStub::Options options;
    options.lookup_body = lookup_body;
    options.echo_fault = echo_fault;
    options.race = race;
    return options;
}

class UdtRelayDaemonTest : public ::testing::Test {
protected:
    void SetUp() override { DV_REQUIRE_RELAY_NETWORK(); }
};

// Here race says which ways the stub takes part in, lead which of them goes first, and winner the
// text expected after "way=" in the stub's log.
struct RaceCase {
    const char* name;
    Race race;
    Race lead;
    const char* winner;
};

TEST_F(UdtRelayDaemonTest, EitherWayOfTheRaceBringsUpTheChannelAndRelays)
{
    const RaceCase cases[] = {
        {"rendezvous only", Race::Rendezvous, Race::Rendezvous, "rendezvous"},
        {"listen only", Race::Listen, Race::Listen, "listen"},
        {"both, rendezvous ahead", Race::Both, Race::Rendezvous, "rendezvous"},
        {"both, listen ahead", Race::Both, Race::Listen, "listen"},
    };
    for (const RaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStub::Options stub_options;
        stub_options.race = c.race;
        stub_options.lead = c.lead;
        RelayStub stub(stub_options);
        ASSERT_TRUE(stub.Start());
        // A new stub and a new session per case keep the event counts below exact; events of an
        // earlier case would spoil them.
        Session session(stub, "box-1", 10000);
        RELAYDAEMON_INFO info;
        ASSERT_TRUE(session.StartPunched(info));
        EXPECT_EQ(info.errCode, ERR_SUCCESS);
        EXPECT_EQ(info.status, RD_HP_SUCCESS);
        EXPECT_GT(info.tcpListenPort, 0);
        ASSERT_TRUE(stub.WaitFor("relay connected", 5000));
        // Exactly one connection may come up, even where the stub offers both ways; the losing way
        // must not become a second relay.
        ASSERT_EQ(stub.Events("relay connected").size(), 1u);
        EXPECT_NE(stub.Events("relay connected")[0].find(std::string("way=") + c.winner), std::string::npos);

        // The lookup request, byte for byte, with nothing but libcurl's own headers.
        const auto bodies = stub.Events("lookup body=");
        ASSERT_EQ(bodies.size(), 1u);
        // The doubled backslashes are meant: the log holds line breaks as a backslash and an n, so
        // one request stays on one line.
        EXPECT_EQ(bodies[0], "lookup body={\\n\"version\":\"1\",\\n\"command\":\"get_echo_list\"\\n}\\n");
        const std::string head = stub.Events("lookup head=")[0];
        EXPECT_EQ(head.find("lookup head=POST /Serv.php HTTP/1.1\\r\\n"), 0u);
        EXPECT_NE(head.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);

        // Two requests per echo server, from p0 and then from p1; one empty
        // datagram with TTL 3 from p0 to the punch port before them.
        // Each echo server records its requests on its own thread.
        ASSERT_TRUE(stub.WaitFor("echo server=127.0.0.1 ", 5000, 2));
        ASSERT_TRUE(stub.WaitFor("echo server=127.0.0.2 ", 5000, 2));
        const auto echoes = stub.Events("echo server=127.0.0.1 ");
        ASSERT_EQ(echoes.size(), 2u);
        ASSERT_EQ(stub.Events("echo server=127.0.0.2 ").size(), 2u);
        const auto source = [](const std::string& line) { return line.substr(line.find("from=") + 5, 16); };
        EXPECT_NE(source(echoes[0]), source(echoes[1]));
        for (const std::string& line : stub.Events("echo "))
            EXPECT_NE(line.find("len=148 version=2 code=1 option=1 ok=1 id=box-1"), std::string::npos)
                << line;
        const auto punches = stub.Events("punch ");
        ASSERT_EQ(punches.size(), 1u);
        EXPECT_EQ(punches[0].find("punch from=127.0.0.1:"), 0u);
        EXPECT_NE(punches[0].find(" len=0 ttl=3"), std::string::npos);
        // The punch datagram must leave from the same port as the first echo request, because the
        // hole it opens belongs to that port only.
        EXPECT_EQ(source(punches[0]), source(echoes[0]));

        EXPECT_TRUE(dvtest::EchoThrough(info.tcpListenPort, RandomBytes(100000, 1)));
        EXPECT_EQ(session.daemon.Stop(), 0);
        EXPECT_EQ(session.Result(), 0);
        EXPECT_TRUE(stub.WaitFor("frame cmd=4 session=0", 5000));
        // Read after Result, when the daemon's thread has finished, so the record can no longer
        // change.
        const RELAYDAEMON_INFO end = session.daemon.GetRelayInfo();
        EXPECT_EQ(end.status, RD_STOPPED);
        // A requested stop ends with ERR_UNKNOWN; the ERR_SUCCESS reported at the punch does not
        // stay in the record.
        EXPECT_EQ(end.errCode, ERR_UNKNOWN);
    }
}

// One way for the punch to fail: what the lookup answers, how the echo servers misbehave, which
// ways the race offers, the id sent, and the code the callback must carry.
struct FailureCase {
    const char* name;
    std::string lookup_body;
    EchoFault echo_fault;
    Race race;
    std::string id;
    RELAYDAEMON_CODE code;
};

TEST_F(UdtRelayDaemonTest, EveryFailureOfThePunchIsReportedOnceWithItsCode)
{
    const FailureCase cases[] = {
        {"answer not JSON", "<html>", EchoFault::None, Race::Rendezvous, "box-1", ERR_GETPUNCHLIST_RESPONSE},
        {"errno 1", R"({"errno":1,"sites":[],"port":1})", EchoFault::None, Race::Rendezvous, "box-1",
         ERR_GETPUNCHLIST_RESPONSE},
        {"errno missing", R"({"sites":[],"port":1})", EchoFault::None, Race::Rendezvous, "box-1",
         ERR_GETPUNCHLIST_RESPONSE},
        {"errno a string", R"({"errno":"0","sites":[],"port":1})", EchoFault::None, Race::Rendezvous, "box-1",
         ERR_GETPUNCHLIST_RESPONSE},
        {"sites not an array", R"({"errno":0,"sites":"127.0.0.1","port":1})", EchoFault::None,
         Race::Rendezvous, "box-1", ERR_GETPUNCHLIST_RESPONSE},
        {"port a string", R"({"errno":0,"sites":[],"port":"3000"})", EchoFault::None, Race::Rendezvous,
         "box-1", ERR_GETPUNCHLIST_RESPONSE},
        {"over 64 KiB", R"({"errno":0,"sites":[],"port":1,"pad":")" + std::string(70000, 'x') + "\"}",
         EchoFault::None, Race::Rendezvous, "box-1", ERR_GETPUNCHLIST_FAILED},
        {"never ending", "!hang", EchoFault::None, Race::Rendezvous, "box-1", ERR_GETPUNCHLIST_FAILED},
        {"no echo servers", R"({"errno":0,"sites":[],"port":3000})", EchoFault::None, Race::Rendezvous,
         "box-1", ERR_GETPUNCH_TIMEOUT},
        {"only numbers and names", R"({"errno":0,"sites":[7,"echo.example","1.2.3"],"port":3000})",
         EchoFault::None, Race::Rendezvous, "box-1", ERR_GETPUNCH_TIMEOUT},
        {"147-byte replies", "", EchoFault::Short, Race::Rendezvous, "box-1", ERR_GETPUNCH_TIMEOUT},
        {"replies with code 2", "", EchoFault::OtherCode, Race::Rendezvous, "box-1", ERR_GETPUNCH_TIMEOUT},
        {"replies failing their check", "", EchoFault::BadChecksum, Race::Rendezvous, "box-1",
         ERR_GETPUNCH_TIMEOUT},
        {"replies from another port", "", EchoFault::OtherPort, Race::Rendezvous, "box-1",
         ERR_GETPUNCH_TIMEOUT},
        {"replies naming 0.0.0.0:0", "", EchoFault::ZeroAddress, Race::Rendezvous, "box-1",
         ERR_HOLE_PUNCH_FAILED},
        {"nobody answers the race", "", EchoFault::None, Race::None, "box-1", ERR_HOLE_PUNCH_FAILED},
        {"an id the command cannot carry", "", EchoFault::None, Race::Rendezvous, std::string(129, 'b'),
         ERR_GETPUNCH_RESPONSE},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStub stub(PunchFaults(c.lookup_body, c.echo_fault, c.race));
        ASSERT_TRUE(stub.Start());
        // The 1200 ms limit lets the cases that wait for silence fail quickly, well inside the 10
        // s allowed for the report.
        Session session(stub, c.id, 1200);
        RELAYDAEMON_INFO info;
        ASSERT_TRUE(session.StartPunched(info, 10000));
        EXPECT_EQ(info.errCode, c.code);
        EXPECT_EQ(info.status, RD_HP_FAILED);
        EXPECT_EQ(info.tcpListenPort, -1);
        EXPECT_EQ(session.Result(), -1);
        // Counted after Result has returned, when the daemon's thread is over and no second report
        // can follow from it.
        EXPECT_EQ(session.Reports(), 1u);
        const RELAYDAEMON_INFO end = session.daemon.GetRelayInfo();
        EXPECT_EQ(end.status, RD_HP_FAILED);
        EXPECT_EQ(end.errCode, c.code);
        // The 129-character id must be refused before anything is sent, so no echo server may have
        // seen a request.
        if (c.code == ERR_GETPUNCH_RESPONSE) {
            EXPECT_TRUE(stub.Events("echo ").empty());
        }
        // A stop after the end passes the gate at once and finds nothing to stop.
        EXPECT_EQ(session.daemon.Stop(), -1);
        // The stop returns -1 and still replaces RD_HP_FAILED with RD_STOPPING, which is why the
        // final record is read before it.
        EXPECT_EQ(session.daemon.GetRelayInfo().status, RD_STOPPING);
    }
}

TEST_F(UdtRelayDaemonTest, StopEndsEveryWaitOfThePunchWithinASecond)
{
    const struct {
        const char* name;
        std::string lookup_body;
        EchoFault echo_fault;
        Race race;
    } cases[] = {
        {"lookup request", "!hang", EchoFault::None, Race::Rendezvous},
        {"echo answer", "", EchoFault::Silent, Race::Rendezvous},
        {"race", "", EchoFault::None, Race::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStub stub(PunchFaults(c.lookup_body, c.echo_fault, c.race));
        ASSERT_TRUE(stub.Start());
        // With 30 s allowed for the punch, its own timeout cannot be what ends the daemon within
        // the 2 s checked below.
        Session session(stub, "box-1", 30000);
        session.Start();
        // The race can only begin after the echo stage, so that case waits for an echo request;
        // the other two wait for the lookup. The half second after it lets the daemon settle into
        // the wait that is to be interrupted.
        ASSERT_TRUE(stub.WaitFor(c.race == Race::None ? "echo server=127.0.0.1" : "lookup body", 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto asked = Clock::now();
        EXPECT_EQ(session.daemon.Stop(), 0);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 2.0);
        EXPECT_EQ(session.Result(), -1);
        // A punch that is stopped makes no callback, unlike one that fails. Whoever waits for the
        // callback alone would not learn of the stop; Start's return value tells it.
        EXPECT_EQ(session.Reports(), 0u);
        const RELAYDAEMON_INFO end = session.daemon.GetRelayInfo();
        EXPECT_EQ(end.status, RD_STOPPED);
        EXPECT_EQ(end.errCode, ERR_UNKNOWN);
    }
}

TEST_F(UdtRelayDaemonTest, ConcurrentConnectionsAreRelayedByteExactAndEndAlone)
{
    RelayStub stub(RelayStub::Options{});
    ASSERT_TRUE(stub.Start());
    Session session(stub, "box-1", 10000);
    RELAYDAEMON_INFO info;
    ASSERT_TRUE(session.StartPunched(info));
    ASSERT_EQ(info.errCode, ERR_SUCCESS);

    // One connection closes early, while the others carry on.
    const int early = dvtest::ConnectLoopback(info.tcpListenPort);
    ASSERT_GE(early, 0);
    // Waiting for this frame makes sure the early connection has id 1 before the others compete
    // for ids; the count of its teardown frames below depends on that.
    ASSERT_TRUE(stub.WaitFor("frame cmd=1 session=1 service=7 len=0", 5000));
    constexpr int kConnections = 8;
    // 16 MiB per connection, so the eight together send 128 MiB up the channel and get it back.
    constexpr size_t kBytes = 16 << 20;
    std::vector<std::future<::testing::AssertionResult>> transfers;
    for (int i = 0; i < kConnections; ++i)
        transfers.push_back(std::async(std::launch::async, [&, i] {
            return dvtest::EchoThrough(info.tcpListenPort, RandomBytes(kBytes, static_cast<unsigned>(i)),
                                       std::chrono::minutes(4));
        }));
    // Closed only after the transfers have been launched, so the teardown of session 1 falls among
    // their traffic.
    close(early);
    for (auto& transfer : transfers)
        EXPECT_TRUE(transfer.get());
    // Nine teardowns are awaited: eight transfers and the early connection. WaitFor returns once
    // that many are logged, so the exact counts below are what rules out extra ones.
    EXPECT_TRUE(stub.WaitFor("frame cmd=3 ", 5000, kConnections + 1));
    EXPECT_EQ(stub.Events("frame cmd=3 session=1 ").size(), 1u);
    EXPECT_EQ(stub.Events("frame cmd=1 ").size(), kConnections + 1u);
    // Data frames carry at most 1400 bytes, so 16 MiB need at least 11,984 of them. std::stoi
    // stops at the first character that is not a digit, so whatever follows the length is ignored.
    for (const std::string& line : stub.Events("frame cmd=2 "))
        EXPECT_LE(std::stoi(line.substr(line.find("len=") + 4)), 1400) << line;
    EXPECT_EQ(stub.Events("frame cmd=3 ").size(), kConnections + 1u);
    EXPECT_EQ(session.daemon.Stop(), 0);
    EXPECT_EQ(session.Result(), 0);
}

// The channel's ids wrap at 65,536 past 0, the close frame's, and the
// connections on both sides of the wrap are relayed apart.
TEST_F(UdtRelayDaemonTest, SessionIdsWrapPastTheCloseFramesId)
{
    RelayStub stub(RelayStub::Options{});
    ASSERT_TRUE(stub.Start());
    Session session(stub, "box-1", 10000, true, -1, 65535);
    RELAYDAEMON_INFO info;
    ASSERT_TRUE(session.StartPunched(info));
    ASSERT_EQ(info.errCode, ERR_SUCCESS);
    // This connection takes id 65535 and stays open while the next one is echoed, so both sides of
    // the wrap are live together.
    const int top = dvtest::ConnectLoopback(info.tcpListenPort);
    ASSERT_GE(top, 0);
    ASSERT_TRUE(stub.WaitFor("frame cmd=1 session=65535 ", 5000));
    EXPECT_TRUE(dvtest::EchoThrough(info.tcpListenPort, RandomBytes(100000, 3)));
    // The echoed connection must have been given id 1, straight after 65535, because a session
    // with id 0 would share the id of the close frame.
    EXPECT_EQ(stub.Events("frame cmd=1 session=1 ").size(), 1u);
    EXPECT_TRUE(stub.Events("frame cmd=1 session=0 ").empty());
    close(top);
    EXPECT_TRUE(stub.WaitFor("frame cmd=3 session=65535 ", 5000));
    EXPECT_EQ(session.daemon.Stop(), 0);
    EXPECT_EQ(session.Result(), 0);
}

TEST_F(UdtRelayDaemonTest, AnIdleChannelEndsAfterItsIdleTime)
{
    RelayStub stub(RelayStub::Options{});
    ASSERT_TRUE(stub.Start());
    // The idle time is 2 s here. Nothing in this test calls Stop, so Result returns only if the
    // daemon ends by itself.
    Session session(stub, "box-1", 10000, true, 2);
    RELAYDAEMON_INFO info;
    ASSERT_TRUE(session.StartPunched(info));
    EXPECT_TRUE(dvtest::EchoThrough(info.tcpListenPort, "keep"));
    // The clock starts once the echo is done, as traffic before that keeps the channel busy. The
    // upper limit of 6 s leaves room for the daemon's own checking interval and a slow machine.
    const auto quiet = Clock::now();
    EXPECT_EQ(session.Result(), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - quiet).count();
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 6.0);
    const RELAYDAEMON_INFO end = session.daemon.GetRelayInfo();
    EXPECT_EQ(end.status, RD_STOPPED);
    // The code tells an idle end from a requested stop, which leaves ERR_UNKNOWN with the same
    // RD_STOPPED status.
    EXPECT_EQ(end.errCode, ERR_IDLE_TIMEOUT);
    EXPECT_TRUE(stub.WaitFor("frame cmd=4 session=0", 5000));
}

TEST_F(UdtRelayDaemonTest, ABrokenFrameOrACloseFromTheServerEndsTheRelay)
{
    const struct {
        const char* name;
        RelayFault fault;
        int connections;
    } cases[] = {
        {"a frame failing its check", RelayFault::BadInput, 1},
        {"a close with three connections open", RelayFault::CloseAtThirdOpen, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStub::Options stub_options;
        stub_options.relay_fault = c.fault;
        RelayStub stub(stub_options);
        ASSERT_TRUE(stub.Start());
        Session session(stub, "box-1", 10000);
        RELAYDAEMON_INFO info;
        ASSERT_TRUE(session.StartPunched(info));
        std::vector<int> local;
        for (int i = 0; i < c.connections; ++i) {
            local.push_back(dvtest::ConnectLoopback(info.tcpListenPort));
            ASSERT_GE(local.back(), 0);
            // Connections are opened one by one, each waiting for its own open frame: the first
            // for one frame, the third for three. So all three are known to the server before the
            // checks on them begin.
            ASSERT_TRUE(stub.WaitFor("frame cmd=1 ", 5000, static_cast<size_t>(i + 1)));
        }
        for (const int fd : local) {
            char byte;
            // A return of 0 is an orderly close. Each local connection must see it, since the end
            // of the channel ends all sessions on it.
            EXPECT_EQ(recv(fd, &byte, 1, 0), 0); // closed by the daemon
            close(fd);
        }
        // Once the punch has succeeded, Start returns 0 even when the relay is ended by the server
        // or by a bad frame; -1 is for a punch that did not succeed.
        EXPECT_EQ(session.Result(), 0);
        // The daemon sends its own close frame in both cases, even when the server's close came
        // first.
        EXPECT_TRUE(stub.WaitFor("frame cmd=4 session=0", 5000));
        EXPECT_EQ(session.daemon.GetRelayInfo().status, RD_STOPPED);
    }
}

// A server frame with one of these commands, sent for a session that is already open, must close
// that client's connection and leave the channel running.
TEST_F(UdtRelayDaemonTest, AnOpenTeardownOrCommandZeroForALiveSessionEndsThatConnectionAlone)
{
    for (const uint8_t command : {uint8_t(0), uint8_t(CMD_OPEN), uint8_t(CMD_TEARDOWN)}) {
        SCOPED_TRACE(int(command));
        RelayStub::Options stub_options;
        stub_options.relay_fault = RelayFault::SessionCommand;
        stub_options.session_command = command;
        RelayStub stub(stub_options);
        ASSERT_TRUE(stub.Start());
        Session session(stub, "box-1", 10000);
        RELAYDAEMON_INFO info;
        ASSERT_TRUE(session.StartPunched(info));
        const int fd = dvtest::ConnectLoopback(info.tcpListenPort);
        ASSERT_GE(fd, 0);
        // Bounds the recv below: if the daemon kept the connection open, it would return -1 after
        // 15 s and fail the check, where without a limit it would hang the test.
        const timeval quiet{15, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0); // closed by the daemon
        close(fd);
        // The server is told as well: the daemon answers with a teardown for session 1, so both
        // ends drop the session.
        EXPECT_TRUE(stub.WaitFor("frame cmd=3 session=1 ", 5000));
        // The channel and the next connection go on.
        EXPECT_TRUE(dvtest::EchoThrough(info.tcpListenPort, RandomBytes(5000, command)));
        // The status is still that of a running relay. The session's destructor stops the daemon
        // at the end of each round.
        EXPECT_EQ(session.daemon.GetRelayInfo().status, RD_HP_SUCCESS);
    }
}

// Resident memory of the whole process, read word by word up to the VmRSS entry. The kernel gives
// the figure in KiB, hence the factor 1024. Without the entry the result is 0.
size_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

TEST_F(UdtRelayDaemonTest, DataForAClientThatDoesNotReadWaitsOnTheServerSide)
{
    // 64 MiB is far more than the 16 MiB of growth allowed below, so a relay that kept reading for
    // a stalled client would be noticed.
    constexpr size_t kSent = 64 << 20;
    RelayStub::Options stub_options;
    stub_options.target_sends = kSent;
    RelayStub stub(stub_options);
    ASSERT_TRUE(stub.Start());
    Session session(stub, "box-1", 10000);
    RELAYDAEMON_INFO info;
    ASSERT_TRUE(session.StartPunched(info));
    // Taken before connecting, because the target starts sending once the connection is open. The
    // stub shares this process, so its buffers count in both figures.
    const size_t before = ResidentBytes();
    const int fd = dvtest::ConnectLoopback(info.tcpListenPort);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Unbounded, the relay would have queued tens of MiB by now.
    EXPECT_LT(ResidentBytes(), before + (16 << 20));
    // Allocated after the measurement, so this 1 MiB does not count as growth.
    std::string got(1 << 20, '\0');
    // MSG_WAITALL gathers the full 1 MiB in one call. Checking it from the first byte shows that
    // what waited was neither lost nor reordered.
    ASSERT_EQ(recv(fd, &got[0], got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], RelayStub::PatternByte(i)) << i;
    // Most of the 64 MiB is still unread here, so the stop that follows also has to work with data
    // held back.
    close(fd);
    EXPECT_EQ(session.daemon.Stop(), 0);
}

} // namespace
