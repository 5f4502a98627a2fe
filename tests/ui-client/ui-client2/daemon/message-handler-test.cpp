/*
 * Checks the notice server by sending it messages over real loopback connections and comparing the
 * signals it emits with what each message should cause. Send opens a connection for one message,
 * the handler emits a signal on its own thread, and a directly connected lambda appends that to a
 * list guarded by a mutex. Settle then sends a marker and returns what was heard before it, which
 * is how a test can also show that a message caused nothing. Messages that are dropped are checked
 * through the captured log as well, so those tests create the LogCapture before the server, and it
 * outlives the server's thread.
 */
#include <csignal>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"
#include "tests/support/loopback-peer.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using dvtest::LogCapture;
using dvtest::LoopbackPeer;
using dvtest::ReadFile;
using dvtest::TempDir;
using dvtest::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr int kBasePort = 27000;

// Spreads test processes over 500 blocks of eight ports, so that parallel runs seldom meet.
// Process id 1234 gives 27000 + 234 * 8 = 28872, and the highest base is 30992. Ids that differ by
// a multiple of 500 share a block, so a test must ask the server for the port it got and not
// assume this one.
int BasePort()
{
    return kBasePort + (getpid() % 500) * 8;
}

// What the notice server passed on, by signal, in order of arrival.
struct Heard {
    // The kind decides which of the other two fields counts: number for "port" and "reload",
    // message for "notice" and "download". The unused one keeps its default.
    std::string kind; // "port", "notice", "download", "reload"
    PObject message;
    uint64_t number = 0;
};

// A started notice server whose signals are recorded as they are emitted
// (on its accept thread).
class Server {
public:
    explicit Server(int port = BasePort()) : handler(port)
    {
        // All four connections are made before start(), so no signal can be emitted unheard. Being
        // direct, they run the lambda inside the emit on the emitting thread and need no Qt event
        // loop, which these tests do not run.
        QObject::connect(
            &handler, &MessageHandler::sigSetDaemonPort_StartToDaemonManager, &handler,
            [this](int p) {
                Add({"port", PObject(), static_cast<uint64_t>(p)});
            },
            Qt::DirectConnection);
        QObject::connect(
            &handler, &MessageHandler::sigHandleDaemonNotify_StartToDaemonManager, &handler,
            [this](PObject m) {
                Add({"notice", m, 0});
            },
            Qt::DirectConnection);
        QObject::connect(
            &handler, &MessageHandler::sigCommandDownloadManager_StartToDownloadManager, &handler,
            [this](PObject m) {
                Add({"download", m, 0});
            },
            Qt::DirectConnection);
        QObject::connect(
            &handler, &MessageHandler::sigReloadSession_StartToDaemonManager, &handler,
            [this](quint64 id) {
                Add({"reload", PObject(), id});
            },
            Qt::DirectConnection);
        EXPECT_EQ(handler.start(), 0);
    }

    // Asked anew for each connection, because start() may settle on a later port than the one
    // given to the constructor.
    int port() { return handler.getControlPort(); }

    // Sends one message on a connection of its own; with a reply wanted,
    // the reply (null when none came).
    PObject Send(const PObject& message, bool want_reply = false)
    {
        IPCSender sender;
        PObject reply;
        EXPECT_EQ(sender.connect(port()), 0);
        EXPECT_EQ(sender.send(message), 0);
        // A failed receive gives a fresh null object, whatever recv may have left in reply, so
        // isNull() reliably means that no answer came.
        if (want_reply && sender.recv(reply) != 0)
            return PObject();
        return reply;
    }

    // Sends a marker notice and waits until it is heard: everything sent
    // before it has been handled then. What was heard before the marker.
    std::vector<Heard> Settle(int limit_ms = 10000)
    {
        PObject marker;
        marker["notify"] = "marker";
        // The number grows with each call, so a marker that arrives late from a Settle that timed
        // out does not end the next one.
        marker["seq"] = ++m_seq;
        Send(marker);
        std::unique_lock<std::mutex> hold(m_mutex);
        // The marker has to be the last thing heard, so nothing else may be sending while this
        // waits. The wait ends as soon as Add brings it in, and the limit only matters on failure.
        const bool heard = m_cv.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] {
            return !m_heard.empty() && m_heard.back().kind == "notice" &&
                   m_heard.back().message["seq"].asUInt64() == m_seq;
        });
        EXPECT_TRUE(heard) << "the marker notice did not arrive";
        // The marker is cut off when it came. After a timeout the whole list is returned, so the
        // caller's own checks still show what did arrive.
        std::vector<Heard> before(m_heard.begin(), heard ? m_heard.end() - 1 : m_heard.end());
        // Each Settle starts a new record: a later call returns only what was heard after this
        // one.
        m_heard.clear();
        return before;
    }

    // Waits for the first thing heard.
    bool WaitForAny(int limit_ms)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_cv.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return !m_heard.empty(); });
    }

    MessageHandler handler;

