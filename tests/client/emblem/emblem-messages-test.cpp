#include "client/emblem/emblem-messages.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libquilcat/lib/io/unique-fd.h"
#include "tests/client/emblem/emblem-test-support.h"

namespace {

using emblemtest::EmblemListener;
using emblemtest::Refresh;
using emblemtest::SenderLog;
using emblemtest::TempHome;

constexpr uid_t kNobody = 65534;
const char* const kFolder = "/home/u/Drift Folder";

using RefreshFn = void (*)(const ustring&, const ustring&);

struct RefreshCase {
    RefreshFn send;
    const char* status;
};

const RefreshCase kRefreshCases[] = {
    {UptodateEvent2Module, "uptodate"},
    {SyncingEvent2Module, "syncing"},
    {ReadOnlyEvent2Module, "read-only"},
    {NoPermEvent2Module, "no-perm"},
};

// Calls every public function once.
void SendAll(const std::string& path)
{
    for (const RefreshCase& c : kRefreshCases)
        c.send(path, kFolder);
    ClearFileStatu2Module();
}

// A Unix socket bound at path and not yet listening; -1 on failure.
int BindUnix(const std::string& path)
{
    DriftvaleApplication::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    return fd.release();
}

// Runs body in a child process and returns its exit code, or -1.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(EmblemMessagesTest, EachFunctionSendsItsMessageAloneOnItsConnection)
{
    TempHome home;
    EmblemListener extension(home.SocketPath());
    // Names travel as they are: quotes, spaces and non-ASCII letters included.
    const std::string path = std::string(kFolder) + "/it's \xc3\xa9t\xc3\xa9/a_b%.txt";

    for (const RefreshCase& c : kRefreshCases) {
        SCOPED_TRACE(c.status);
        c.send(path, kFolder);
        const std::vector<PObject> got = extension.Drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], Refresh(c.status, path, kFolder)) << got[0].toString().c_str();
        EXPECT_EQ(got[0].asMap().size(), 4u);
        for (const auto& [key, value] : got[0].asMap())
            EXPECT_TRUE(value.isString()) << key.c_str();
    }

    ClearFileStatu2Module();
    const std::vector<PObject> got = extension.Drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].isMap());
    EXPECT_EQ(got[0].asMap().size(), 1u);
    EXPECT_EQ(got[0]["command"].asString(), ustring("stop"));
}

TEST(EmblemMessagesTest, MessagesFromSeveralCallsArriveOnePerConnectionInOrder)
{
    TempHome home;
    EmblemListener extension(home.SocketPath());
    // Paths of their own: a queued message of a path gives way to a newer one.
    SyncingEvent2Module("/r/a", "/r");
    UptodateEvent2Module("/r/b", "/r");
    NoPermEvent2Module("/r/c", "/r");
    EXPECT_EQ(extension.Drain(),
              (std::vector<PObject>{Refresh("syncing", "/r/a", "/r"), Refresh("uptodate", "/r/b", "/r"),
                                    Refresh("no-perm", "/r/c", "/r")}));
}

