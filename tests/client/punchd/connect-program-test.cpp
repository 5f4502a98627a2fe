// driftvale-connect as the desktop client runs it: the real program, its
// files and its control protocol, against the stand-ins of
// driftvale-relaystub in a network of the test's own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/punch-daemon-codes.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "relaystub/relay-stub.h"
#include "testclient/daemon-child.h"
#include "tests/support/effective-user.h"
#include "tests/support/relay-network.h"
#include "tests/support/server-tree.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A ret or port of -1 as asUInt64 gives it back, with all 64 bits set.
constexpr uint64_t kMinusOne = ~uint64_t(0);

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also fails when
// one of them is set. A path that stat cannot read gives 0, which fails that comparison as well.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The program in an info folder T laid out as the desktop client lays out
// its own: T/log, T/data/config and the level file, with the stub as its
// lookup service.
class ConnectProgram {
public:
    // A null stub becomes an empty lookup host. The other constructor then writes no conf file at
    // all, so more_conf is dropped with it.
    explicit ConnectProgram(const RelayStub* stub, std::vector<std::string> args = {},
                            const std::string& more_conf = "")
        : ConnectProgram(stub ? stub->LookupHost() : "", std::move(args), more_conf)
    {
    }
    // With lookup_host as its lookup service, or none when empty.
    explicit ConnectProgram(const std::string& lookup_host, std::vector<std::string> args = {},
                            const std::string& more_conf = "")
    {
        mkdir((dir / "log").c_str(), 0700);
        mkdir((dir / "data").c_str(), 0700);
        mkdir((dir / "data/config").c_str(), 0700);
        dvtest::WriteFile(dir / "levels", "punchd=7\nipc=7\n");
        if (!lookup_host.empty())
            dvtest::WriteFile(dir / "data/config/driftvale-connect.conf",
                              "lookup_host=" + lookup_host + "\n" + more_conf);
        // The default command line is put together here and not in the default argument, because
        // its paths depend on dir, which exists only once the object is being built.
        if (args.empty())
            args = {"--log_folder", dir / "log", "--info_folder", dir.path(), "--log_level", dir / "levels"};
        // The fatal ASSERT macros return from the function, which a constructor does not allow. A
        // failed start is therefore recorded as a failure and the test goes on.
        const int r = child.Start(DV_CONNECT_PATH, args, dir / "stdout", dir / "stderr");
        if (r != 0)
            ADD_FAILURE() << "cannot start " << DV_CONNECT_PATH;
    }

    // The listening port once the port file names it.
    int Port()
    {
        // Zero means not read yet. Once a number is found it is kept and the file is not read
        // again, so later requests still reach the program after a test has changed the file or
        // its own user. If the file stays empty for 10 s, atoi gives 0 and the next call waits
        // anew.
        if (port == 0)
            dvtest::WaitFor([&] { return !dvtest::ReadFile(PortFile()).empty(); }, 10s);
        if (port == 0)
            port = std::atoi(dvtest::ReadFile(PortFile()).c_str());
        return port;
    }

    // One request on a connection of its own: 0 with the reply, or the
    // failure of the send or the receive.
    int Ask(const PObject& request, PObject& reply)
    {
        // A connection that cannot be opened gives -100, and after a failed send the receive is
        // not tried. Tests that only expect a value other than 0 accept each of these failures, so
        // they need a second check to tell what happened.
        Channel channel;
        if (channel.Open("127.0.0.1", Port()) != 0)
            return -100;
        PStream stream;
        const int sent = stream.Send(channel, request);
        return sent != 0 ? sent : stream.Recv(channel, reply);
    }
    // A failed exchange is recorded but does not end the test: the caller gets the reply as it was
    // left and goes on to its own checks.
    PObject Ask(const PObject& request)
    {
        PObject reply;
        EXPECT_EQ(Ask(request, reply), 0) << request.toString().c_str();
        return reply;
    }
    // GetStatus and Disconnect name a connection by server_id, whereas Connect uses serverId.
    PObject Status(const std::string& id)
    {
        PObject request;
        request["action"] = "GetStatus";
        request["server_id"] = id.c_str();
        return Ask(request);
    }
    // Waits for the status of id to leave the punching states.
    PObject Settled(const std::string& id)
    {
        // The limit of 40 s outlasts the built-in punch budget of 30 s, so a punch that fails is
        // seen as failed. When the time runs out, the last reply is returned as it is and the
        // caller's check of status_code has to notice. An id without a connection counts as
        // settled at once with code 0, so Connect must have been answered before this is called.
        PObject reply;
        dvtest::WaitFor(
            [&] {
                reply = Status(id);
                const uint64_t code = reply["status_code"].asUInt64();
                return code != PunchDaemonCodes::SC_WaitToPunch && code != PunchDaemonCodes::SC_Punching;
            },
            40s, 100ms);
        return reply;
    }

