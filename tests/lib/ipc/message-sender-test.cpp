#include "lib/ipc/message-sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/channel/channel.h"
#include "lib/ipc/ipc-listener.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pstream.h"
#include "tests/lib/ipc/ipc-test-support.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;
using dvtest::Child;
using dvtest::IpcLog;
using dvtest::kNobody;
using Destination = MessageSender::Destination;
using namespace std::chrono_literals;

namespace {

// Long enough for any machine; the tests never wait this long when they pass.
constexpr auto kPatience = 30s;

PObject Numbered(int n)
{
    PObject msg;
    msg["notify"] = "recent_file";
    msg["n"] = PObject::integer_type(n);
    return msg;
}

std::vector<PObject> Numbered(int from, int to)
{
    std::vector<PObject> all;
    for (int n = from; n < to; ++n)
        all.push_back(Numbered(n));
    return all;
}

// The listening program: a Unix socket or a TCP port that accepts only when
// the test says so, through the same-user check of every listener.
class Receiver {
public:
    explicit Receiver(bool unixSocket)
    {
        if (unixSocket) {
            EXPECT_EQ(m_listener.prepare(m_dir / "socket"), 0);
            dest.unix_path = m_dir / "socket";
        } else {
            dest.tcp_port = m_listener.prepare(22000);
            EXPECT_GT(dest.tcp_port, 0);
        }
        m_listener.setTimeout({30, 0});
    }

    // The next connection, or an empty descriptor.
    UniqueFd Accept() { return UniqueFd(m_listener.isReady() ? m_listener.accept() : -1); }

    // The one message of the next connection, read to the sender's end of it.
    PObject ReadOne(UniqueFd fd, bool expectEnd = true)
    {
        Channel channel;
        EXPECT_EQ(channel.Open(fd.release(), true), 0);
        PObject msg;
        PStream stream;
        EXPECT_EQ(stream.Recv(channel, msg), 0);
        if (expectEnd) {
            char extra = 0;
            EXPECT_NE(channel.Read(&extra, 1), 0) << "more than one message on a connection";
        }
        return msg;
    }

    // The next n messages, one per connection, in the order accepted.
    std::vector<PObject> Receive(size_t n)
    {
        std::vector<PObject> got;
        while (got.size() < n) {
            UniqueFd fd = Accept();
            if (!fd) {
                ADD_FAILURE() << "connection " << got.size() << " was not handed out";
                break;
            }
            got.push_back(ReadOne(std::move(fd)));
        }
        return got;
    }

    // Whether a connection is waiting now.
    bool Pending()
    {
        m_listener.setTimeout({0, 200000});
        const bool ready = m_listener.isReady();
        m_listener.setTimeout({30, 0});
        return ready;
    }