private:
    // Called on the handler's thread while the test's thread may be waiting in Settle, hence the
    // lock and the wake-up.
    void Add(Heard heard)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.push_back(std::move(heard));
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Heard> m_heard;
    uint64_t m_seq = 0;
};

PObject Message(std::initializer_list<std::pair<const char*, PObject>> members)
{
    // Assigning an empty map first makes the result a map even without members, instead of null.
    PObject message;
    message = PObject::map_type();
    for (const auto& [key, value] : members)
        message[key] = value;
    return message;
}

// Serves for any unsigned number in a message, session ids included. The parameter type turns a
// literal such as 7 into a uint64_t before a PObject is made from it.
PObject Port(uint64_t n)
{
    return PObject(n);
}

PObject Array(std::initializer_list<PObject> items)
{
    // Going through the array type keeps a single item an array of one element.
    PObject array;
    array = PObject::array_type(items);
    return array;
}

class MessageHandlerTest : public ::testing::Test {
protected:
    // Writing to a connection the server has already closed raises SIGPIPE, which by default ends
    // the whole test process. Ignored, it becomes an ordinary write error.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(MessageHandlerTest, EachKindOfMessageReachesItsReceiverAndOnlyTheFilterActionsAreAnswered)
{
    Server server;
    struct Case {
        const char* what;
        PObject message;
        const char* heard; // nullptr: nothing
    } cases[] = {
        // The port announcement comes first, whatever else the message says.
        {"port with an action", Message({{"daemon_port", Port(1025)}, {"action", "list_version"}}), "port"},
        {"notice", Message({{"notify", "recent_file"}, {"session_id", Port(3)}}), "notice"},
        {"list_version", Message({{"action", "list_version"}, {"path", "/a"}}), "download"},
        {"share_link", Message({{"action", "share_link"}, {"path", "/b"}}), "download"},
        {"daemon_reload_session", Message({{"action", "daemon_reload_session"}, {"session_id", Port(7)}}),
         "reload"},
        {"daemon_reload_session without id", Message({{"action", "daemon_reload_session"}}), nullptr},
        {"context_menu_send_to", Message({{"action", "context_menu_send_to"}}), nullptr},
        {"unknown action", Message({{"action", "unknown"}}), nullptr},
        {"action of another case", Message({{"action", "List_Version"}, {"path", "/c"}}), nullptr},
        {"copy without path", Message({{"action", "contextmenu_do_file_copy"}}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply is asked for in each case, though none is expected: the receive has to fail for
        // Send to return null. The filter actions, which are answered, have their own test below.
        EXPECT_TRUE(server.Send(c.message, true).isNull()) << "no reply";
        const std::vector<Heard> heard = server.Settle();
        // Settle has already shown that the server handled a later message, so an empty list means
        // that this one was dropped, not that it is still on its way.
        if (c.heard == nullptr) {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, c.heard);
        if (heard[0].kind == "port") {
            EXPECT_EQ(heard[0].number, 1025u);
        } else if (heard[0].kind == "reload") {
            EXPECT_EQ(heard[0].number, 7u);
        } else {
            // Notices and downloads are compared as text with what was sent, so a member lost or
            // changed on the way would show.
            EXPECT_EQ(heard[0].message.toString(), c.message.toString());
        }
    }
}

TEST_F(MessageHandlerTest, ADaemonPortIsTakenOnceWhileAwaitedAndOnlyWhenItIsAPort)
{
    LogCapture log("msg_mgr_debug=7\n");
    Server server;
    struct Case {
        const char* what;
        PObject port;
    } bad[] = {
        {"text", PObject("1025")},
        {"zero", Port(0)},
        {"minus one as sent", PObject(static_cast<int32_t>(-1))},
        {"above 65535", Port(70000)},
        {"map", Message({{"port", Port(1025)}})},
    };
    // None of these may use up the one announcement the server is waiting for. That is proved
    // further down, where 2000 is still accepted after all five.
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        server.Send(Message({{"daemon_port", c.port}}));
        EXPECT_TRUE(server.Settle().empty());
    }
    EXPECT_GE(dvtest::CountOf(log.Text(), "is no port: dropped"), 5u) << log.Text();

    // Both are valid ports, but the first ends the waiting, so only 2000 is passed on and 2001 is
    // logged and dropped.
    server.Send(Message({{"daemon_port", Port(2000)}}));
    server.Send(Message({{"daemon_port", Port(2001)}}));
    std::vector<Heard> heard = server.Settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].number, 2000u);
    EXPECT_TRUE(log.Has("Daemon port 2001 announced when none is awaited: dropped")) << log.Text();

