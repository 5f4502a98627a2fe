/*
 * Checks that an IPC listener hands out connections made by its own effective user and refuses
 * others, over a Unix socket and over TCP, and that lookups in the kernel's socket table name the
 * right user. For the listener, a forked child connects and sends one request while the parent
 * accepts and answers; the child's exit code and the parent's log show the outcome. For the
 * lookups, loopback connections are made and the same cases run through two lookup functions. A
 * child that acts as another account changes user before it connects, so those tests need the
 * right to do so.
 */
#include "lib/ipc/peer-check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "lib/ipc/socket-owner.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/lib/ipc/ipc-test-support.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;
using dvtest::Child;
using dvtest::IpcLog;
using dvtest::kNobody;

namespace {

// Exit codes of a child that sends one request.
enum { kServed = 0, kRefused = 1, kNoConnection = 2 };

// Runs in the child, where the result becomes the exit code that the parent compares.
int SendOneRequest(IPCSender& sender)
{
    PObject request;
    request["action"] = "get_status";
    PObject response;
    // The kernel completes a connect before the listener accepts, so a refusal shows up here and
    // not as kNoConnection.
    if (sender.send(request, true, response) != 0) {
        return kRefused;
    }
    return response["ack"].asString() == "ok" ? kServed : kRefused;
}

// Accepts one connection and, when the listener hands it out, answers it.
// The result is whether it was handed out.
bool ServeOne(IPCListener& listener)
{
    // Bounds the wait to 30 seconds, so a child that never connects fails the test instead of
    // hanging it.
    listener.setTimeout({30, 0});
    if (!listener.isReady()) {
        ADD_FAILURE() << "no connection arrived";
        return false;
    }
    const int fd = listener.accept();
    if (fd < 0) {
        return false;
    }
    IPCSender conn;
    PObject request;
    EXPECT_EQ(conn.assign(fd), 0);
    EXPECT_EQ(conn.recv(request), 0);
    // The request goes back with this field added; SendOneRequest counts only the answer "ok" as
    // served.
    request["ack"] = "ok";
    EXPECT_EQ(conn.send(request), 0);
    return true;
}

// The parameter is true for a Unix socket and false for a TCP port.
class ListenerPeerCheck : public ::testing::TestWithParam<bool> {
protected:
    bool unixSocket() const { return GetParam(); }

    // Listens, open to every account as a careless set-up would leave it,
    // so that only the peer check stands in the way.
    void SetUp() override
    {
        if (unixSocket()) {
            path = dir / "socket";
            ASSERT_EQ(listener.prepare(path), 0);
            // Connecting to a Unix socket takes search permission on its folder and write
            // permission on the socket, so both modes are opened; otherwise the other user would
            // fail at connect and never reach the check.
            ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
            ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        } else {
            port = listener.prepare(21000);
            ASSERT_GT(port, 0);
        }
    }

    int connect(IPCSender& sender) const
    {
        return unixSocket() ? sender.connect(path) : sender.connect(port);
    }

