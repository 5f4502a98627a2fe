// "get_status" through the command thread of the app in process: the
// session lines from the registry and the event store, the connection lines
// from the table, and the line of a worker that uploads a large file to a
// test server which does not read it yet.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/protocol-client.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/worker/worker.h"
#include "client/event/event.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/support/scripted-handlers.h"
#include "tests/support/temp-dir.h"
#include "testserver/exchange.h"
#include "testserver/server-channel.h"
#include "testserver/test-server.h"

namespace {

using namespace std::chrono_literals;
using dvtest::Request;

constexpr char kToken[] = "tok-5ecret-5e55i0n";
constexpr uint64_t kBigSize = uint64_t{64} << 20;
// A command that no standard handler answers, so that the test's own reader
// takes its body off the channel.
constexpr uint8_t kSlowUpload = 0xF0;

PObject LinkConnection(uint64_t id, int port)
{
    return dvtest::ConnectionRequest("link_connection", id, port, kToken);
}

Registry::Entry Session(uint64_t sess_id, uint64_t conn_id, bool pause, const std::string& folder = "/tmp")
{
    Registry::Entry entry;
    entry.sess_id = sess_id;
    entry.conn_id = conn_id;
    entry.pause = pause;
    entry.recursive = true;
    entry.local_path = folder;
    return entry;
}

void PushModified(uint64_t sess_id, const std::string& path)
{
    Event event;
    event.m_type = Event::EV_MODIFY;
    event.m_sess_id = sess_id;
    event.m_path = path;
    EventManager::getInstance().PushLocalEvent(event);
}

// Opened once by the test; a waiter gives up after a minute so that a
// failed test never holds the server's thread.
class Gate {
public:
    // Opens the gate when it goes, for a test that ends early.
    class Opener {
    public:
        explicit Opener(Gate& g) : gate(g) {}
        ~Opener() { gate.Open(); }
        Opener(const Opener&) = delete;
        Opener& operator=(const Opener&) = delete;

    private:
        Gate& gate;
    };

    void Open()
    {
        const std::lock_guard<std::mutex> hold(lock);
        open = true;
        cond.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        return cond.wait_for(hold, 60s, [this] { return open; });
    }

private:
    std::mutex lock;
    std::condition_variable cond;
    bool open = false;
};

// Sends the file as the body of one request, as an upload does, and tells
// the status report so.
int SendBody(EventHandler& handler, const std::string& file)
{
    handler.SetWorkingType(W_TYPE_UPLOAD);
    PObject request;
    InitRequest(request, "slow_upload");
    PObject::binary_type body;
    body.path = file;
    body.length = kBigSize;
    request["file"]["data"] = body;
    ProtocolClient client = handler.GetContext().GetProtocolClient();
    client.SetAbortFlag(handler.GetAbortFlag());
    PObject reply;
    return client.Request(kSlowUpload, request, reply, 120) == 0 ? 0 : ERR_IO;
}

class StatusCommandTest : public dvtest::DriftvaleAppTest {
protected:
    // A member, so that it outlives the workers whatever way a test ends.
    dvtest::ScriptedHandlers handlers;

    PObject Status() { return Command(Request("get_status")); }