    std::string Log() const { return dvtest::ReadFile(dir / "log/driftvale-connect.log"); }
    std::string PidFile() const { return dir / "driftvale-connect.pid"; }
    std::string PortFile() const { return dir / "data/config/driftvale-connect.port"; }

    // Declared before child and so destroyed after it: the folder object outlives the object of
    // the program that works in it.
    dvtest::TempDir dir;
    DaemonChild child;

private:
    int port = 0;
};

// The port travels as a signed 32-bit number and is not checked here, so a test can send 65537,
// which no real port can be.
PObject Connect(const std::string& id, const std::string& ip, int port)
{
    PObject request;
    request["action"] = "Connect";
    request["serverId"] = id.c_str();
    request["bhExternalIp"] = ip.c_str();
    request["udpPunchPort"] = static_cast<int32_t>(port);
    return request;
}

// Without a key the request holds the action alone, which suits stop and the tests for missing
// parameters. The value is used only together with a key.
PObject Action(const char* action, const char* key = nullptr, const char* value = nullptr)
{
    PObject request;
    request["action"] = action;
    if (key)
        request[key] = value;
    return request;
}

class ConnectProgramTest : public ::testing::Test {
protected:
    // After a fatal failure or a skip in SetUp, gtest does not run the test body, so this
    // requirement is settled before a stub or program is started.
    void SetUp() override { DV_REQUIRE_RELAY_NETWORK(); }
};

