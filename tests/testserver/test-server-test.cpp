#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/lib/ipc/ipc-test-support.h"
#include "tests/testserver/client-support.h"
#include "testserver/exchange.h"
#include "testserver/test-server.h"

namespace {

using dvtest::Client;
using dvtest::ReplyError;

class TestServerTest : public ::testing::Test {
protected:
    TestServerTest() : m_server(Settings()) {}

    ServerSettings Settings() const
    {
        ServerSettings s;
        s.request_log_path = m_dir / "requests";
        return s;
    }
    void Start()
    {
        std::string error;
        ASSERT_EQ(m_server.Start(error), 0) << error;
    }
    std::vector<std::string> Log() const { return dvtest::Lines(dvtest::ReadFile(m_dir / "requests")); }

    dvtest::TempDir m_dir;
    TestServer m_server;
};

int AnswerPull(Exchange& ex)
{
    PObject reply;
    reply["next_sync_id"] = ex.request()["sync_id"].asUInt64() + 1;
    return ex.Reply(reply);
}

// A request added through the table is answered, is recorded under its
// action, and takes the faults aimed at it; times limits a fault to the
// requests it names.
TEST_F(TestServerTest, AddedHandlerAnswersAndTakesItsFaults)
{
    m_server.handlers().AddAction(SCMD_EVT_PULL, "pull_event", AnswerPull);
    FaultRule refuse;
    refuse.command = "pull_event";
    refuse.fault.keepalives = 2;
    refuse.fault.error = ERR_VIEW;
    refuse.times = 1;
    m_server.faults().Add(refuse);
    Start();

    Client client(m_server.port());
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    PObject request;
    InitRequest(request, "pull_event");
    request["session"] = dvtest::kSessionToken;
    request["sync_id"] = static_cast<PObject::integer_type>(41);
    ASSERT_EQ(client.Request(SCMD_EVT_PULL, request, reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_VIEW);
    EXPECT_FALSE(reply.hasMember("next_sync_id"));

    ASSERT_EQ(client.Request(SCMD_EVT_PULL, request, reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);
    EXPECT_EQ(reply["next_sync_id"].asUInt64(), 42u);
    EXPECT_EQ(reply["alive"].asUInt32(), 30u);

    // The same action under another command is not the same request.
    ASSERT_EQ(client.Request(SCMD_LONG_POLLING, request, reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_SERVER);

    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].rfind("plain command=6 name=pull_event ", 0), 0u) << log[1];
    EXPECT_EQ(log[3].rfind("plain command=32 name=pull_event ", 0), 0u) << log[3];
}

// A request cut off by its fault ends the connection where the fault says:
// what arrived is recorded (its binary with the bytes received) and handed
// to the handler's keeper; a request let through gets its whole file, which
// is gone once the request is answered.
TEST_F(TestServerTest, ARequestCutWhileItArrivesIsKeptAsFarAsItCame)
{
    std::string content(300000, 'x');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    dvtest::WriteFile(m_dir / "content", content);
    std::mutex lock;
    std::vector<PObject> kept;
    std::string received;
    m_server.handlers().AddAction(SCMD_EVT_RECV_4, "upload", [&](Exchange& ex) {
        const PObject::binary_type& data = ex.request()["file"]["data"].asBinary();
        PObject reply;
        reply["whole"] = dvtest::ReadFile(data.path.str()) == content;
        const std::lock_guard<std::mutex> hold(lock);
        received = data.path.str();
        return ex.Reply(reply);
    });
    m_server.handlers().AddCutKeeper(SCMD_EVT_RECV_4, "upload", [&](const PObject& partial) {
        const std::lock_guard<std::mutex> hold(lock);
        kept.push_back(partial);
    });
    FaultRule cut;
    cut.command = "upload";
    cut.fault.cut_request_after = 100000;
    cut.times = 1;
    m_server.faults().Add(cut);
    Start();

    PObject request;
    InitRequest(request, "upload");
    PObject::binary_type data;
    data.path = (m_dir / "content").c_str();
    data.length = content.size();
    request["file"]["data"] = data;
    request["view_id"] = static_cast<PObject::integer_type>(7);
    PObject reply;
    {
        Client client(m_server.port());
        ASSERT_EQ(client.Connect(reply), 0);
        EXPECT_LT(client.Request(SCMD_EVT_RECV_4, request, reply), 0);
    }
    PObject partial;
    {
        const std::lock_guard<std::mutex> hold(lock);
        ASSERT_EQ(kept.size(), 1u);
        partial = kept[0];
    }
    const PObject::binary_type& arrived = partial["file"]["data"].asBinary();
    EXPECT_GT(arrived.length, 99000u);
    EXPECT_LE(arrived.length, 100000u);
    EXPECT_FALSE(partial.hasMember("view_id")) << "it comes after the data";
    EXPECT_NE(::access(arrived.path.c_str(), F_OK), 0) << "deleted once kept";
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("name=upload "), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("length: " + std::to_string(arrived.length)), std::string::npos) << log[1];

    Client client(m_server.port());
    ASSERT_EQ(client.Connect(reply), 0);
    ASSERT_EQ(client.Request(SCMD_EVT_RECV_4, request, reply), 0);
    EXPECT_TRUE(reply["whole"].asBool());
    // Served in order: the next request finds the file gone.
    ASSERT_EQ(client.Connect(reply), 0);
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_FALSE(received.empty());
    EXPECT_NE(::access(received.c_str(), F_OK), 0);
}

// Stop does not wait for clients to leave: open connections, idle or in
// the middle of a slow answer, are ended.
// True when the server ended the connection on fd (its end seen within
// seconds), false when it is still open.
bool EndedByServer(int fd, int seconds)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) {
        return false;
    }
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

