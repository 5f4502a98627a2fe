/*
 * Runs real exchanges between an IPCSender and an IPCListener, over TCP and over Unix sockets. A
 * server thread accepts a connection, hands its descriptor to an IPCSender and receives through
 * that, while the test thread connects and sends; the thread is joined before its results are
 * read. Further tests use a sender alone to check time limits, abort, the closing order of one-way
 * messages and the user check on connecting.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sched.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "lib/ipc/peer-check.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/lib/ipc/ipc-test-support.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;

namespace {

PObject Request(const char* action)
{
    PObject msg;
    msg["action"] = action;
    msg["session_id"] = PObject::integer_type(7);
    return msg;
}

enum class Kind { Tcp, Unix };

// A listener of either kind and how a sender reaches it.
class Endpoint {
public:
    // The two forms of prepare report success differently: the TCP one returns the port it found,
    // searching up from 20000, and the Unix one returns 0.
    explicit Endpoint(Kind kind) : m_kind(kind)
    {
        if (kind == Kind::Tcp) {
            m_port = m_listener.prepare(20000);
            EXPECT_GT(m_port, 0);
        } else {
            EXPECT_EQ(m_listener.prepare(m_dir / "socket"), 0);
        }
        // Bounds the wait, so a client that never connects makes accept below return -1 after
        // thirty seconds and the test does not hang.
        m_listener.setTimeout({30, 0});
    }

    int connect(IPCSender& sender) const
    {
        return m_kind == Kind::Tcp ? sender.connect(m_port) : sender.connect(m_dir / "socket");
    }

    // The next connection's descriptor, or -1.
    int accept() { return m_listener.isReady() ? m_listener.accept() : -1; }

private:
    Kind m_kind;
    dvtest::TempDir m_dir;
    IPCListener m_listener;
    int m_port = -1;
};

// The tests on this class run once for each kind of socket.
class IPCExchange : public ::testing::TestWithParam<Kind> {};

TEST_P(IPCExchange, RequestAndReply)
{
    Endpoint endpoint(GetParam());
    // Written by the server thread and read only after the join, so it needs no lock.
    PObject served;
    std::thread server([&] {
        IPCSender conn;
        ASSERT_EQ(conn.assign(endpoint.accept()), 0);
        ASSERT_EQ(conn.recv(served), 0);
        PObject reply = served;
        reply["ack"] = "ok";
        EXPECT_EQ(conn.send(reply), 0);
    });
    IPCSender client;
    ASSERT_EQ(endpoint.connect(client), 0);
    PObject response;
    EXPECT_EQ(client.send(Request("get_status"), true, response), 0);
    server.join();
    EXPECT_EQ(served, Request("get_status"));
    EXPECT_EQ(response["ack"].asString(), "ok");
    EXPECT_EQ(response["action"].asString(), "get_status");
}

TEST_P(IPCExchange, NoticeWithoutReply)
{
    Endpoint endpoint(GetParam());
    PObject served;
    std::thread server([&] {
        IPCSender conn;
        ASSERT_EQ(conn.assign(endpoint.accept()), 0);
        EXPECT_EQ(conn.recv(served), 0);
    });
    IPCSender client;
    ASSERT_EQ(endpoint.connect(client), 0);
    // The marker value shows that a send without a reply leaves the response as it was.
    PObject response("untouched");
    EXPECT_EQ(client.send(Request("recent_file"), false, response), 0);
    client.close();
    server.join();
    EXPECT_EQ(served, Request("recent_file"));
    EXPECT_EQ(response.asString(), "untouched");
}

TEST_P(IPCExchange, PeerThatClosesWithoutAnswerFailsTheRequest)
{
    Endpoint endpoint(GetParam());
    std::thread server([&] {
        IPCSender conn;
        ASSERT_EQ(conn.assign(endpoint.accept()), 0);
        PObject request;
        // conn goes out of scope right after this, which closes the connection with the request
        // unanswered. The client must take that as a failure and not as an empty reply.
        EXPECT_EQ(conn.recv(request), 0);
    });
    IPCSender client;
    ASSERT_EQ(endpoint.connect(client), 0);
    PObject response;
    EXPECT_EQ(client.send(Request("stop"), true, response), -1);
    server.join();
}

TEST_P(IPCExchange, SenderCanConnectAgainAfterClose)
{
    Endpoint endpoint(GetParam());
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            // A new object for each round, as the client's close ends the previous connection; the
            // listener stays open throughout.
            IPCSender conn;
            ASSERT_EQ(conn.assign(endpoint.accept()), 0);
            PObject request;
            ASSERT_EQ(conn.recv(request), 0);
            EXPECT_EQ(conn.send(request), 0);
        }
    });
    IPCSender client;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(endpoint.connect(client), 0);
        PObject response;
        EXPECT_EQ(client.send(Request("pause"), true, response), 0);
        EXPECT_EQ(response, Request("pause"));
        client.close();
    }
    server.join();
}

// The generated suffix makes the test names readable, as in
// BothKinds/IPCExchange.RequestAndReply/Tcp.
INSTANTIATE_TEST_SUITE_P(BothKinds, IPCExchange, ::testing::Values(Kind::Tcp, Kind::Unix),
                         [](const auto& info) { return info.param == Kind::Tcp ? "Tcp" : "Unix"; });

TEST(IPCSender, FailsWithoutAConnection)
{
    IPCSender sender;
    PObject response;
    EXPECT_EQ(sender.send(Request("pause")), -1);
    EXPECT_EQ(sender.recv(response), -1);
    // The server threads above depend on this refusal: a failed accept gives -1, and assign then
    // stops the thread at its first assertion.
    EXPECT_EQ(sender.assign(-1), -1);
    dvtest::TempDir dir;
    EXPECT_EQ(sender.connect(dir / "nothing-here"), -1);
}

TEST(IPCSender, AbortFlagStopsAWaitingReceive)
{
    Endpoint endpoint(Kind::Tcp);
    IPCSender client;
    ASSERT_EQ(endpoint.connect(client), 0);
    // Keeps the server's end open and silent. If it were closed, recv would fail for that reason
    // and the test would say nothing about the flag.
    const UniqueFd held(endpoint.accept());
    ASSERT_TRUE(held);
    int abort_flag = 1;
    client.setAbortFlag(&abort_flag);
    PObject response;
    // The peer never answers: without the flag this would wait a minute.
    EXPECT_EQ(client.recv(response), -1);
}

// A TCP peer is known only while its socket is open, so a sender of a
// message without reply keeps its socket until the listener has looked and
// ended the exchange.
TEST(IPCSender, OneWaySenderClosesOnlyAfterThePeer)
{
    Endpoint endpoint(Kind::Tcp);
    // These two flags bracket the close call: closing is set just before it and closed just after
    // it returns, so the state between them means that the close is waiting.
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::thread notifier([&] {
        IPCSender sender;
        ASSERT_EQ(endpoint.connect(sender), 0);
        ASSERT_EQ(sender.send(Request("syncing_file")), 0);
        closing = true;
        sender.close();
        closed = true;
    });
    IPCSender conn;
    const int fd = endpoint.accept();
    ASSERT_GE(fd, 0);
    PObject notice;
    ASSERT_EQ(conn.assign(fd), 0);
    ASSERT_EQ(conn.recv(notice), 0);
    while (!closing) {
        sched_yield();
    }
    // A close that does not wait hangs up at once; one that waits never
    // does before we end the exchange.
    pollfd hangup{fd, POLLRDHUP, 0};
    // A result of 0 means that 100 milliseconds went by without the peer's hang-up. The descriptor
    // belongs to conn by now, but stays usable until conn.close().
    EXPECT_EQ(poll(&hangup, 1, 100), 0) << "the sender hung up before the listener ended the exchange";
    EXPECT_FALSE(closed);
    // Has to come before conn.close(), while both ends of the connection still exist.
    EXPECT_EQ(PeerCheck::RequireSameUser(fd), 0);
    // Ending the exchange is what lets the sender's close return, so the join must come after it.
    conn.close();
    notifier.join();
    EXPECT_TRUE(closed);
}

// connectOwn tells a listener of another user from one of ours, and from
// none at all, before anything is written.
TEST(IPCSender, ConnectOwnReachesOnlyAListenerOfOurOwnUser)
{
    IPCListener ours;
    const int port = ours.prepare(21000);
    ASSERT_GT(port, 0);
    IPCSender to_ours;
    EXPECT_EQ(to_ours.connectOwn(port), 0);
    // Nobody has accepted the connection. It waits in the listener's queue, and the kernel buffers
    // the message.
    EXPECT_EQ(to_ours.send(Request("pause")), 0);
    ours.close();
    IPCSender to_none;
    EXPECT_EQ(to_none.connectOwn(port), -1);

    // The callback returns 1 only if a byte can be read. When the peer closes without writing,
    // read gives 0 and so does the callback.
    dvtest::ForeignListener foreign(21500, [](int fd) {
        const int conn = accept(fd, nullptr, nullptr);
        char byte = 0;
        return conn >= 0 && read(conn, &byte, 1) == 1 ? 1 : 0;
    });
    ASSERT_GT(foreign.port(), 0);
    IPCSender to_foreign;
    // The separate code -2 tells a listener of another user from no listener at all, which gives
    // -1.
    EXPECT_EQ(to_foreign.connectOwn(foreign.port()), -2);
    EXPECT_EQ(foreign.Wait(), 0) << "nothing reached the other user's listener";
}

TEST(IPCSender, AReceiveStopsAtItsBudget)
{
    Endpoint endpoint(Kind::Tcp);
    IPCSender client;
    ASSERT_EQ(endpoint.connect(client), 0);
    IPCSender server;
    ASSERT_EQ(server.assign(endpoint.accept()), 0);
    PObject large;
    // The text alone has 4096 characters, four times the 1024 given to setRecvLimits, so recv must
    // fail though the message itself is well formed.
    large["text"] = std::string(4096, 'x');
    ASSERT_EQ(client.send(large), 0);
    server.setRecvLimits(16, 1024);
    PObject got;
    EXPECT_EQ(server.recv(got), -1);
}

} // namespace