// Follows one connection from unknown, through punched and used, to disconnected, and ends with a
// stop. The steps build on each other: box-1 has to be connected when the table below asks for it
// a second time, and the refused requests must leave it intact for the disconnect that follows.
TEST_F(ConnectProgramTest, AnswersEveryRequestOfTheProtocolAsTabled)
{
    RelayStub stub(RelayStub::Options{});
    ASSERT_TRUE(stub.Start());
    ConnectProgram program(&stub);

    // Asking for an id that was never connected is no error: ret is 0, the state is in
    // status_code, and port is left out instead of being sent as 0.
    PObject reply = program.Status("box-1");
    EXPECT_EQ(reply["ret"].asUInt64(), 0u);
    EXPECT_EQ(reply["status_code"].asUInt64(), 0u);
    EXPECT_EQ(reply["status_msg"].asString(), "Disconnected (or not connected ever)");
    EXPECT_FALSE(reply.hasMember("port"));
    EXPECT_EQ(reply["ack"].asString(), "ok");

    // This reply only says that the request was taken. The outcome of the punch comes later,
    // through the status.
    reply = program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()));
    EXPECT_EQ(reply["ret"].asUInt64(), 0u);
    EXPECT_FALSE(reply.hasMember("msg"));
    reply = program.Settled("box-1");
    EXPECT_EQ(reply["status_code"].asUInt64(), 3u);
    EXPECT_EQ(reply["status_msg"].asString(), "Punched");
    const int relayed = reply["port"].asInt32();
    EXPECT_GT(relayed, 0);
    // The source port after the colon varies from run to run, so the event is matched only up to
    // there.
    EXPECT_TRUE(stub.WaitFor("punch from=127.0.0.1:", 1000));

    // The relayed port reaches the server's side.
    const int fd = dvtest::ConnectLoopback(relayed);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "ping", 4, 0), 4);
    char back[4];
    // MSG_WAITALL waits for all four bytes even if they come in pieces. Getting back what was sent
    // shows that both directions of the relay work.
    ASSERT_EQ(recv(fd, back, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(back, 4), "ping");
    close(fd);
    // The one relayed connection: an open, its data, its teardown.
    EXPECT_TRUE(stub.WaitFor("frame cmd=3 session=1 ", 5000));
    // Counted only after the wait for cmd=3, because the close of the local socket takes a while
    // to reach the stub.
    EXPECT_EQ(stub.Events("frame cmd=1 session=1 service=7 len=0").size(), 1u);
    EXPECT_EQ(stub.Events("frame cmd=3 session=1 ").size(), 1u);

    const struct {
        const char* name;
        PObject request;
        // Failures are negative numbers, compared in their unsigned 64-bit form: -2 reads as
        // 18446744073709551614.
        uint64_t ret;
        const char* msg;
    } refused[] = {
        {"the same server again", Connect("box-1", "127.0.0.1", stub.PunchPort()), uint64_t(-2),
         "Connection exists; please disconnect first."},
        {"no bhExternalIp",
         [] {
             // Connect sets all its keys, so one is erased again to leave a single gap. The next
             // row has every key missing, and there the message names serverId.
             PObject r = Connect("box-9", "", 1);
             r.asMap().erase("bhExternalIp");
             return r;
         }(),
         kMinusOne, "Missing parameter: bhExternalIp"},
        {"no keys at all", Action("Connect"), kMinusOne, "Missing parameter: serverId"},
        {"GetStatus without server_id", Action("GetStatus"), kMinusOne, "Missing parameter: server_id"},
        {"Disconnect without server_id", Action("Disconnect"), kMinusOne, "Missing parameter: server_id"},
        {"Disconnect of an unknown id", Action("Disconnect", "server_id", "box-9"), uint64_t(-3),
         "Connection not found"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        reply = program.Ask(c.request);
        EXPECT_EQ(reply["ret"].asUInt64(), c.ret);
        EXPECT_EQ(reply["msg"].asString(), c.msg);
        // The refused requests carry this too: ack says that a request was answered, not that it
        // succeeded.
        EXPECT_EQ(reply["ack"].asString(), "ok");
    }

    // No action, or one in the wrong case: "ack" alone.
    PObject empty;
    // Makes the request a map without any keys, so that it lacks even the action.
    empty = PObject::map_type{};
    for (const PObject& request : {empty, Action("connect")}) {
        reply = program.Ask(request);
        ASSERT_TRUE(reply.isMap());
        // A single member proves that ret and msg are absent, so a caller cannot count on finding
        // ret in each reply.
        EXPECT_EQ(reply.asMap().size(), 1u);
        EXPECT_EQ(reply["ack"].asString(), "ok");
    }
    // The reply does not tell an unknown action from a missing one; the log does, and it shows
    // that connect is not taken for Connect.
    EXPECT_NE(program.Log().find("Unknown action: connect"), std::string::npos);

    EXPECT_EQ(program.Ask(Action("Disconnect", "server_id", "box-1"))["ret"].asUInt64(), 0u);
    // The end of the whole connection shows as cmd=4 on session 0, whereas the close of one
    // relayed socket above showed as cmd=3 on its own session 1.
    EXPECT_TRUE(stub.WaitFor("frame cmd=4 session=0", 5000));
    // The first disconnect removed the connection, so the second gets the same -3 as an id that
    // never existed, and the status is back to code 0 without a port.
    EXPECT_EQ(program.Ask(Action("Disconnect", "server_id", "box-1"))["ret"].asUInt64(), uint64_t(-3));
    EXPECT_FALSE(program.Status("box-1").hasMember("port"));
    EXPECT_EQ(program.Status("box-1")["status_code"].asUInt64(), 0u);

    PObject none;
    // A stop gets no reply, so the receive fails. That alone would also fit a request that was
    // lost; the exit code and the removed files are what prove that it was carried out.
    EXPECT_NE(program.Ask(Action("stop"), none), 0);
    EXPECT_EQ(program.child.Wait(40000), 0) << dvtest::ReadFile(program.dir / "stderr");
    EXPECT_FALSE(Exists(program.PidFile()));
    EXPECT_FALSE(Exists(program.PortFile()));
}

TEST_F(ConnectProgramTest, ReadsRequestValuesLeniently)
{
    // The sessions wait for the lookup service: only the tasks matter here.
    RelayStub::Options options;
    options.lookup_body = "!hang";
    RelayStub stub(options);
    ASSERT_TRUE(stub.Start());
    ConnectProgram program(&stub);
    // Only the low 16 bits of the port count: 65537 is 65536 + 1, so the log below shows port 1.
    PObject wide = Connect("box-2", "127.0.0.1", 65537);
    EXPECT_EQ(program.Ask(wide)["ret"].asUInt64(), 0u);
    PObject text = Connect("box-3", "127.0.0.1", 0);
    // A port given as text is not converted. The request is accepted all the same, and the log
    // shows port 0, not 1.
    text["udpPunchPort"] = "1";
    EXPECT_EQ(program.Ask(text)["ret"].asUInt64(), 0u);
    PObject number = Connect("", "127.0.0.1", 0);
    // The number 42 serves as an id like any text: the status request further down finds this
    // session under the string "42".
    number["serverId"] = static_cast<int32_t>(42);
    EXPECT_EQ(program.Ask(number)["ret"].asUInt64(), 0u);
    const std::string log = program.Log();
    EXPECT_NE(log.find("serverId='box-2' bhExternalIp='127.0.0.1' udpPunchPort='1'"), std::string::npos);
    EXPECT_NE(log.find("serverId='box-3' bhExternalIp='127.0.0.1' udpPunchPort='0'"), std::string::npos);
    // Waits for three lookups, one for each session, so that all of them are held up in the lookup
    // when the stop arrives.
    ASSERT_TRUE(stub.WaitFor("lookup body", 5000, 3));
    EXPECT_EQ(program.Status("42")["status_code"].asUInt64(), 2u);

    // A stop ends the three waiting sessions within a second or so each.
    const auto asked = Clock::now();
    PObject none;
    EXPECT_NE(program.Ask(Action("stop"), none), 0);
    EXPECT_EQ(program.child.Wait(10000), 0) << dvtest::ReadFile(program.dir / "stderr");
    // Far below the 30 s that a punch may take by default, so a stop that sat out the punches
    // would fail here.
    EXPECT_LT(SecondsSince(asked), 5.0);
}

TEST_F(ConnectProgramTest, WritesItsFilesPrivatelyAndRemovesOnlyItsOwn)
{
    // Another program holds the first port the daemon could take (1025 in
    // a fresh network; one above when earlier tests left connections there).
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int held_port = 1025;
    // Tries one port after the other until a bind succeeds. A port that is in use makes bind fail,
    // and the assertion ends the search at 1100 instead of letting it run on.
    for (;; ++held_port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(held_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            break;
        ASSERT_LT(held_port, 1100);
    }
    ASSERT_EQ(listen(held, 1), 0);
    // The program is expected to pass over the held port and take the next one: with 1025 held, it
    // listens on 1026.
    const int expected = held_port + 1;

    // The held socket stays open over both rounds, so the second program has to end up on the same
    // port as the first.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "files taken over by the next daemon" : "files of its own");
        // No lookup service is needed, since no connection is asked for in this test.
        ConnectProgram program(nullptr);
        const int port = program.Port();
        EXPECT_EQ(port, expected);
        EXPECT_EQ(dvtest::ReadFile(program.PortFile()), std::to_string(expected) + "\n");
        EXPECT_EQ(dvtest::ReadFile(program.PidFile()), std::to_string(program.child.pid()) + "\n");
        EXPECT_EQ(ModeOf(program.PortFile()), 0600u);
        EXPECT_EQ(ModeOf(program.PidFile()), 0600u);
        // Puts another daemon's values in place of the program's own. The port 2000 lies well
        // above the range searched here, so it cannot be mistaken for this program's.
        if (replaced) {
            dvtest::WriteFile(program.PidFile(), "999999\n");
            dvtest::WriteFile(program.PortFile(), "2000\n");
        }
        const auto asked = Clock::now();
        program.child.Signal(SIGTERM);
        // An exit code of 0 shows that SIGTERM leads to an orderly end, in which the files can
        // still be looked at and removed.
        EXPECT_EQ(program.child.Wait(10000), 0);
        EXPECT_LT(SecondsSince(asked), 4.5);
        // The flag is itself the expected answer: files that still hold the program's own values
        // are gone after the exit, and files with foreign values are still there.
        EXPECT_EQ(Exists(program.PidFile()), replaced);
        EXPECT_EQ(Exists(program.PortFile()), replaced);
    }
    close(held);
}

TEST_F(ConnectProgramTest, RefusesABadCommandLineOrLogFolder)
{
    dvtest::TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"no --info_folder",
         {"--log_folder", dir.path(), "--log_level", dir / "levels"},
         "Argument error. (reason: Argument 'info_folder': Required argument)\n"},
        {"an option without a value",
         {"--log_level", dir / "levels", "--info_folder", dir.path(), "--log_folder"},
         "Argument error. (reason: Argument 'log_folder': Missing value)\n"},
        {"no log folder",
         {"--log_folder", dir / "missing", "--info_folder", dir.path(), "--log_level", "x"},
         "Punchd: failed in Logger::Initialize\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaemonChild child;
        ASSERT_EQ(child.Start(DV_CONNECT_PATH, c.args, dir / "out", dir / "err"), 0);
        // An exit status keeps eight bits, in which -1 reads as 255.
        EXPECT_EQ(child.Wait(10000), 255);
        // The whole of the error output is compared, so an additional message would fail the row.
        EXPECT_EQ(dvtest::ReadFile(dir / "err"), c.error);
        // The usage text must open the output for an argument error and must not do so for the
        // missing log folder, where the arguments themselves are complete. Comparing the two truth
        // values checks both directions with one line.
        const bool argument_error = std::string(c.error).find("Argument") == 0;
        EXPECT_EQ(dvtest::ReadFile(dir / "out").find("Usage: driftvale-connect --log_folder --info_folder") ==
                      0,
                  argument_error)
            << dvtest::ReadFile(dir / "out");
        // A start that is refused must not leave a pid file behind, as that would point to a
        // program that is not running.
        EXPECT_FALSE(Exists(dir / "driftvale-connect.pid"));
    }
}