// No extension running is the usual case on a desktop without the file
// manager: every call returns, and its message is dropped with one WARNING
// for them all.
TEST(EmblemMessagesTest, WithoutAListenerEveryCallLogsAndReturns)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& socketPath)> prepare;
    };
    const Case cases[] = {
        {"no socket file", [](const std::string&) {}},
        {"socket file left by an extension that is gone",
         [](const std::string& socketPath) {
             const int fd = BindUnix(socketPath);
             ASSERT_GE(fd, 0);
             close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        SenderLog log;
        c.prepare(home.SocketPath());
        SendAll("/r/a");
        EXPECT_TRUE(FlushEmblemMessages(std::chrono::seconds(30)));
        EXPECT_EQ(log.Count("[ERROR]"), 0u);
        EXPECT_EQ(log.Count("[WARNING]"), 1u);
        EXPECT_EQ(log.Count("message to '" + home.SocketPath() + "' dropped: no listener ("), 1u);
    }
}

TEST(EmblemMessagesTest, ASocketThatIsALinkIsNotFollowed)
{
    TempHome home;
    SenderLog log;
    EmblemListener elsewhere(home / "other.sock");
    ASSERT_EQ(symlink((home / "other.sock").c_str(), home.SocketPath().c_str()), 0);

    UptodateEvent2Module("/r/a", "/r");
    EXPECT_TRUE(elsewhere.Drain().empty());
    EXPECT_EQ(
        log.Count("message to '" + home.SocketPath() + "' dropped: refused: the socket is a symbolic link"),
        1u);
}

TEST(EmblemMessagesTest, ASocketFileOfAnotherUserIsRefused)
{
    TempHome home;
    SenderLog log;
    EmblemListener extension(home.SocketPath());
    ASSERT_EQ(lchown(home.SocketPath().c_str(), kNobody, kNobody), 0);

    SyncingEvent2Module("/r/a", "/r");
    EXPECT_TRUE(extension.Drain().empty());
    EXPECT_EQ(log.Count("the socket belongs to user 65534, not " + std::to_string(geteuid())), 1u);

    // The same listener is reached once the file is ours again.
    ASSERT_EQ(lchown(home.SocketPath().c_str(), geteuid(), getegid()), 0);
    SyncingEvent2Module("/r/a", "/r");
    EXPECT_EQ(extension.Drain(), std::vector<PObject>{Refresh("syncing", "/r/a", "/r")});
}

// Our socket file, but the process listening on it runs as another user.
TEST(EmblemMessagesTest, AListenerOfAnotherUserIsRefused)
{
    TempHome home;
    SenderLog log;
    DriftvaleApplication::UniqueFd bound(BindUnix(home.SocketPath()));
    ASSERT_TRUE(bound);
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || listen(bound.get(), 8) != 0)
            _exit(100);
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(101);
        while (read(go[0], &c, 1) > 0) {
        }
        // The connection may be made before its listener is checked; what
        // matters is that nothing arrives on it.
        pollfd p{bound.get(), POLLIN, 0};
        if (poll(&p, 1, 0) == 0)
            _exit(0);
        const int conn = accept(bound.get(), nullptr, nullptr);
        _exit(conn >= 0 && read(conn, &c, 1) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    ReadOnlyEvent2Module("/r/a", "/r");
    EXPECT_TRUE(FlushEmblemMessages(std::chrono::seconds(30)));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(log.Count("of user 65534: only user " + std::to_string(geteuid()) + " is told anything"), 1u);
    EXPECT_EQ(log.Count("message to '" + home.SocketPath() + "' dropped: refused: the listener is not ours"),
              1u);
}

TEST(EmblemMessagesTest, AUserWithoutAnEntryHasNoSocket)
{
    constexpr uid_t kStranger = 54321;
    if (getpwuid(kStranger) != nullptr)
        GTEST_SKIP() << "uid " << kStranger << " has an entry here";
    SenderLog log;
    EXPECT_EQ(InChild([] {
                  if (setgid(kStranger) != 0 || setuid(kStranger) != 0)
                      return 100;
                  ClearFileStatu2Module();
                  return 0;
              }),
              0);
    EXPECT_EQ(log.Count("get current user home failed\n"), 1u);
    EXPECT_EQ(log.Count("get domain sock path failed\n"), 1u);
    EXPECT_EQ(log.Count(": send request to nautilus plugin failed!\n"), 1u);
    EXPECT_EQ(log.Count("[WARNING]"), 0u);
}

// A file manager that stopped accepting holds no caller: every call returns
// while it accepts nothing, far more messages than its listen queue holds
// wait their turn, and all arrive in order once it catches up.
TEST(EmblemMessagesTest, AListenerThatDoesNotAcceptHoldsNoCallerAndGetsEveryMessageInOrder)
{
    TempHome home;
    SenderLog log;
    EmblemListener extension(home.SocketPath());
    std::vector<PObject> sent;
    for (int n = 0; n < 64; ++n) {
        const std::string path = "/r/" + std::to_string(n);
        SyncingEvent2Module(path, "/r");
        sent.push_back(Refresh("syncing", path, "/r"));
    }
    EXPECT_FALSE(FlushEmblemMessages(std::chrono::milliseconds(100)));
    EXPECT_EQ(extension.Receive(sent.size()), sent);
    EXPECT_TRUE(extension.Drain().empty());
    EXPECT_EQ(log.Count("[WARNING]"), 0u);
}

// Only the newest status of a path is worth telling: one queued behind a
// hung extension is replaced, and keeps its place after the others.
TEST(EmblemMessagesTest, ANewerStatusOfAQueuedPathReplacesIt)
{
    TempHome home;
    EmblemListener extension(home.SocketPath());
    std::vector<PObject> expected;
    // Enough to fill the listen queue and leave the rest queued with us.
    for (int n = 0; n < 20; ++n) {
        const std::string path = "/r/" + std::to_string(n);
        SyncingEvent2Module(path, "/r");
        expected.push_back(Refresh("syncing", path, "/r"));
    }
    UptodateEvent2Module("/r/15", "/r");
    NoPermEvent2Module("/r/x", "/r");
    expected.erase(expected.begin() + 15);
    expected.push_back(Refresh("uptodate", "/r/15", "/r"));
    expected.push_back(Refresh("no-perm", "/r/x", "/r"));
    EXPECT_EQ(extension.Receive(expected.size()), expected);
    EXPECT_TRUE(extension.Drain().empty());
}

} // namespace