    // Declared before the listener, so it is destroyed after it and the folder outlives the socket
    // in it.
    dvtest::TempDir dir;
    std::string path;
    int port = -1;
    IPCListener listener;
};

TEST_P(ListenerPeerCheck, AnotherUserIsRefused)
{
    IpcLog log;
    Child child(
        [this](Child&) {
            IPCSender sender;
            return connect(sender) == 0 ? SendOneRequest(sender) : kNoConnection;
        },
        kNobody);
    // Must come before child.wait(): the child is blocked on its request until the listener
    // accepts or refuses it.
    EXPECT_FALSE(ServeOne(listener));
    EXPECT_EQ(child.wait(), kRefused);
    EXPECT_EQ(log.count("refused a connection from"), 1u) << log.text();
    EXPECT_EQ(log.count("of user 65534: only user " + std::to_string(geteuid()) + " is served"), 1u)
        << log.text();
}

TEST_P(ListenerPeerCheck, SameUserIsServed)
{
    IpcLog log;
    Child child([this](Child&) {
        IPCSender sender;
        return connect(sender) == 0 ? SendOneRequest(sender) : kNoConnection;
    });
    EXPECT_TRUE(ServeOne(listener));
    EXPECT_EQ(child.wait(), kServed);
    EXPECT_EQ(log.count("refused"), 0u) << log.text();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ListenerPeerCheck, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unix" : "Tcp"; });

// A closed TCP socket waits out its time in the table with no user, which
// reads as root; it must not pass for a peer of a root listener.
TEST(ListenerPeerCheckTcp, PeerThatAlreadyClosedIsRefused)
{
    IPCListener listener;
    const int port = listener.prepare(21000);
    ASSERT_GT(port, 0);
    ::close(dvtest::ConnectLoopback(port));
    IpcLog log;
    // The closed connection still sits in the accept queue, so the listener finds it ready and has
    // to judge a peer that is gone.
    EXPECT_FALSE(ServeOne(listener));
    EXPECT_EQ(log.count("its user cannot be learnt"), 1u) << log.text();
}

// Both ways of reading the kernel's socket table must give the same answers.
using Lookup = int (*)(const SocketOwner::Tuple&, uid_t&);

// Has exactly the signature of Lookup, so a LookupCase can hold it beside OwnerByDiag.
int ByProcNet(const SocketOwner::Tuple& t, uid_t& uid)
{
    return SocketOwner::OwnerByProcNet(t, uid);
}

struct LookupCase {
    const char* name;
    Lookup lookup;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

class SocketOwnerLookup : public ::testing::TestWithParam<LookupCase> {
protected:
    // A listener on the loopback address of the family.
    void Listen(int family)
    {
        server.reset(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(ss);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            len = sizeof in6;
        }
        // On failure, as on a machine without IPv6, server is left empty, which callers must test
        // before they connect.
        if (bind(server.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(server.get(), 8) != 0) {
            server.reset();
            return;
        }
        // The port was left at 0, so the kernel picked a free one; the address is read back for
        // Connect() to use.
        getsockname(server.get(), reinterpret_cast<sockaddr*>(&ss), &len);
        address = ss;
        addressLen = len;
    }

    // A connection to the listener, made by the calling process.
    int Connect() const
    {
        UniqueFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), addressLen) != 0) {
            return -1;
        }
        return fd.release();
    }

    // Looks up the user at the far end of an accepted connection; an error from GetTuple is
    // returned without a lookup.
    int Owner(int accepted, uid_t& uid) const
    {
        SocketOwner::Tuple t;
        const int r = SocketOwner::GetTuple(accepted, t);
        return r != 0 ? r : GetParam().lookup(t, uid);
    }

    UniqueFd server;
    sockaddr_storage address{};
    socklen_t addressLen = 0;
};

TEST_P(SocketOwnerLookup, FindsTheUserOfALivePeer)
{
    for (const int family : {AF_INET, AF_INET6}) {
        Listen(family);
        if (!server) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;
        }
        const UniqueFd client(Connect());
        ASSERT_TRUE(client);
        const UniqueFd accepted(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A value that is not the expected user, so a lookup that reports success without setting
        // uid is caught.
        uid_t uid = 12345;
        EXPECT_EQ(Owner(accepted.get(), uid), 0) << "family " << family;
        EXPECT_EQ(uid, geteuid());
    }
}

TEST_P(SocketOwnerLookup, FindsAnotherUser)
{
    Listen(AF_INET);
    ASSERT_TRUE(server);
    Child child(
        [this](Child& self) {
            const UniqueFd fd(Connect());
            // Holds the connection open until the parent has looked.
            self.awaitRelease();
            return fd ? 0 : kNoConnection;
        },
        kNobody);
    // Blocks until the child has connected, and the lookup then runs before release() lets the
    // child close its end.
    const UniqueFd accepted(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    uid_t uid = 0;
    EXPECT_EQ(Owner(accepted.get(), uid), 0);
    EXPECT_EQ(uid, kNobody);
    child.release();
    EXPECT_EQ(child.wait(), 0);
}

TEST_P(SocketOwnerLookup, ClosedPeerHasNoUser)
{
    Listen(AF_INET);
    ASSERT_TRUE(server);
    ::close(Connect());
    const UniqueFd accepted(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    uid_t uid = 12345;
    EXPECT_EQ(Owner(accepted.get(), uid), -ENOENT);
    // A failed lookup must leave the caller's uid as it was.
    EXPECT_EQ(uid, 12345u);
}

// A sender checks the listener before it has been accepted: the listening
// socket's own entry, which has no remote end, names its user.
TEST_P(SocketOwnerLookup, FindsTheOwnerOfAListeningSocket)
{
    Listen(AF_INET);
    ASSERT_TRUE(server);
    const UniqueFd client(Connect());
    ASSERT_TRUE(client);
    SocketOwner::Tuple connection;
    ASSERT_EQ(SocketOwner::GetTuple(client.get(), connection), 0);
    // Only the peer half is copied, which from the client's side is the listener's address and
    // port. With a client at port 50000 and a listener at 41000, the lookup is given 41000 and
    // nothing of 50000.
    SocketOwner::Tuple listening;
    listening.family = connection.family;
    listening.peer_port = connection.peer_port;
    std::memcpy(listening.peer_addr, connection.peer_addr, sizeof listening.peer_addr);
    uid_t uid = 12345;
    EXPECT_EQ(GetParam().lookup(listening, uid), 0);
    EXPECT_EQ(uid, geteuid());
    // Reset so that ListenerUid has to supply the answer itself, from nothing but the connected
    // client descriptor.
    uid = 12345;
    EXPECT_EQ(PeerCheck::ListenerUid(client.get(), uid), 0);
    EXPECT_EQ(uid, geteuid());
}

INSTANTIATE_TEST_SUITE_P(BothTables, SocketOwnerLookup,
                         ::testing::Values(LookupCase{"Diag", SocketOwner::OwnerByDiag},
                                           LookupCase{"ProcNet", ByProcNet}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unix sockets have no address tuple to look up, yet PeerUid must still answer; both ends of the
// pair belong to this process, so the user is its own.
TEST(SocketOwner, UnixSocketsAnswerByTheirCredentials)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd a(pair[0]);
    const UniqueFd b(pair[1]);
    SocketOwner::Tuple t;
    EXPECT_EQ(SocketOwner::GetTuple(a.get(), t), -EAFNOSUPPORT);
    uid_t uid = 12345;
    EXPECT_EQ(PeerCheck::PeerUid(a.get(), uid), 0);
    EXPECT_EQ(uid, geteuid());
}

} // namespace