// Each bad client is followed by an ordinary request to the same program, which shows that the
// loop has moved on. One program serves all the rows, so harm done by one of them would show in
// the next.
TEST_F(ConnectProgramTest, ABadOrSilentClientCannotHoldTheLoop)
{
    ConnectProgram program(nullptr);
    const int port = program.Port();
    const struct {
        const char* name;
        // Held as std::string with explicit lengths, because a plain C string would end at the
        // first zero byte. The truncated row also splits its literal after \x06, since the hex
        // escape would otherwise take in the letters a and c that follow.
        std::string bytes;
    } cases[] = {
        {"silent", ""},
        {"truncated", std::string("\x42\x10\x00\x06"
                                  "act",
                                  7)},
        {"garbage", std::string(64, '\xff')},
        {"over the budget",
         [] {
             // A map of many small strings: a few hundred KiB built in memory.
             std::string bytes = "\x42";
             // Each entry takes seven bytes besides the digits of its key. With 20000 entries and
             // 88890 digits, that makes 228891 bytes including the first one, so little is sent
             // compared with what it grows to in memory.
             for (int i = 0; i < 20000; ++i) {
                 const std::string key = std::to_string(i);
                 bytes += '\x10';
                 bytes += char(0);
                 // One byte is enough for the length, with the zero before it as the high byte:
                 // the longest key, 19999, has five digits.
                 bytes += char(key.size());
                 bytes += key;
                 bytes += "\x10";
                 bytes += std::string("\x00\x01x", 3);
             }
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = Clock::now();
        const int fd = dvtest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        // The program may close the connection while this is still sending. MSG_NOSIGNAL keeps
        // that from ending the test with SIGPIPE, and the result goes unchecked because a partial
        // or failed send is fine here.
        if (!c.bytes.empty())
            send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        // Answered or closed within the request time; never waited on longer.
        char byte;
        const ssize_t n = recv(fd, &byte, 1, 0);
        // Zero is an orderly close and -1 a reset, which TCP sends when a socket is closed with
        // input still unread. Both pass; a single byte of reply would not.
        EXPECT_LE(n, 0);
        EXPECT_LT(SecondsSince(started), 7.0);
        close(fd);
        EXPECT_EQ(program.Status("box-1")["ack"].asString(), "ok");
    }
    EXPECT_NE(program.Log().find("[ERROR] main("), std::string::npos);
    // The text has to match the log letter for letter, its spelling included.
    EXPECT_NE(program.Log().find("Failed to recieve message from channel."), std::string::npos);
}

TEST_F(ConnectProgramTest, OnlyItsOwnUserMayControlItOrUseTheRelayedPort)
{
    RelayStub stub(RelayStub::Options{});
    ASSERT_TRUE(stub.Start());
    ConnectProgram program(&stub);
    // Apart from setting up the connection, this first request makes the program object remember
    // the control port. The port file has mode 0600, so the other user below could not read it.
    ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()))["ret"].asUInt64(), 0u);
    const int relayed = program.Settled("box-1")["port"].asInt32();
    ASSERT_GT(relayed, 0);
    {
        // The other user applies inside this block only. The checks after it are made as the
        // program's own user again, whom it has to answer.
        dvtest::EffectiveUser nobody;
        if (!nobody.ok())
            GTEST_SKIP() << "cannot act as another user here";
        PObject reply;
        // An accepted stop would give a value other than 0 as well, so this line cannot tell the
        // two apart. The check after the block that the program is still running does.
        EXPECT_NE(program.Ask(Action("stop"), reply), 0);
        const int fd = dvtest::ConnectLoopback(relayed);
        ASSERT_GE(fd, 0);
        send(fd, "ping", 4, MSG_NOSIGNAL);
        char byte;
        // The connection itself is made, but then it is closed or reset without any data coming
        // back.
        EXPECT_LE(recv(fd, &byte, 1, 0), 0);
        close(fd);
    }
    EXPECT_TRUE(program.child.Running());
    EXPECT_EQ(program.Status("box-1")["status_code"].asUInt64(), 3u);
    // No session was ever opened towards the server, so nothing of the ping got past the program.
    EXPECT_TRUE(stub.Events("frame cmd=1 ").empty());
    EXPECT_NE(program.Log().find("[WARNING]"), std::string::npos);
}