DriftvaleApplication::UniqueFd RawConnect(int port)
{
    DriftvaleApplication::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST_F(TestServerTest, ConnectionsPastTheLimitAreClosedAtOnce)
{
    ServerSettings settings = Settings();
    settings.max_connections = 2;
    TestServer server(settings);
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;
    Client first(server.port());
    Client second(server.port());
    PObject reply;
    ASSERT_EQ(first.Connect(reply), 0);
    ASSERT_EQ(second.Connect(reply), 0);
    const DriftvaleApplication::UniqueFd third = RawConnect(server.port());
    EXPECT_TRUE(EndedByServer(third.get(), 5));
    // The two served go on being served.
    EXPECT_EQ(first.Connect(reply), 0);
    EXPECT_EQ(second.Connect(reply), 0);
}

TEST_F(TestServerTest, ARequestTrickledInPastItsDeadlineEndsTheConnection)
{
    ServerSettings settings = Settings();
    settings.request_timeout = 1;
    TestServer server(settings);
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;
    // A header, then a "connect" request one byte every 200 ms: each byte
    // is progress, the request as a whole is late.
    const DriftvaleApplication::UniqueFd fd = RawConnect(server.port());
    const std::string header("\x25\x52\x18\x14\x46\x0e\x00\x00", 8);
    ASSERT_EQ(::send(fd.get(), header.data(), header.size(), MSG_NOSIGNAL), 8);
    const std::string body =
        std::string("\x42\x10\x00\x06", 4) + "action" + std::string("\x10\x00\x07", 3) + "connect" + "\x40";
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    for (const char byte : body) {
        if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL) != 1 || EndedByServer(fd.get(), 0)) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(ended || EndedByServer(fd.get(), 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A request sent whole is answered as ever.
    Client client(server.port());
    PObject reply;
    EXPECT_EQ(client.Connect(reply), 0);
}

TEST_F(TestServerTest, StopEndsOpenConnections)
{
    FaultRule slow;
    slow.command = "connect";
    slow.fault.delay_ms = 600000;
    m_server.faults().Add(slow);
    Start();
    Client idle(m_server.port());
    Client waiting(m_server.port());
    ASSERT_EQ(ProtoWriteHeader(waiting.ch, 0, SCMD_REQUEST_CONNECT), 0);
    ASSERT_EQ(waiting.stream.Send(waiting.ch, dvtest::ConnectRequest(false)), 0);
    // The request is being answered once it is in the log.
    while (Log().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    m_server.Stop();
    uint8_t byte = 0;
    EXPECT_NE(idle.ch.ReadByte(&byte), 0);
    EXPECT_NE(waiting.ch.ReadByte(&byte), 0);
}

// Whether a process of user nobody that reaches the server's port is
// served: true when the connection stays open for a request, false when
// the server ends it before reading or answering one.
bool NobodyIsServed(int port)
{
    dvtest::Child stranger(
        [port](dvtest::Child&) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                return 2;
            }
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // The magic of a header, in case the server waited for one.
            const unsigned char magic[] = {0x25, 0x52, 0x18, 0x14};
            if (send(fd, magic, sizeof magic, 0) < 0) {
                return 0;
            }
            char c;
            return recv(fd, &c, 1, 0) == 0 ? 0 : 1;
        },
        dvtest::kNobody);
    const int status = stranger.wait();
    EXPECT_NE(status, 2) << "the child could not reach the server";
    return status == 1;
}

// A process of another user reaches the loopback port but is not served:
// the connection ends before any request is read or answered.
TEST_F(TestServerTest, PeerOfAnotherUserIsRefused)
{
    Start();
    EXPECT_FALSE(NobodyIsServed(m_server.port())) << "the server kept talking to another user's process";

    // Its own user is served as ever.
    Client client(m_server.port());
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(Log().size(), 1u);
}

// The one other user the settings name is served, as a daemon under test
// run as that user must be; the server's own user still is.
TEST_F(TestServerTest, PeerOfTheUserNamedToServeIsServed)
{
    ServerSettings settings = Settings();
    settings.serve_uid = dvtest::kNobody;
    TestServer server(settings);
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;
    EXPECT_TRUE(NobodyIsServed(server.port()));
    Client client(server.port());
    PObject reply;
    EXPECT_EQ(client.Connect(reply), 0);
}

// A handler that replaces a standard one takes over its request.
TEST_F(TestServerTest, AddingAnActionAgainReplacesIt)
{
    m_server.handlers().AddAction(SCMD_REQUEST_CONNECT, "connect", [](Exchange& ex) {
        PObject reply;
        reply["alive"] = static_cast<PObject::integer_type>(0);
        return ex.Reply(reply);
    });
    Start();
    Client client(m_server.port());
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(reply["alive"].asUInt32(), 0u);
    EXPECT_TRUE(reply["alive"].isInteger());
    EXPECT_FALSE(reply.hasMember("server"));
}

// With tokens configured a "connect" must carry one of them, in either
// form; nothing but the set-up requests is served before it.
TEST_F(TestServerTest, SessionTokensAndRequestsBeforeConnect)
{
    ServerSettings settings = Settings();
    settings.tokens = {"other", dvtest::kSessionToken};
    TestServer server(settings);
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;

    Client client(server.port());
    PObject request;
    InitRequest(request, "share_link");
    PObject reply;
    ASSERT_EQ(client.Request(SCMD_SHARE_LINK, request, reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_AUTH);
    EXPECT_EQ(reply["error"]["code"].asUInt32(), 0x2001u);

    struct Case {
        const char* name;
        bool has_session;
        const char* session;
        int expected;
    };
    const Case cases[] = {
        {"another token", true, "stolen", ERR_AUTH},
        {"no token", false, "", ERR_AUTH},
        {"a known token, session form", true, dvtest::kSessionToken, 0},
    };
    for (const Case& c : cases) {
        PObject connect;
        InitRequest(connect, "connect");
        if (c.has_session)
            connect["session"] = c.session;
        ASSERT_EQ(client.Request(SCMD_REQUEST_CONNECT, connect, reply), 0) << c.name;
        EXPECT_EQ(ReplyError(reply), c.expected) << c.name;
    }
    // Past "connect" other requests reach their handler (none here).
    ASSERT_EQ(client.Request(SCMD_SHARE_LINK, request, reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_SERVER);
}

// "encrypt_channel", TLS, then "connect" in its view form: the log shows
// the "connect" on a TLS line; alive and build faults shape the replies.
TEST_F(TestServerTest, ConnectAfterEncryptChannelAndReplyFaults)
{
    FaultRule shaped;
    shaped.command = "connect";
    shaped.fault.alive = Fault::kLeaveOut;
    shaped.fault.build = 4300;
    shaped.times = 1;
    m_server.faults().Add(shaped);
    FaultRule refused;
    refused.command = "connect";
    refused.fault.alive = 0;
    m_server.faults().Add(refused);
    Start();

    Client client(m_server.port());
    PObject encrypt;
    InitRequest(encrypt, "encrypt_channel");
    PObject reply;
    ASSERT_EQ(client.Request(SCMD_REQUEST_SSL_2, encrypt, reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);
    client.ch.SetAllowUntrust(true);
    ASSERT_EQ(client.ch.ConvertToSSLChannel(false), 0);

    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);
    EXPECT_FALSE(reply.hasMember("alive"));
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4300u);
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_TRUE(reply["alive"].isInteger());
    EXPECT_EQ(reply["alive"].asUInt32(), 0u);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 3501u);

    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("plain command=22 name=encrypt_channel ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("tls command=14 name=connect ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find("\"view_id\": 7"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find("do_ssl"), std::string::npos) << log[1];
}

// Writers append to one view, through the log and through the journal,
// while pollers wait on it and pull: every poller sees every change, each
// writer's in its order, however the threads interleave.
TEST_F(TestServerTest, PollersFollowConcurrentWriters)
{
    ServerSettings settings = Settings();
    settings.changes_path = m_dir / "changes";
    settings.batch = 7;
    TestServer server(settings);
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;

    constexpr int kEach = 60;
    constexpr int kPollers = 3;
    const auto writer = [&](int id) {
        for (int i = 0; i < kEach; ++i) {
            const std::string path = "/w" + std::to_string(id) + "/" + std::to_string(i);
            if (id == 0) {
                dvtest::AppendFile(settings.changes_path,
                                   R"({"view_id": 7, "change": {"path": ")" + path + "\"}}\n");
            } else {
                PObject record;
                record["path"] = path;
                server.changes().Append(7, record);
            }
        }
    };
    std::vector<std::vector<std::string>> seen(kPollers);
    const auto poller = [&](int id) {
        Client client(server.port(), 30);
        PObject reply;
        if (client.Connect(reply) != 0) {
            return;
        }
        uint64_t sync_id = 0;
        for (int round = 0; round < 1000 && seen[id].size() < 2u * kEach; ++round) {
            PObject poll;
            InitRequest(poll, "long_poll");
            poll["timeout"] = static_cast<PObject::integer_type>(30);
            PObject element;
            element["view_id"] = static_cast<PObject::integer_type>(7);
            element["sync_id"] = static_cast<PObject::integer_type>(sync_id);
            poll["subscribe"].asArray() = {element};
            if (client.Request(SCMD_LONG_POLLING, poll, reply) != 0) {
                return;
            }
            for (;;) {
                PObject pull;
                InitRequest(pull, "pull_event");
                pull["view_id"] = static_cast<PObject::integer_type>(7);
                pull["sync_id"] = static_cast<PObject::integer_type>(sync_id);
                pull["path"] = "/";
                if (client.Request(SCMD_EVT_PULL, pull, reply) != 0) {
                    return;
                }
                // The view's log starts with its root folder.
                for (const PObject& record : reply["event_list"].asArray()) {
                    if (record["path"].asString() != "/") {
                        seen[id].push_back(record["path"].asString().str());
                    }
                }
                if (reply["next_sync_id"].asUInt64() == sync_id) {
                    break;
                }
                sync_id = reply["next_sync_id"].asUInt64();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kPollers; ++i) {
        threads.emplace_back(poller, i);
    }
    threads.emplace_back(writer, 0);
    threads.emplace_back(writer, 1);
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::vector<std::string>& paths : seen) {
        ASSERT_EQ(paths.size(), 2u * kEach);
        int next[2] = {0, 0};
        for (const std::string& path : paths) {
            const int id = path[2] - '0';
            EXPECT_EQ(path, "/w" + std::to_string(id) + "/" + std::to_string(next[id]++));
        }
    }
}

// The sync ids of the path's latest change in view 7: {sync id, max id},
// {0, 0} when the pull has none.
std::pair<uint64_t, uint64_t> LatestIds(Client& client, const std::string& path)
{
    PObject pull;
    InitRequest(pull, "pull_event");
    pull["view_id"] = static_cast<PObject::integer_type>(7);
    pull["sync_id"] = static_cast<PObject::integer_type>(0);
    pull["path"] = "/";
    PObject reply;
    EXPECT_EQ(client.Request(SCMD_EVT_PULL, pull, reply), 0);
    for (const PObject& record : reply["event_list"].asArray()) {
        if (record["path"].asString().str() == path && !record["is_removed"].asBool()) {
            return {record["sync_id"].asUInt64(), record["max_id"].asUInt64()};
        }
    }
    return {0, 0};
}

// Another client keeps changing a folder while this one uploads it and
// renames it away on the version it last saw: whatever the server takes
// stands on the version right before it, never over a change that came
// between the check of the base and the new entry.
TEST_F(TestServerTest, NoChangeOfAnotherClientSlipsBetweenABaseCheckAndTheChangeItAllows)
{
    Start();
    Client client(m_server.port(), 30);
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    std::atomic<bool> done{false};
    std::vector<uint64_t> theirs;
    std::thread other([&] {
        std::mt19937 random(7);
        while (!done) {
            PObject record;
            record["path"] = "/d";
            record["is_dir"] = static_cast<PObject::integer_type>(1);
            theirs.push_back(m_server.changes().Append(7, record));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        }
    });
    // {base, the sync id of what it allowed} of each change taken.
    std::vector<std::pair<uint64_t, uint64_t>> ours;
    for (int i = 0; i < 1000; ++i) {
        const auto [sync_id, max_id] = LatestIds(client, "/d");
        if (sync_id == 0) {
            continue;
        }
        PObject request;
        const bool rename = i % 2 == 1;
        InitRequest(request, rename ? "rename" : "upload");
        request["session"] = dvtest::kSessionToken;
        request["view_id"] = static_cast<PObject::integer_type>(7);
        request["sync_id"] = static_cast<PObject::integer_type>(sync_id);
        request["max_id"] = static_cast<PObject::integer_type>(max_id);
        if (rename) {
            request["src_path"] = "/d";
            request["dst_path"] = "/moved-" + std::to_string(i);
        } else {
            request["path"] = "/d";
            request["is_dir"] = static_cast<PObject::integer_type>(1);
        }
        if (client.Request(rename ? SCMD_EVT_RENAME : SCMD_EVT_RECV_4, request, reply) != 0) {
            ADD_FAILURE() << "request " << i << " failed";
            break;
        }
        if (!reply.hasMember("error")) {
            ours.emplace_back(sync_id, reply["sync_id"].asUInt64());
        }
    }
    done = true;
    other.join();
    ASSERT_FALSE(ours.empty()) << "no change taken to race anything";
    for (const auto& [base, taken] : ours) {
        for (const uint64_t id : theirs) {
            EXPECT_FALSE(id > base && id < taken)
                << "change " << taken << " on base " << base << " went over " << id;
        }
    }
}
} // namespace