    // Makes the server await an announcement again. Without this call 2002 would be dropped as
    // 2001 was.
    server.handler.expectDaemonPort();
    server.Send(Message({{"daemon_port", Port(2002)}}));
    heard = server.Settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].number, 2002u);
}

TEST_F(MessageHandlerTest, BadInputIsLoggedAndDroppedAndTheNextConnectionServed)
{
    LogCapture log("msg_mgr_debug=7\n");
    Server server;
    // Computed from the index rather than drawn at random, so each run sends the same 4096 bytes
    // and a failure can be repeated.
    std::string random(4096, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    // A map whose first key announces 64 bytes and brings 2.
    const std::string truncated("\x42\x10\x00\x40"
                                "ab",
                                6);
    // A map of one member whose string claims far more than is allowed.
    std::string flood("\x42\x10\x00\x01k\x41", 6);
    // Three bytes and 65535 of filler make 65538 a chunk, so the 1100 chunks come to 72,091,800
    // bytes.
    const std::string chunk = std::string("\x10\xff\xff", 3) + std::string(0xffff, 'x');
    for (int i = 0; i < 1100; ++i) // about 64 MiB
        flood += chunk;
    for (const auto& [what, bytes] : {std::pair<const char*, std::string>{"random bytes", random},
                                      {"truncated", truncated},
                                      {"64 MiB", flood},
                                      {"nothing", ""}}) {
        SCOPED_TRACE(what);
        LoopbackPeer peer(server.port());
        ASSERT_TRUE(peer.connected());
        peer.Write(bytes);
        EXPECT_TRUE(peer.EndAndWaitForClose());
        // Does two jobs: nothing was passed on, and the marker's own connection was served after
        // the bad one.
        EXPECT_TRUE(server.Settle().empty());
    }
    for (const PObject& not_a_map : {PObject("text"), Array({PObject("a")}), Port(5)}) {
        server.Send(not_a_map);
        EXPECT_TRUE(server.Settle().empty());
    }
    // One failed receive for each of the four inputs above, the connection that sends nothing
    // included.
    EXPECT_GE(dvtest::CountOf(log.Text(), "Failed to recieve message from channel"), 4u) << log.Text();
    // These three arrive as well-formed messages and are refused only for their type, so they are
    // counted under another log line than the broken input.
    EXPECT_EQ(dvtest::CountOf(log.Text(), "Message is not a map: dropped"), 3u) << log.Text();
}

TEST_F(MessageHandlerTest, NoSecretOfAMessageReachesTheDebugLog)
{
    LogCapture log("msg_mgr_debug=7\n");
    Server server;
    server.Send(Message({{"notify", "error"}, {"session", "token-123"}, {"proxy_password", "secret-456"}}));
    const std::vector<Heard> heard = server.Settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message["session"].asString(), "token-123") << "passed on whole";
    // Shows that the message was logged at all. Without it the two checks that follow would also
    // pass on an empty log.
    EXPECT_TRUE(log.Has("message: ")) << log.Text();
    EXPECT_FALSE(log.Has("token-123")) << log.Text();
    EXPECT_FALSE(log.Has("secret-456")) << log.Text();
}