// Nobody answers the race: the punch fails when its budget (shortened here
// from 30 s to 3 s) is spent, and the program stays up and answering.
TEST_F(ConnectProgramTest, APunchNobodyAnswersFailsAtItsBudgetAndTheProgramStaysUp)
{
    RelayStub::Options options;
    options.race = RelayStub::Race::None;
    RelayStub stub(options);
    ASSERT_TRUE(stub.Start());
    // The empty list keeps the default command line, and the last argument adds a second line to
    // the conf file after lookup_host.
    ConnectProgram program(&stub, {}, "punch_budget_ms=3000\n");
    const auto asked = Clock::now();
    ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()))["ret"].asUInt64(), 0u);
    const PObject failed = program.Settled("box-1");
    const double seconds = SecondsSince(asked);
    EXPECT_EQ(failed["status_code"].asUInt64(), PunchDaemonCodes::SC_PunchFailed);
    EXPECT_EQ(failed["status_msg"].asString(), "Punch failed");
    // A failed punch keeps its entry and reports port -1, unlike an unknown id, whose status has
    // no port at all.
    EXPECT_EQ(failed["port"].asUInt64(), kMinusOne);
    // The lower limit shows that the punch used its budget instead of giving up early, the upper
    // one that the 3 s from the conf file were in force and not the built-in 30 s.
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 6.0);
    // A third of the budget later it still answers, with the failure kept.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program.child.Running());
    EXPECT_EQ(program.Status("box-1")["status_code"].asUInt64(), PunchDaemonCodes::SC_PunchFailed);
}