    Destination dest;

private:
    dvtest::TempDir m_dir;
    IPCListener m_listener;
};

// Connections that fill the accept queue of the Unix listener at path, so
// that the next connect has to wait: the listener is hung for as long as
// they are held and not accepted.
std::vector<UniqueFd> FillQueue(const std::string& path)
{
    std::vector<UniqueFd> held;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    for (;;) {
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        held.push_back(std::move(fd));
    }
    EXPECT_FALSE(held.empty());
    return held;
}

// Takes the filling connections out of the queue again.
void Unfill(Receiver& receiver, std::vector<UniqueFd>& held)
{
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(receiver.Accept());
    held.clear();
}

class MessageSenderBoth : public ::testing::TestWithParam<bool> {};

// The listener takes nothing until every message is posted: Post returns
// all the same, nothing is lost beyond the listener's own queue, and every
// message arrives in order, each on its own connection and each passing the
// listener's check of its user, once the listener accepts.
TEST_P(MessageSenderBoth, AHungListenerCostsThePosterNothingAndGetsEverythingInOrder)
{
    Receiver receiver(GetParam());
    MessageSender sender;
    constexpr int kCount = 30; // well beyond the listen backlog of 8
    for (int n = 0; n < kCount; ++n)
        sender.Post(receiver.dest, Numbered(n));
    // The posts came back while the listener had accepted nothing; what
    // its queue cannot hold waits in ours.
    EXPECT_FALSE(sender.Flush(100ms));
    EXPECT_EQ(receiver.Receive(kCount), Numbered(0, kCount));
    EXPECT_TRUE(sender.Flush(kPatience));
}

// A listener that reads each message and keeps its connection open does
// not hold up the next one.
TEST_P(MessageSenderBoth, AListenerThatNeverClosesDoesNotHoldUpTheNextMessage)
{
    Receiver receiver(GetParam());
    MessageSender sender;
    std::vector<UniqueFd> open;
    std::vector<PObject> got;
    for (int n = 0; n < 3; ++n) {
        sender.Post(receiver.dest, Numbered(n));
        UniqueFd fd = receiver.Accept();
        ASSERT_TRUE(fd);
        const int raw = fd.get();
        got.push_back(receiver.ReadOne(UniqueFd(dup(raw)), false));
        open.push_back(std::move(fd));
    }
    EXPECT_EQ(got, Numbered(0, 3));
    EXPECT_TRUE(sender.Flush(kPatience));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, MessageSenderBoth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unix" : "Tcp"; });

// Nobody listening is the usual case of a program that is not running:
// every message is dropped at once, with one WARNING for them all.
TEST(MessageSenderTest, WithoutAListenerMessagesAreDroppedWithOneWarning)
{
    dvtest::TempDir dir;
    // A socket file left behind, bound and not listening.
    const std::string stale = dir / "stale";
    UniqueFd bound(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(bound.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int freePort = 0;
    {
        IPCListener gone;
        freePort = gone.prepare(23000);
        ASSERT_GT(freePort, 0);
    }
    struct Case {
        const char* name;
        Destination dest;
    };
    const Case cases[] = {
        {"no socket file", Destination{dir / "missing", 0}},
        {"socket file without a listener", Destination{stale, 0}},
        {"port without a listener", Destination{"", freePort}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcLog log;
        MessageSender sender;
        for (int n = 0; n < 5; ++n)
            sender.Post(c.dest, Numbered(n));
        EXPECT_TRUE(sender.Flush(kPatience));
        EXPECT_EQ(log.count("[WARNING]"), 1u) << log.text();
        EXPECT_EQ(log.count(": no listener ("), 1u) << log.text();
    }
}

// A file manager that is not running is not looked for at every message:
// a socket found without a listener is tried again only after a while.
TEST(MessageSenderTest, AUnixSocketWithoutAListenerIsLeftAloneForAWhile)
{
    dvtest::TempDir dir;
    const Destination dest{dir / "socket", 0};
    IpcLog log;
    MessageSender sender;
    sender.Post(dest, Numbered(0));
    EXPECT_TRUE(sender.Flush(kPatience));
    IPCListener listener;
    ASSERT_EQ(listener.prepare(dest.unix_path), 0);
    // Just after the failure the new listener is not tried.
    sender.Post(dest, Numbered(1));
    EXPECT_TRUE(sender.Flush(kPatience));
    listener.setTimeout({0, 100000});
    EXPECT_FALSE(listener.isReady());
    // Later it is: posted until one arrives.
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    int n = 2;
    while (!listener.isReady() && std::chrono::steady_clock::now() < give_up)
        sender.Post(dest, Numbered(n++));
    UniqueFd fd(listener.accept());
    ASSERT_TRUE(fd);
    Channel channel;
    ASSERT_EQ(channel.Open(fd.release(), true), 0);
    PObject got;
    EXPECT_EQ(PStream().Recv(channel, got), 0);
    EXPECT_GE(got["n"].asInteger(), 2);
    EXPECT_EQ(log.count(": no listener ("), 1u) << log.text();
}

// While the listener is hung, a newer message of a key replaces the queued
// one: the listener gets the latest, after the messages posted before it.
TEST(MessageSenderTest, ARepeatedKeyReplacesTheQueuedMessage)
{
    Receiver receiver(true);
    std::vector<UniqueFd> held = FillQueue(receiver.dest.unix_path);
    MessageSender sender;
    PObject first = Numbered(1);
    PObject latest = Numbered(3);
    sender.Post(receiver.dest, Numbered(0), "/a"); // on its way, waiting for room
    sender.Post(receiver.dest, first, "/b");
    sender.Post(receiver.dest, Numbered(2), "/c");
    sender.Post(receiver.dest, latest, "/b");
    sender.Post(receiver.dest, Numbered(4));
    Unfill(receiver, held);
    EXPECT_EQ(receiver.Receive(4), (std::vector<PObject>{Numbered(0), Numbered(2), latest, Numbered(4)}));
    EXPECT_TRUE(sender.Flush(kPatience));
    EXPECT_FALSE(receiver.Pending());
}

// A full queue drops its oldest messages with one WARNING for the burst;
// the newest all arrive, in order.
TEST(MessageSenderTest, AFullQueueDropsTheOldestWithOneWarning)
{
    IpcLog log;
    Receiver receiver(true);
    std::vector<UniqueFd> held = FillQueue(receiver.dest.unix_path);
    constexpr size_t kCapacity = 4;
    constexpr int kCount = 20;
    MessageSender sender(kCapacity);
    for (int n = 0; n < kCount; ++n)
        sender.Post(receiver.dest, Numbered(n));
    Unfill(receiver, held);

    // The one on its way when the queue filled, then the newest.
    std::vector<PObject> got = receiver.Receive(kCapacity);
    EXPECT_TRUE(sender.Flush(kPatience));
    while (receiver.Pending())
        got.push_back(receiver.ReadOne(receiver.Accept()));
    ASSERT_GE(got.size(), kCapacity);
    ASSERT_LE(got.size(), kCapacity + 1);
    const std::vector<PObject> newest = Numbered(kCount - static_cast<int>(kCapacity), kCount);
    EXPECT_EQ(std::vector<PObject>(got.end() - kCapacity, got.end()), newest);
    if (got.size() > kCapacity) {
        EXPECT_LT(got[0]["n"].asInteger(), got[1]["n"].asInteger());
    }
    EXPECT_EQ(log.count("dropping the oldest"), 1u) << log.text();
    EXPECT_EQ(log.count("messages were dropped"), 1u) << log.text();
}

TEST(MessageSenderTest, DestroyingTheSenderDropsWhatIsQueued)
{
    Receiver receiver(true);
    std::vector<UniqueFd> held = FillQueue(receiver.dest.unix_path);
    {
        MessageSender sender;
        for (int n = 0; n < 3; ++n)
            sender.Post(receiver.dest, Numbered(n));
    }
    Unfill(receiver, held);
    EXPECT_FALSE(receiver.Pending());
}

// A port another account took first is never told anything.
TEST(MessageSenderTest, ATcpListenerOfAnotherUserIsRefused)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd portIn(fds[0]);
    UniqueFd portOut(fds[1]);
    Child child(
        [&](Child& self) {
            IPCListener listener;
            const int port = listener.prepare(24000);
            if (port < 0 || write(portOut.get(), &port, sizeof port) != sizeof port)
                return 1;
            self.awaitRelease();
            return 0;
        },
        kNobody);
    portOut.reset();
    int port = 0;
    ASSERT_EQ(read(portIn.get(), &port, sizeof port), static_cast<ssize_t>(sizeof port));

    IpcLog log;
    MessageSender sender;
    sender.Post(Destination{"", port}, Numbered(0));
    EXPECT_TRUE(sender.Flush(kPatience));
    EXPECT_EQ(log.count("refused the listener at 127.0.0.1:" + std::to_string(port) + " of user 65534"), 1u)
        << log.text();
    EXPECT_EQ(log.count("dropped: refused"), 1u) << log.text();
    child.release();
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