TEST_F(MessageHandlerTest, SilentPeersHoldUpNoNoticeAndOneSendersNoticesKeepTheirOrder)
{
    Server server;
    // Five silent peers among one sender's twenty notices: each notice is
    // heard, in the order sent, while the silent ones are still waited for.
    std::vector<std::unique_ptr<LoopbackPeer>> silent;
    for (uint64_t seq = 1; seq <= 20; ++seq) {
        // True for 1, 5, 9, 13 and 17, so a silent peer connects just before each of those notices
        // and stays open.
        if (seq % 4 == 1) {
            silent.push_back(std::make_unique<LoopbackPeer>(server.port()));
            ASSERT_TRUE(silent.back()->connected());
        }
        server.Send(Message({{"notify", "recent_file"}, {"seq", PObject(seq)}}));
    }
    const std::vector<Heard> heard = server.Settle();
    // Checked after all notices were heard: the server must have got past the silent peers without
    // cutting them off.
    for (const auto& peer : silent)
        EXPECT_FALSE(peer->Dropped());
    ASSERT_EQ(heard.size(), 20u);
    for (uint64_t seq = 1; seq <= 20; ++seq)
        EXPECT_EQ(heard[seq - 1].message["seq"].asUInt64(), seq);
    // Each is let go once it ends its side.
    for (const auto& peer : silent)
        EXPECT_TRUE(peer->EndAndWaitForClose());
}

TEST_F(MessageHandlerTest, ASenderThatClosesWhileASilentOneIsServedIsStillHeard)
{
    // A TCP peer's user can be learnt only while it holds its socket: the
    // check must come when the connection does, not after the silent
    // client's deadline, by when this sender has long gone.
    Server server;
    // Connects first, so that the server already has a client to wait for when the sender arrives.
    LoopbackPeer silent(server.port());
    ASSERT_TRUE(silent.connected());
    // The sender waits at most 2 s for the listener to end the exchange,
    // less than the silent client's deadline.
    server.Send(Message({{"notify", "quick"}}));
    const std::vector<Heard> heard = server.Settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message["notify"].asString(), "quick");
}

TEST_F(MessageHandlerTest, OnlyTheFirstMessageOfAConnectionIsHandled)
{
    Server server;
    IPCSender sender;
    ASSERT_EQ(sender.connect(server.port()), 0);
    EXPECT_EQ(sender.send(Message({{"notify", "first"}})), 0);
    // The result is not checked, since the server may have ended the connection after the first
    // message.
    sender.send(Message({{"notify", "second"}}));
    sender.close();
    const std::vector<Heard> heard = server.Settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].message["notify"].asString(), "first");
}

TEST_F(MessageHandlerTest, TakenPortsAreSkippedAndAStartWhileRunningChangesNothing)
{
    LogCapture log("msg_mgr_debug=7\nipc=7\n");
    // Two ports held here, so both are known to be taken. Another process
    // of a busy machine may take the third between the checks: that round
    // is tried again further up.
    int base = BasePort() + 4;
    std::unique_ptr<Server> running;
    for (int round = 0; round < 5 && base < BasePort() + 400; ++round, base += 3) {
        IPCListener first, second;
        // Looks for two neighbouring ports that can both be held, moving up by three until it
        // finds them. With a BasePort() of 28872 it first tries 28876 and 28877, and the server
        // should then land on 28878.
        while (base < BasePort() + 400 &&
               !(first.prepare(base) == base && second.prepare(base + 1) == base + 1))
            base += 3;
        running = std::make_unique<Server>(base);
        // Leaving by break skips the loop's step of three, so base still names the round that
        // worked when the checks below use it.
        if (running->port() == base + 2)
            break;
    }
    ASSERT_TRUE(running);
    Server& server = *running;
    EXPECT_EQ(server.port(), base + 2);
    EXPECT_TRUE(log.Has("Bind port " + std::to_string(base) + " failed, try next one")) << log.Text();
    EXPECT_TRUE(log.Has("Bind port " + std::to_string(base + 1) + " failed, try next one"));
    // A second start reports success, but the log line and the unchanged port show that no other
    // listener was made.
    EXPECT_EQ(server.handler.start(), 0);
    EXPECT_TRUE(log.Has("Listen thread already running"));
    EXPECT_EQ(server.port(), base + 2);
    EXPECT_TRUE(server.Settle().empty());
}

TEST_F(MessageHandlerTest, AStartWithNoPortLeftGivesUpAfterAFewPacedTries)
{
    LogCapture log("msg_mgr_debug=7\n");
    // 65536 is one above the highest TCP port, so no search from here can succeed and start() has
    // to give up.
    MessageHandler beyond(65536);
    const auto asked = Clock::now();
    EXPECT_EQ(beyond.start(), -1);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(dvtest::CountOf(log.Text(), "find available port failed, try again"), 4u) << log.Text();
    EXPECT_TRUE(log.Has("No port to listen on from 65536: notice server not started"));
    // A stop after a failed start must return, although no server is running.
    beyond.stop();
}