// What a relayed connection receives until the end or a quiet of 15 s.
std::string ReceiveUntilEnd(int fd, bool& ended)
{
    // The time limit applies to each recv by itself, so every piece of data that arrives starts
    // the 15 s again.
    const timeval quiet{15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    std::string got;
    char data[4096];
    ssize_t n;
    while ((n = recv(fd, data, sizeof data, 0)) > 0)
        got.append(data, static_cast<size_t>(n));
    // Only an orderly close makes recv return 0. A timeout or a reset gives -1 and leaves ended
    // false, though the data received so far is returned in either case.
    ended = n == 0;
    return got;
}

// The server end sends a frame in two pieces, and with the second a frame
// that fails its check: the whole frame still reaches the local program,
// then the channel ends and closes the connection.
TEST_F(ConnectProgramTest, AFrameThatPassedItsCheckArrivesBeforeABrokenOneEndsTheChannel)
{
    std::string expected;
    for (int i = 0; i < RelayStub::kSplitFrameBytes; ++i)
        expected += RelayStub::PatternByte(static_cast<size_t>(i));
    // The round without the broken frame comes first and shows that the split frame alone arrives
    // complete and does not end the channel.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a broken frame follows" : "the two pieces alone");
        RelayStub::Options options;
        options.relay_fault = broken ? RelayStub::RelayFault::SplitThenBroken : RelayStub::RelayFault::Split;
        RelayStub stub(options);
        ASSERT_TRUE(stub.Start());
        ConnectProgram program(&stub);
        ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()))["ret"].asUInt64(), 0u);
        const PObject status = program.Settled("box-1");
        ASSERT_EQ(status["status_code"].asUInt64(), 3u);
        const int fd = dvtest::ConnectLoopback(status["port"].asInt32());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(stub.WaitFor("relay sent split", 10000));
        if (broken) {
            bool ended = false;
            // Compared inside EXPECT_TRUE so that a mismatch does not print the whole content.
            // Equality also means that nothing of the broken frame got through.
            EXPECT_TRUE(ReceiveUntilEnd(fd, ended) == expected);
            EXPECT_TRUE(ended);
            EXPECT_TRUE(stub.WaitFor("frame cmd=4 session=0", 10000));
        } else {
            // Nothing closes the connection in this round, so exactly the expected number of bytes
            // is read; reading until the end would only run into the 15 s of quiet. The disconnect
            // then ends the channel, which the broken frame does in the other round.
            std::string got(expected.size(), '\0');
            ASSERT_EQ(recv(fd, &got[0], got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
            EXPECT_TRUE(got == expected);
            EXPECT_EQ(program.Ask(Action("Disconnect", "server_id", "box-1"))["ret"].asUInt64(), 0u);
        }
        close(fd);
        EXPECT_TRUE(stub.WaitFor("relay ended", 10000));
    }
}

TEST_F(ConnectProgramTest, DisconnectAnswersSoonWhileThePunchWaits)
{
    RelayStub::Options options;
    options.lookup_body = "!hang";
    RelayStub stub(options);
    ASSERT_TRUE(stub.Start());
    ConnectProgram program(&stub);
    ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()))["ret"].asUInt64(), 0u);
    // The disconnect is to meet a punch that is held up, so the test goes on only when the lookup
    // has reached the stub.
    ASSERT_TRUE(stub.WaitFor("lookup body", 5000));
    PObject reply = program.Status("box-1");
    EXPECT_EQ(reply["status_code"].asUInt64(), 2u);
    EXPECT_EQ(reply["status_msg"].asString(), "Punching");
    // While the punch is under way the port is present but -1, so a caller must look at
    // status_code before using it.
    EXPECT_EQ(reply["port"].asUInt64(), kMinusOne);
    const auto asked = Clock::now();
    EXPECT_EQ(program.Ask(Action("Disconnect", "server_id", "box-1"))["ret"].asUInt64(), 0u);
    EXPECT_LT(SecondsSince(asked), 2.5);
}

