// order-handler as the extension starts it: the real program, run with a
// home folder of the test's own in the user database, its "client.conf"
// naming the port of the test's notice listener.

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/client-conf.h"
#include "testclient/notice-receiver.h"
#include "tests/support/emblem-home.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/private-home-environment.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::EmblemHome;

// gtest takes ownership of the environment it is given, so nothing here deletes it. The cast
// brings back the concrete type, whose skip() and home() the fixture reads.
auto* const g_environment = static_cast<dvtest::PrivateHomeEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new dvtest::PrivateHomeEnvironment));

struct Outcome {
    std::string out;
    // Stays -1 when the pipe cannot be made or the program dies by a signal, which no real exit
    // status (0 to 255) can be mistaken for.
    int status = -1;
};

// Runs order-handler with the arguments; meanwhile runs while it does (a
// listener accepts then, as the program's socket is still open), and then
// waits for it.
Outcome RunOrderHandler(const std::vector<std::string>& arguments,
                        const std::function<void()>& meanwhile = {})
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // The first entry is the path itself, the same text the usage cases expect to see printed.
        std::vector<char*> argv{const_cast<char*>(DV_ORDER_HANDLER_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the arguments by this null. The pointers before it borrow from
        // the caller's strings, which live on until the program image is replaced.
        argv.push_back(nullptr);
        ::execv(DV_ORDER_HANDLER_PATH, argv.data());
        // _exit rather than exit: the child is a copy of the test process and must not run its
        // exit handlers or flush its copied buffers. 127 also differs from the 0 and 255 the tests
        // expect.
        _exit(127);
    }
    ::close(pipe_fds[1]);
    // Runs before any output is read. The short lines expected here fit in the pipe's buffer, so
    // the program does not block on them meanwhile.
    if (meanwhile)
        meanwhile();
    Outcome outcome;
    char buf[4096];
    // read reports the end only when no write end is open any more, which is why the parent gave
    // up its own copy above. With that copy open the loop would hang.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        outcome.out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

// The home folder is shared by the whole run, so SetUp removes "client.conf" and a test starts
// with no port configured, whatever the one before it wrote.
class OrderHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body.
        if (!g_environment->skip().empty())
            GTEST_SKIP() << g_environment->skip();
        EmblemHome::MakeFolders(conf_.folder());
        ::unlink(conf_.path().c_str());
    }

    // "client.conf" with that "ui_port".
    void SetPort(const std::string& port)
    {
        conf_["ui_port"] = port;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(conf_.Write(), 0);
    }

    ClientConf conf_{g_environment->home() + "/.Driftvale/data/config"};
};

TEST_F(OrderHandlerTest, RequestsReachTheDesktopClient)
{
    // Test processes whose ids differ modulo 1000 pass numbers at least 8 apart: pid 12345 gives
    // 24000 + 345 * 8 = 26760. The port really in use is read back from the receiver.
    NoticeReceiver receiver(24000 + ::getpid() % 1000 * 8);
    ASSERT_GT(receiver.port(), 0);
    SetPort(std::to_string(receiver.port()));
    struct Case {
        std::vector<std::string> argv;
        std::string out;
        bool sent;
        uint64_t session_id;
    };
    // The session id is read from the leading digits: "42abc" gives 42, "abc" gives 0, and so does
    // a number too large for 64 bits. Arguments after the id are ignored. Too few arguments and an
    // unknown command also end with status 0.
    for (const Case& c : std::vector<Case>{
             {{"x"}, std::string("usage: ") + DV_ORDER_HANDLER_PATH + " <command> <args>", false, 0},
             {{}, std::string("usage: ") + DV_ORDER_HANDLER_PATH + " <command> <args>", false, 0},
             {{"bogus", "a"}, "", false, 0},
             {{"daemon_reload_session", "42abc"}, "", true, 42},
             {{"daemon_reload_session", "abc"}, "", true, 0},
             {{"daemon_reload_session", "99999999999999999999"}, "", true, 0},
             {{"daemon_reload_session", "7", "extra"}, "", true, 7}}) {
        PObject request;
        bool got = false;
        // A notice that should come ends the wait at once, so 5 s is only a ceiling; one that
        // should not come costs the full 300 ms.
        const Outcome outcome =
            RunOrderHandler(c.argv, [&] { got = receiver.Next(request, c.sent ? 5000 : 300); });
        EXPECT_EQ(outcome.out, c.out) << c.argv.size();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(got, c.sent) << c.out;
        if (c.sent) {
            EXPECT_EQ(request["action"].asString(), "daemon_reload_session");
            EXPECT_EQ(request["session_id"].asUInt64(), c.session_id);
        }
    }
    // An argument not UTF-8 and not a path that resolves goes as given; one
    // longer than a request may carry is refused.
    const std::string odd = "/no/such/\xff-\r\t" + std::string(4000, 'n');
    PObject request;
    bool got = false;
    EXPECT_EQ(RunOrderHandler({"list_version", odd}, [&] { got = receiver.Next(request, 5000); }).status, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(request["action"].asString(), "list_version");
    // Built with its length, so the comparison covers the whole value, the byte 0xff and the
    // control characters included.
    const ustring path = request["path"].asString();
    EXPECT_EQ(std::string(path.c_str(), path.length()), odd);
    const Outcome refused = RunOrderHandler({"share_link", std::string(100 * 1024, 'n')},
                                            [&] { got = receiver.Next(request, 300); });
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, "send fail with port " + std::to_string(receiver.port()) + "\n");
    EXPECT_FALSE(got);
}