TEST_F(MessageHandlerTest, AStopEndsTheServerSoonAndAStoppedServerStartsAgain)
{
    MessageHandler never_started(BasePort());
    never_started.stop();

    Server server;
    LoopbackPeer silent(server.port());
    const auto asked = Clock::now();
    server.handler.stop();
    // The silent peer may keep the server waiting for up to its message deadline, and one second
    // is added for the rest of the shutdown.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(MessageHandler::kMessageDeadline + 1));
    EXPECT_EQ(server.handler.start(), 0);
    // The signal connections belong to the handler and not to one run, so the marker is heard
    // after the restart without connecting again.
    EXPECT_TRUE(server.Settle().empty());
}

TEST_F(MessageHandlerTest, FilterFoldersAddsEachFolderOnceAndOneResumeTakesItOut)
{
    TempDir root;
    SetInstallRoot(root.path());
    const std::string conf = root / "data/session/7/conf";
    ASSERT_EQ(system(("mkdir -p '" + conf + "'").c_str()), 0);
    const std::string list = conf + "/blacklist.filter";
    WriteFile(list, "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_dir_prefix = \"/keep\"\n");
    Server server;
    // The second folder has a space in its name, so it has to survive being written to the filter
    // and found there again.
    const PObject folders = Array({PObject("/a"), PObject("/b c")});
    const PObject filter =
        Message({{"action", "filter_folders"}, {"session_id", Port(7)}, {"folders", folders}});

    // The same request is sent twice: both are acknowledged, yet each folder must stand in the
    // file once.
    for (int round = 0; round < 2; ++round) {
        const PObject reply = server.Send(filter, true);
        EXPECT_EQ(reply.toString(), Message({{"action", "ack"}}).toString());
    }
    const std::string filtered = ReadFile(list);
    EXPECT_EQ(dvtest::CountOf(filtered, "\"/a\""), 1u) << filtered;
    EXPECT_EQ(dvtest::CountOf(filtered, "\"/b c\""), 1u) << filtered;
    std::vector<Heard> heard = server.Settle();
    // Both requests cause a reload, also the second one, which adds no folder.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, "reload");
    EXPECT_EQ(heard[0].number, 7u);

    const PObject resume =
        Message({{"action", "resume_folders"}, {"session_id", Port(7)}, {"folders", folders}});
    EXPECT_EQ(server.Send(resume, true).toString(), Message({{"action", "ack"}}).toString());
    const std::string resumed = ReadFile(list);
    EXPECT_EQ(resumed.find("\"/a\""), std::string::npos) << resumed;
    EXPECT_EQ(resumed.find("\"/b c\""), std::string::npos) << resumed;
    // The entry that was there before the requests must outlast the resume.
    EXPECT_NE(resumed.find("\"/keep\""), std::string::npos) << resumed;

    // Failures are answered with an error and change nothing.
    struct Case {
        const char* what;
        PObject message;
    } failures[] = {
        {"no filter file",
         Message({{"action", "filter_folders"}, {"session_id", Port(8)}, {"folders", folders}})},
        {"no session", Message({{"action", "filter_folders"}, {"folders", folders}})},
        {"a folder that is no path",
         Message({{"action", "filter_folders"}, {"session_id", Port(7)}, {"folders", Array({Port(3)})}})},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        const PObject reply = server.Send(c.message, true);
        EXPECT_EQ(reply["action"].asString(), "ack");
        EXPECT_TRUE(reply.hasMember("error"));
    }
    // Compared with the text read after the resume, so a refused request may not alter even one
    // byte of the file.
    EXPECT_EQ(ReadFile(list), resumed);
    WriteFile(list, "not a filter\n");
    EXPECT_TRUE(server.Send(filter, true).hasMember("error"));
    EXPECT_EQ(ReadFile(list), "not a filter\n");
    heard = server.Settle();
    // This Settle covers everything since the one after the two filter requests: one resume and
    // four refused requests.
    ASSERT_EQ(heard.size(), 1u) << "only the resume reloads";
    SetInstallRoot("");
}

} // namespace