// driftvale-relaystub as a program of its own, so that it can fall silent
// as a server behind a NAT that dropped its mapping does: stopped, it
// neither answers nor closes anything.
class RelayStubProgram {
public:
    explicit RelayStubProgram(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--log", dir / "events"});
        if (child.Start(DV_RELAYSTUB_PATH, args, dir / "stdout", dir / "stderr") != 0)
            ADD_FAILURE() << "cannot start " << DV_RELAYSTUB_PATH;
        // The newline shows that the line has been written in full; without waiting for it, a
        // number cut short could be read.
        dvtest::WaitFor([&] { return dvtest::ReadFile(dir / "stdout").find('\n') != std::string::npos; },
                        10s);
        const std::string line = dvtest::ReadFile(dir / "stdout");
        const auto lookup = line.find(" lookup=");
        const auto punch = line.find(" punch=");
        if (lookup == std::string::npos || punch == std::string::npos) {
            ADD_FAILURE() << "driftvale-relaystub printed: " << line;
            return;
        }
        // The 8 and 7 are the lengths of " lookup=" and " punch=". In "x lookup=h:80 punch=90"
        // they are found at 1 and 13, so the host starts at 9 and has 13 - 1 - 8 = 4 characters,
        // and the port starts at 20.
        lookup_host = line.substr(lookup + 8, punch - lookup - 8);
        punch_port = std::atoi(line.c_str() + punch + 7);
    }

    // Waits up to limit for a recorded line that starts with prefix.
    bool WaitFor(const std::string& prefix, std::chrono::milliseconds limit) const
    {
        return dvtest::WaitFor(
            [&] {
                // The newline before the prefix ties the match to the start of a line, and the one
                // before the file's text lets the first line match too. The whole file is searched
                // each time, so events from before the call count as well.
                return ("\n" + dvtest::ReadFile(dir / "events")).find("\n" + prefix) != std::string::npos;
            },
            limit);
    }

    dvtest::TempDir dir;
    DaemonChild child;
    std::string lookup_host;
    // Stays 0 when the printed line could not be read, which the test checks before it uses the
    // stub.
    int punch_port = 0;
};

// The server end answers both ways of the race: the listening socket wins,
// and a second later the rendezvous it lost to tries to connect all the
// same (whether UDT lets it depends on the moment). Then the server falls
// silent. Neither the loser nor what the channel still had to send keeps
// the program from ending soon after a stop.
TEST_F(ConnectProgramTest, AStopEndsTheProgramSoonWhateverTheRaceLeftAndWithTheServerSilent)
{
    RelayStubProgram stub({"--race", "both", "--lead", "listen", "--late-connects"});
    ASSERT_GT(stub.punch_port, 0);
    ConnectProgram program(stub.lookup_host);
    ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.punch_port))["ret"].asUInt64(), 0u);
    const PObject status = program.Settled("box-1");
    ASSERT_EQ(status["status_code"].asUInt64(), 3u);
    ASSERT_TRUE(stub.WaitFor("relay connected way=listen", 5s));
    // The result is left unchecked on purpose: the wait gives the late attempt its time, whether
    // or not it gets through.
    stub.WaitFor("relay late way=rendezvous", 5s);
    EXPECT_TRUE(dvtest::EchoThrough(status["port"].asInt32(), "ping"));

    // What the channel takes now, and its close frame, it never delivers.
    stub.child.Signal(SIGSTOP);
    const int fd = dvtest::ConnectLoopback(status["port"].asInt32());
    ASSERT_GE(fd, 0);
    // The count of 4 says only that the local system took the bytes, not that they reached the
    // stopped server.
    EXPECT_EQ(send(fd, "lost", 4, MSG_NOSIGNAL), 4);
    const auto asked = Clock::now();
    PObject none;
    EXPECT_NE(program.Ask(Action("stop"), none), 0);
    // Limited to 10 s, so a program that held out for the silent server to answer would fail here.
    EXPECT_EQ(program.child.Wait(10000), 0) << "still running " << SecondsSince(asked) << " s after the stop";
    EXPECT_FALSE(Exists(program.PidFile()));
    EXPECT_FALSE(Exists(program.PortFile()));
    close(fd);
}