TEST_F(OrderHandlerTest, WithoutAUsablePortTheFailureIsPrinted)
{
    NoticeReceiver receiver(25000 + ::getpid() % 1000 * 8);
    // A port nobody listens on: the listener's own, once it is closed.
    const int closed = receiver.port();
    receiver.Close();
    // SetUp removed "client.conf", so this is the case of no file at all.
    EXPECT_EQ(RunOrderHandler({"share_link", "/a"}).out, "send fail with port 0\n");
    // The number is printed as it was read, even outside the range of ports (-1, 70000). Text, an
    // overflowing number and a value padded with 9000 spaces count as 0.
    for (const auto& [port, shown] : std::vector<std::pair<std::string, std::string>>{
             {std::to_string(closed), std::to_string(closed)},
             {"text", "0"},
             {"0", "0"},
             {"-1", "-1"},
             {"70000", "70000"},
             {"99999999999999999999", "0"},
             {std::to_string(closed) + std::string(9000, ' '), "0"}}) {
        SetPort(port);
        const Outcome outcome = RunOrderHandler({"daemon_reload_session", "1"});
        EXPECT_EQ(outcome.out, "send fail with port " + shown + "\n") << port.substr(0, 20);
        EXPECT_EQ(outcome.status, 255);
    }
    ::unlink(conf_.path().c_str());
    // Opening a FIFO to read normally waits for a writer, and none ever comes here: the program
    // has to give up on it and not hang.
    ASSERT_EQ(::mkfifo(conf_.path().c_str(), 0600), 0);
    EXPECT_EQ(RunOrderHandler({"daemon_reload_session", "1"}).out, "send fail with port 0\n");
    ::unlink(conf_.path().c_str());
}

TEST_F(OrderHandlerTest, APortOfAnotherUserGetsNothing)
{
    // The foreign listener reports how many bytes reached it.
    dvtest::ForeignListener foreign(26000, [](int fd) {
        // 90 stands for "nobody connected within 10 s".
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return 90;
        const int connection = ::accept(fd, nullptr, nullptr);
        int total = 0;
        char buf[256];
        for (ssize_t n; (n = ::read(connection, buf, sizeof buf)) > 0;)
            total += static_cast<int>(n);
        // Capped at 80 so that a byte count cannot be taken for the 90 above: 200 bytes give 80.
        return total > 80 ? 80 : total;
    });
    if (foreign.port() == 0)
        GTEST_SKIP() << "no listener of another user here";
    SetPort(std::to_string(foreign.port()));
    const Outcome outcome = RunOrderHandler({"daemon_reload_session", "1"});
    EXPECT_EQ(outcome.out, "send fail with port " + std::to_string(foreign.port()) + "\n");
    EXPECT_EQ(outcome.status, 255);
    // 0 rather than 90: the program did connect, and closed the connection without sending a byte.
    EXPECT_EQ(foreign.Wait(), 0);
}

} // namespace