    // The status once the worker list is an array whose first line shows
    // bytes sent; null after two minutes.
    PObject StatusWithProgress()
    {
        for (int i = 0; i < 1200; ++i) {
            PObject status = Status();
            const PObject& workers = status["worker_list"];
            if (workers.isArray() && workers[size_t{0}]["progress"].asUInt64() > 0)
                return status;
            std::this_thread::sleep_for(100ms);
        }
        return PObject();
    }
    bool WorkerListEmpties()
    {
        for (int i = 0; i < 1200; ++i) {
            if (Status()["worker_list"].isNull())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_F(StatusCommandTest, BeforeLinkEveryListIsNull)
{
    const PObject reply = Status();
    ASSERT_TRUE(reply.isMap());
    EXPECT_EQ(reply.asMap().size(), 4u);
    EXPECT_EQ(reply["ack"].asString(), "ok");
    for (const char* list : {"session_list", "connection_list", "worker_list"}) {
        EXPECT_TRUE(reply.hasMember(list)) << list;
        EXPECT_TRUE(reply[list].isNull()) << list;
    }
    ASSERT_TRUE(dvtest::IsBareAck(Command(Request("link"))));
    EXPECT_TRUE(Status()["worker_list"].isNull()) << "idle workers are not listed";
}

TEST_F(StatusCommandTest, SessionsShowPauseOrWhetherEventsWait)
{
    struct Case {
        uint64_t sess_id;
        bool pause;
        int pending;
        const char* status;
    };
    // In the registry's order; session 4 never had an event pool, and no
    // pull found it up to date: it is not "uptodate" yet either.
    const Case cases[] = {
        {2, true, 12, "pause"}, {3, false, 2, "syncing"}, {4, false, 0, "syncing"}, {5, true, 0, "pause"}};
    for (const Case& c : cases) {
        Registry::getInstance().Set(Session(c.sess_id, 9, c.pause));
        for (int i = 0; i < c.pending; ++i)
            PushModified(c.sess_id, "/f" + std::to_string(i));
    }
    const PObject sessions = Status()["session_list"];
    ASSERT_TRUE(sessions.isArray());
    ASSERT_EQ(sessions.asArray().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].sess_id);
        const PObject& line = sessions[i];
        EXPECT_EQ(line.asMap().size(), 4u);
        EXPECT_EQ(line["connection_id"].asUInt64(), 9u);
        EXPECT_EQ(line["session_id"].asUInt64(), cases[i].sess_id);
        EXPECT_EQ(line["unfinished_files"].asUInt64(), static_cast<uint64_t>(cases[i].pending));
        EXPECT_EQ(line["status"].asString(), cases[i].status);
    }
}

TEST_F(StatusCommandTest, AConnectionCountsAsConnectedOnceItsChannelPassedConnect)
{
    TestServer server{ServerSettings()};
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;
    ASSERT_TRUE(dvtest::IsBareAck(Command(LinkConnection(8, server.port()))));
    ASSERT_TRUE(dvtest::IsBareAck(Command(LinkConnection(3, server.port()))));

    PObject connections = Status()["connection_list"];
    ASSERT_EQ(connections.asArray().size(), 2u);
    EXPECT_EQ(connections[size_t{0}]["status"].asString(), "disconnected");
    EXPECT_EQ(connections[size_t{1}]["status"].asString(), "disconnected");

    // A request of the test's own: the server refuses it, but the channel
    // that carried it passed "connect" first.
    Connection connection;
    ASSERT_EQ(ConnectionManager::getInstance().get(8, connection), 0);
    PStream stream;
    ProtocolClient client(&stream, connection);
    PObject request;
    InitRequest(request, "share_link");
    PObject reply;
    ASSERT_EQ(client.Request(SCMD_SHARE_LINK, request, reply, 5), 0);

    connections = Status()["connection_list"];
    ASSERT_EQ(connections.asArray().size(), 2u);
    EXPECT_EQ(connections[size_t{0}]["connection_id"].asUInt64(), 3u);
    EXPECT_EQ(connections[size_t{0}]["status"].asString(), "disconnected");
    EXPECT_EQ(connections[size_t{1}]["connection_id"].asUInt64(), 8u);
    EXPECT_EQ(connections[size_t{1}]["status"].asString(), "connected");
    EXPECT_EQ(connections[size_t{1}].asMap().size(), 2u);
}

TEST_F(StatusCommandTest, AnUploadingWorkerShowsItsProgressUntilItIsDone)
{
    dvtest::TempDir dir;
    const std::string file = dir / "big.bin";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigSize)), 0);
        ::close(fd);
    }
    // The gate outlives the server, whose reader may wait on it, and opens
    // before the server stops.
    Gate gate;
    handlers.script.Set([file](EventHandler& handler, HandlerKind) { return SendBody(handler, file); });
    // The body waits at the gate for as long as the test takes to look.
    ServerSettings settings;
    settings.request_timeout = 0;
    TestServer server{settings};
    const Gate::Opener opener(gate);
    server.handlers().AddSections(
        kSlowUpload, "slow_upload",
        [&gate, &dir](ServerChannel& ch, PObject& decoded) {
            // Nothing is taken off the socket until the test has seen the
            // transfer under way.
            if (!gate.Wait())
                return -1;
            PStream stream;
            stream.SetDefaultRecvLocation(dir / "received");
            return stream.Recv(ch, decoded);
        },
        [](Exchange& ex) {
            PObject reply;
            reply["result"] = "ok";
            return ex.Reply(reply);
        });
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;

    app.set_handler_factory(&handlers);
    ASSERT_TRUE(dvtest::IsBareAck(Command(Request("link"))));
    ASSERT_TRUE(dvtest::IsBareAck(Command(LinkConnection(7, server.port()))));
    Registry::getInstance().Set(Session(5, 7, false, dir.path()));
    PushModified(5, "/big.bin");

    const PObject status = StatusWithProgress();
    ASSERT_FALSE(status.isNull()) << "no progress shown";
    const PObject& workers = status["worker_list"];
    ASSERT_EQ(workers.asArray().size(), 1u);
    const PObject& line = workers[size_t{0}];
    EXPECT_EQ(line.asMap().size(), 5u);
    EXPECT_EQ(line["session_id"].asUInt64(), 5u);
    EXPECT_EQ(line["path"].asString(), "/big.bin");
    EXPECT_EQ(line["status"].asString(), "uploading");
    EXPECT_GT(line["progress"].asUInt64(), 0u);
    EXPECT_LT(line["progress"].asUInt64(), kBigSize);
    EXPECT_EQ(line["total_size"].asUInt64(), kBigSize);
    EXPECT_EQ(status["connection_list"][size_t{0}]["status"].asString(), "connected");

    // A paused worker is left out even while its transfer goes on.
    for (size_t i = 0; i < app.worker_count(); ++i)
        app.worker(i)->Pause();
    EXPECT_TRUE(Status()["worker_list"].isNull());
    for (size_t i = 0; i < app.worker_count(); ++i)
        app.worker(i)->Resume();

    gate.Open();
    EXPECT_TRUE(WorkerListEmpties()) << "the done worker is still listed";
    EXPECT_TRUE(dvtest::IsBareAck(Command(Request("unlink"))));
}

} // namespace