TEST_F(ConnectProgramTest, TheDesktopClientSyncsThroughTheRelayedPort)
{
    const std::string token = "tok-relayed-7f3a9c41";
    dvtest::TempDir work;
    dvtest::ServerProcess server(
        {"--token", token, "--store", work / "store", "--changes", work / "changes"});
    ASSERT_GT(server.port(), 0);
    RelayStub::Options options;
    // The relayed connections now lead to a real server, and the stub keeps a copy of what it
    // relays, which the last checks search.
    options.target_port = server.port();
    options.dump_path = work / "dump";
    RelayStub stub(options);
    ASSERT_TRUE(stub.Start());
    ConnectProgram program(&stub);
    ASSERT_EQ(program.Ask(Connect("box-1", "127.0.0.1", stub.PunchPort()))["ret"].asUInt64(), 0u);
    const PObject status = program.Settled("box-1");
    ASSERT_EQ(status["status_code"].asUInt64(), 3u);
    const int relayed = status["port"].asInt32();

    // The project's own channel turns TLS through the relay as it does
    // directly, pinned to the signature seen directly, and "connect"
    // answers the same.
    const auto tls_connect = [&](int port, std::string& signature, PObject& reply) {
        dvtest::Client client(port, 30);
        PObject request;
        InitRequest(request, "encrypt_channel");
        if (client.Request(SCMD_REQUEST_SSL_2, request, reply) != 0)
            return -1;
        // A self-signed server: trusted by its pinned signature once seen.
        client.ch.SetAllowUntrust(true);
        // The signature goes both ways: the caller passes in the one to expect and gets back the
        // one seen. The direct call must therefore come first, as it supplies the value for the
        // relayed one.
        client.ch.SetSSLSignature(signature.c_str());
        if (client.ch.ConvertToSSLChannel(false) != 0)
            return -2;
        std::string seen;
        client.ch.GetPeerSSLSignature(seen);
        signature = seen;
        // The token is sent only now, after the channel has turned to TLS. The search of the dump
        // at the end relies on this order.
        PObject connect = dvtest::ConnectRequest(false);
        connect["session"] = token.c_str();
        return client.Request(SCMD_REQUEST_CONNECT, connect, reply);
    };
    std::string pinned;
    PObject direct;
    ASSERT_EQ(tls_connect(server.port(), pinned, direct), 0);
    ASSERT_FALSE(pinned.empty());
    PObject through;
    // A copy, because the call overwrites its argument and pinned is still needed for the
    // comparison.
    std::string signature = pinned;
    ASSERT_EQ(tls_connect(relayed, signature, through), 0);
    EXPECT_EQ(signature, pinned);
    EXPECT_EQ(dvtest::ReplyError(through), 0);
    ASSERT_TRUE(direct.hasMember("server"));
    EXPECT_EQ(through["server"].toString(), direct["server"].toString());

    // A tree with one large file, synced to the server over the relay.
    mkdir((work / "Drift").c_str(), 0700);
    mkdir((work / "Drift/docs").c_str(), 0700);
    dvtest::WriteFile(work / "Drift/docs/a.txt", "alpha\n");
    // 50 << 20 is 52428800 bytes, or 50 MiB.
    std::string large(50 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = RelayStub::PatternByte(i * 13);
    dvtest::WriteFile(work / "Drift/large.bin", large);
    dvtest::WriteFile(work / "token", token + "\n");
    DaemonChild client;
    ASSERT_EQ(client.Start(DV_TESTCLIENT_PATH,
                           {"--server-port", std::to_string(relayed), "--token-file", work / "token",
                            "--sync-folder", work / "Drift", "--home", work / "home", "--settle", "3",
                            "--for", "150"},
                           work / "stdout", work / "stderr"),
              0);
    // The wait of 180 s is set above the 150 given with --for, so that the client can end by
    // itself.
    EXPECT_EQ(client.Wait(180000), 0)
        << dvtest::ReadFile(work / "stdout") << dvtest::ReadFile(work / "stderr");
    // The server holds the tree as the sync folder has it, byte for byte.
    dvtest::Tree held;
    std::string error;
    ASSERT_TRUE(dvtest::ReadServerManifest(work / "changes", work / "manifest", 1, 30000, held, error))
        << error;
    const dvtest::Tree local = dvtest::ReadLocalTree(work / "Drift");
    // Equal counts, together with each local path being found on the server, also rule out an
    // extra entry there, which the loop alone would miss.
    ASSERT_EQ(held.size(), local.size());
    for (const auto& [path, entry] : local) {
        const auto it = held.find(path);
        ASSERT_NE(it, held.end()) << path;
        EXPECT_EQ(it->second.is_dir, entry.is_dir) << path;
        if (!entry.is_dir) {
            // The path is appended without a separator, so it has to begin with a slash of its
            // own. As with the split frame, a mismatch does not print the contents.
            EXPECT_TRUE(dvtest::ReadFile(dvtest::StoredContentPath(work / "store", it->second)) ==
                        dvtest::ReadFile(work / "Drift" + path))
                << path;
        }
    }
    // Everything went over TLS: the token never shows in what the server end relayed.
    const std::string dump = dvtest::ReadFile(work / "dump");
    // Shows that the dump really holds the traffic of the large file. With an empty dump, the two
    // searches below would pass without proving anything.
    EXPECT_GT(dump.size(), large.size());
    EXPECT_EQ(dump.find(token), std::string::npos);
    // This is the content of a.txt, so the file data is covered as well as the token.
    EXPECT_EQ(dump.find("alpha"), std::string::npos);
}

} // namespace
