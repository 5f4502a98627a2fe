/*
 * Drives an agent, its UDT endpoints and their TCP peers over real loopback sockets, with the test
 * holding the far end of each connection. The fixture makes the epoll set and the UDT channel; a
 * test hands the channel's near end to a UdtRelayClient, gives that to the agent, and then adds
 * peers from NewPeer. Results are read from outside where possible: end of stream on a TCP far
 * end, frame bytes at the server's end, readiness in the epoll set. Agents are locals of the test
 * bodies, so they are gone before TearDown releases the epoll set.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libquilpunch/socket.h"
#include "libquilpunch/udt-relay-agent.h"
#include "libquilpunch/udt.h"
#include "tests/libquilpunch/relay-frames.h"
#include "tests/libquilpunch/relay-test-env.h"
#include "tests/support/udt-peer.h"

using namespace LibPunch;
using relaytest::Frame;
using relaytest::Wire;

namespace {

// A local TCP connection on loopback: the near end goes to a TcpPeerClient,
// the test keeps the far end.
struct TcpPair {
    int near = -1;
    int far = -1;
};

// Port 0 lets the kernel choose a free port, which is read back for the connect. The kernel
// completes the connection from the listen backlog, so one thread can connect first and accept
// afterwards. Accept is tried up to 1000 times, 1 ms apart; if none succeeds, near stays -1 and
// the caller has to check it.
TcpPair ConnectTcp()
{
    TcpPair pair;
    const int listener = Socket::create_tcp_listen_socket(0, "127.0.0.1");
    pair.far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to;
    Socket::initial_sockaddr(to, AF_INET, Socket::get_socket_port(listener), "127.0.0.1");
    if (connect(pair.far, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        for (int i = 0; i < 1000 && pair.near < 0; ++i) {
            pair.near = accept(listener, nullptr, nullptr);
            if (pair.near < 0)
                usleep(1000);
        }
    }
    // The accepted connection does not depend on the listener, which has served its purpose.
    close(listener);
    return pair;
}

// Whether the far end sees the end of the stream within a second.
bool SeesEof(int fd)
{
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    // Only an orderly end of stream gives 0. A timeout or a reset gives -1 and waiting data gives
    // 1, so these all count as no end.
    return recv(fd, &b, 1, 0) == 0;
}

// The system sockets the epoll set reports readable within timeout_ms.
std::set<int> ReadableSystemSockets(int eid, int timeout_ms)
{
    std::set<int> readable;
    // The result is not looked at: a wait that finds nothing shows as an empty set.
    Udt::EpollWait(eid, nullptr, nullptr, timeout_ms, &readable, nullptr);
    return readable;
}

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once and the test body does not run, but TearDown still does;
        // eid is then -1, hence the check there.
        if (!relaytest::g_private_network)
            GTEST_SKIP() << "no private network";
        eid = Udt::EpollCreate();
        ASSERT_GE(eid, 0);
        channel = dvtest::ConnectUdtPair();
        ASSERT_GE(channel.near, 0);
        server = std::make_unique<dvtest::UdtPeer>(channel.far);
    }
    void TearDown() override
    {
        for (int fd : far_ends)
            close(fd);
        if (eid >= 0)
            Udt::EpollRelease(eid);
    }

    // A peer of session id on a new local connection.
    std::unique_ptr<TcpPeerClient> NewPeer(int session)
    {
        const TcpPair pair = ConnectTcp();
        EXPECT_GE(pair.near, 0);
        // far_ends[i] belongs to the i-th call of NewPeer, whatever the session id, and TearDown
        // closes it. The near end goes to the peer.
        far_ends.push_back(pair.far);
        return std::make_unique<TcpPeerClient>(pair.near, eid, session, ID_DRIFTVALE);
    }

    int eid = -1;
    dvtest::UdtSocketPair channel;
    std::unique_ptr<dvtest::UdtPeer> server; // the server's end of the channel
    std::vector<int> far_ends;               // the local programs' ends, in order
};

// Reading stops at a high mark and resumes only at zero. With 1, 2 and 3 frames waiting EVENT_IN
// stays set and the fourth clears it; on the way down it is still clear at 3, 2 and 1 and comes
// back at 0.
TEST_F(EndpointTest, FourWaitingFramesStopReadingTheSessionUntilAllAreSent)
{
    UdtRelayAgent agent;
    agent.InsertUdtRelayClient(std::make_unique<UdtRelayClient>(channel.near, eid));
    UdtRelayClient* client = agent.GetUdtRelayClient(channel.near);
    ASSERT_NE(client, nullptr);
    agent.InsertTcpPeerClient(client, NewPeer(11));
    TcpPeerClient* peer = client->GetTcpPeerClientBySessionId(11);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(agent.GetTcpPeerClient(peer->GetSockFd()), peer);
    peer->SetEvent(Udt::EVENT_IN | Udt::EVENT_ERR);
    // These four bytes are never read, so the socket stays readable to the end. An empty epoll
    // result further down therefore means that the interest was withdrawn, not that the data went
    // away.
    ASSERT_EQ(write(far_ends[0], "data", 4), 4); // the local program has something to say
    EXPECT_EQ(ReadableSystemSockets(eid, 1000), std::set<int>{peer->GetSockFd()});

    EXPECT_TRUE(client->IsSessionBufferEmpty(11));
    EXPECT_FALSE(client->IsSessionBufferFull(11));
    for (int i = 1; i <= 4; ++i) {
        client->BufferEnqueue(std::make_unique<BinaryBuffer>("frame", 5, 11));
        // Queue and count are separate: enqueueing does not stand in for this call, which is given
        // the peer because its events may have to change.
        client->IncSessionBuffer(peer);
        EXPECT_EQ((peer->GetEvent() & Udt::EVENT_IN) != 0, i < 4) << i << " waiting";
    }
    EXPECT_TRUE(client->IsSessionBufferFull(11));
    EXPECT_TRUE(ReadableSystemSockets(eid, 100).empty()); // not even asked about any more

    for (int left = 3; left >= 0; --left) {
        client->BufferDequeue();
        client->DescSessionBuffer(peer);
        EXPECT_EQ((peer->GetEvent() & Udt::EVENT_IN) != 0, left == 0) << left << " waiting";
    }
    EXPECT_TRUE(client->BufferQueueEmpty());
    EXPECT_EQ(ReadableSystemSockets(eid, 1000), std::set<int>{peer->GetSockFd()});

    // Sent more often than counted: the count stays at 0.
    client->DescSessionBuffer(peer);
    EXPECT_TRUE(client->IsSessionBufferEmpty(11));
    // One frame must show at once; had the extra decrement gone below 0, this would only bring the
    // count back to 0.
    client->IncSessionBuffer(peer);
    EXPECT_FALSE(client->IsSessionBufferEmpty(11));
    // Both calls have to put up with a null peer.
    client->IncSessionBuffer(nullptr);
    client->DescSessionBuffer(nullptr);
}

TEST_F(EndpointTest, ARemovedPeerQueuesOneTeardownAndIsClosed)
{
    UdtRelayAgent agent;
    agent.InsertUdtRelayClient(std::make_unique<UdtRelayClient>(channel.near, eid));
    UdtRelayClient* client = agent.GetUdtRelayClient(channel.near);
    agent.InsertTcpPeerClient(client, NewPeer(21));
    agent.InsertTcpPeerClient(client, NewPeer(22));
    // Kept as a number, because the removal deletes the peer and the later lookups go by
    // descriptor.
    const int sock = client->GetTcpPeerClientBySessionId(21)->GetSockFd();
    EXPECT_EQ(agent.GetUdtRelayClientByTcpFd(sock), client);

    client->TcpTearDown(99, ID_DRIFTVALE); // no such session: nothing queued
    EXPECT_TRUE(client->BufferQueueEmpty());

    EXPECT_TRUE(agent.RemoveTcpPeerClient(sock));
    EXPECT_TRUE(SeesEof(far_ends[0]));
    ASSERT_FALSE(client->BufferQueueEmpty());
    BinaryBuffer* teardown = client->GetBuffer();
    // A bare 8-byte header for session 21, service 7, command 3 and length 0; its check is 21 ^ 7
    // ^ 3 = 17, combined with the check constant.
    EXPECT_EQ(std::string(teardown->GetData(), teardown->GetLength()), Wire(Frame{21, 7, 3, ""}));
    // The buffer itself is tagged 0; session 21 stands only in the header bytes.
    EXPECT_EQ(teardown->GetSessionId(), 0);
    // The test sets no events on this client, so EVENT_OUT comes from the library: with a frame
    // queued, the endpoint asks to be told when it can write.
    EXPECT_EQ(client->GetEvent(), Udt::EVENT_IN | Udt::EVENT_OUT | Udt::EVENT_ERR);
    client->BufferDequeue();
    EXPECT_TRUE(client->BufferQueueEmpty());

    EXPECT_EQ(client->GetTcpPeerClientBySessionId(21), nullptr);
    EXPECT_EQ(agent.GetTcpPeerClient(sock), nullptr);
    EXPECT_FALSE(agent.RemoveTcpPeerClient(sock)); // gone already
    EXPECT_FALSE(agent.RemoveTcpPeerClient(static_cast<TcpPeerClient*>(nullptr)));
    EXPECT_NE(client->GetTcpPeerClientBySessionId(22), nullptr);
}

TEST_F(EndpointTest, ADestroyedEndpointClosesItsPeersAndSendsOneCloseFrame)
{
    {
        // The inner scope destroys the agent before the far ends are examined, so the single close
        // frame has to hold for the agent's own destruction too.
        UdtRelayAgent agent;
        agent.InsertUdtRelayClient(std::make_unique<UdtRelayClient>(channel.near, eid));
        UdtRelayClient* client = agent.GetUdtRelayClient(channel.near);
        client->SetEvent(Udt::EVENT_IN | Udt::EVENT_ERR);
        for (int session : {1, 2, 3})
            agent.InsertTcpPeerClient(client, NewPeer(session));
        // Unsent frames go with the endpoint.
        client->BufferEnqueue(std::make_unique<BinaryBuffer>("unsent", 6, 1));
        EXPECT_TRUE(agent.RemoveUdtRelayClient(channel.near));
        EXPECT_FALSE(agent.RemoveUdtRelayClient(channel.near));
        EXPECT_EQ(agent.GetUdtRelayClient(channel.near), nullptr);
    }
    for (int fd : far_ends)
        EXPECT_TRUE(SeesEof(fd));
    // The comparison covers all bytes received until the channel is quiet, so it also rules out
    // the unsent frame and a teardown for each of the three sessions.
    EXPECT_EQ(server->RecvUntilQuiet(500), Wire(Frame{0, 0, 4, ""}));
}

TEST_F(EndpointTest, TheAgentDeletesItsEndpointsAndReplacesOneOnTheSameSocket)
{
    std::vector<std::pair<int, int>> connected;
    // Being static, the pointer can be used in the lambda without a capture. It is set again on
    // each run because the vector it points to is a local.
    static std::vector<std::pair<int, int>>* record;
    record = &connected;
    UdtRelayAgent agent;
    agent.SetTcpConnectCbk([](int tcp, int udt) { record->emplace_back(tcp, udt); });
    agent.InsertUdtRelayClient(std::make_unique<UdtRelayClient>(channel.near, eid));
    UdtRelayClient* first = agent.GetUdtRelayClient(channel.near);
    agent.InsertTcpPeerClient(first, NewPeer(5));
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].second, channel.near);

    // The same socket again: the first endpoint is deleted, its peer with it.
    agent.InsertUdtRelayClient(std::make_unique<UdtRelayClient>(channel.near, eid));
    EXPECT_TRUE(SeesEof(far_ends[0]));
    UdtRelayClient* second = agent.GetUdtRelayClient(channel.near);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetTcpPeerClientBySessionId(5), nullptr);
    EXPECT_EQ(agent.GetTcpPeerClient(connected[0].first), nullptr);

    // Neither call may register anything: the connect callback does not run for session 6, so the
    // record keeps its one entry.
    agent.InsertUdtRelayClient(nullptr);
    agent.InsertTcpPeerClient(nullptr, NewPeer(6));
    EXPECT_EQ(connected.size(), 1u);
    EXPECT_FALSE(agent.RemoveUdtRelayClient(static_cast<UdtRelayClient*>(nullptr)));
}

} // namespace
