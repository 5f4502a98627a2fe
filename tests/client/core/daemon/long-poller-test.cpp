// The long poller of one connection against the real test server: the
// window between rebuilding its subscription list and sending, the wait
// between cycles, sessions it cannot read, and the manager's table.

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/long-poller.h"
#include "client/core/daemon/internal/syncer.h"
#include "tests/client/core/daemon/session-fixture.h"
#include "tests/client/core/daemon/wait-for.h"
#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::CountOf;

// Holds the poller between rebuilding its list and lowering its abort flag,
// each rebuild until the test lets it go.
class HeldPoller : public LongPoller {
public:
    using LongPoller::LongPoller;

    // Until the count-th rebuild is held.
    void WaitUntilHeld(unsigned count)
    {
        std::unique_lock<std::mutex> hold(lock);
        signal.wait(hold, [&] { return built >= count; });
    }
    // Lets every rebuild held so far go on.
    void Release()
    {
        const std::lock_guard<std::mutex> hold(lock);
        released = built;
        signal.notify_all();
    }

protected:
    void SubscriptionsBuilt() override
    {
        std::unique_lock<std::mutex> hold(lock);
        const unsigned mine = ++built;
        signal.notify_all();
        signal.wait(hold, [&] { return released >= mine; });
    }

private:
    std::mutex lock;
    std::condition_variable signal;
    unsigned built = 0;
    unsigned released = 0;
};

class LongPollerTest : public dvtest::SessionFixture {
protected:
    void SetUp() override
    {
        dvtest::SessionFixture::SetUp();
        ASSERT_NE(server.port(), 0) << server.Stderr();
        ConnectionInfo info;
        info.conn_id = 2;
        info.server_ip = "127.0.0.1";
        info.server_port = server.port();
        info.session = dvtest::kSessionToken;
        info.use_ssl = false;
        info.version_info.build_number = 3501;
        ASSERT_EQ(ConnectionManager::getInstance().add(info, nullptr, nullptr), 0);
        LongPoller::SetCyclePause(200);
    }
    void TearDown() override
    {
        LongPoller::SetCyclePause(5000);
        ConnectionManager::getInstance().clear();
        dvtest::SessionFixture::TearDown();
    }

    std::vector<std::string> Polls() const
    {
        return dvtest::RequestsNamed(dvtest::ReadFile(requests), "long_poll");
    }
    // A new file at path in the session's view.
    void Change(const std::string& path) const
    {
        std::ofstream out(journal, std::ios::app);
        out << "{\"view_id\": 11, \"change\": {\"path\": \"" << path << "\"}}\n";
    }

    dvtest::LogCapture log{"long_poller_debug=7\nlong_poll_manager_debug=7\n"};
    dvtest::TempDir server_dir;
    const std::string requests = server_dir / "requests";
    const std::string journal = server_dir / "changes";
    dvtest::ServerProcess server{{"--request-log", requests, "--changes", journal}};
    Syncer syncer;
};

TEST_F(LongPollerTest, AnAbortBetweenTheRebuildAndTheSendIsNotLost)
{
    HeldPoller poller(2, &syncer);
    poller.Register(kSession);
    poller.Subscribe(kSession);
    ASSERT_EQ(poller.Run(), 0);
    poller.WaitUntilHeld(1);
    // A subscription the list just built does not know of: the poll it
    // was built for must not go out and wait.
    poller.Subscribe(kSession);
    poller.Release();
    ASSERT_TRUE(dvtest::WaitFor([&] { return log.Has("aborted before it went out"); }));
    // The next cycle comes at once for the subscription, held here too.
    poller.WaitUntilHeld(2);
    EXPECT_TRUE(Polls().empty());
    poller.Release();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Polls().empty(); })) << "the next cycle polls";
    EXPECT_EQ(CountOf(log.Text(), "aborted before it went out"), 1u);
    poller.Stop();
    EXPECT_EQ(poller.Join(), 0);
}

TEST_F(LongPollerTest, AnAnsweredSessionIsPolledAgainOnceSubscribedUnlessItsPullBroughtNothingNewer)
{
    // Longer than any wait below: a poll that waited the cycle out fails.
    LongPoller::SetCyclePause(600000);
    // Past the view's root record, its sync id 1: the first poll is held.
    ASSERT_EQ(entry.event_db->setSyncId(1), 0);
    LongPoller poller(2, &syncer);
    poller.Register(kSession);
    poller.Subscribe(kSession);
    ASSERT_EQ(poller.Run(), 0);
    ASSERT_TRUE(dvtest::WaitFor([&] { return Polls().size() == 1; })) << log.Text();
    Change("/a");
    ASSERT_TRUE(dvtest::WaitFor([&] { return log.Has("Session 7 has events"); })) << log.Text();

    // What the syncer does once it has pulled the change.
    ASSERT_EQ(entry.event_db->setSyncId(2), 0);
    poller.Subscribe(kSession);
    ASSERT_TRUE(dvtest::WaitFor([&] { return Polls().size() == 2; })) << log.Text();
    EXPECT_EQ(CountOf(Polls()[1], "\"sync_id\": 2"), 1u) << Polls()[1];

    // A pull that brought nothing newer than the answered poll asked from.
    Change("/b");
    ASSERT_TRUE(dvtest::WaitFor([&] { return CountOf(log.Text(), "Session 7 has events") == 2; }));
    poller.Subscribe(kSession);
    ASSERT_TRUE(dvtest::WaitFor([&] { return log.Has("would poll as before its last pull"); })) << log.Text();
    EXPECT_EQ(Polls().size(), 2u);
    poller.Stop();
    EXPECT_EQ(poller.Join(), 0) << "a stop ends the cycle's wait";
}

TEST_F(LongPollerTest, ASessionItCannotReadIsSkippedAndTheOthersArePolled)
{
    Registry::Entry unreadable = entry;
    unreadable.sess_id = 9;
    unreadable.view_id = 19;
    unreadable.event_db = shared_pointer<FileEventDB>(new FileEventDB());
    Registry::getInstance().Set(unreadable);
    Registry::Entry paused = entry;
    paused.sess_id = 10;
    paused.view_id = 20;
    paused.pause = true;
    Registry::getInstance().Set(paused);
    ASSERT_EQ(entry.event_db->setSyncId(42), 0);

    LongPoller poller(2, &syncer);
    // 8 is not in the registry at all.
    for (uint64_t id : {7, 8, 9, 10}) {
        poller.Register(id);
        poller.Subscribe(id);
    }
    ASSERT_EQ(poller.Run(), 0);
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Polls().empty(); })) << log.Text();
    const std::string poll = Polls().front();
    EXPECT_EQ(CountOf(poll, "\"view_id\""), 1u) << poll;
    EXPECT_EQ(CountOf(poll, "\"view_id\": 11"), 1u) << poll;
    EXPECT_EQ(CountOf(poll, "\"sync_id\": 42"), 1u) << poll;
    EXPECT_TRUE(log.Has("Invalid session id: 8"));
    EXPECT_TRUE(log.Has("Failed to get current sync id of session 9."));
    EXPECT_TRUE(log.Has("session 10 is paused."));
    poller.Stop();
    EXPECT_EQ(poller.Join(), 0);
}

TEST_F(LongPollerTest, TheManagerKeepsOnePollerPerConnection)
{
    LongPollManager manager;
    EXPECT_EQ(manager.Resume(5), -1);
    EXPECT_EQ(manager.Pause(5), 0);
    EXPECT_EQ(manager.Remove(5, 0), 0);
    EXPECT_EQ(manager.Subscribe(5, 1), -1);
    EXPECT_EQ(manager.Register(2, kSession, &syncer), 0);
    EXPECT_EQ(manager.Register(2, 8, &syncer), 0);
    EXPECT_EQ(manager.Register(3, 9, &syncer), 0);
    EXPECT_EQ(manager.Size(), 2u);
    EXPECT_EQ(manager.Subscribe(2, 99), 0) << "the poller's refusal is not passed on";
    EXPECT_TRUE(log.Has("Can't find registered session 99."));
    EXPECT_EQ(manager.Remove(2, 8), 0);
    EXPECT_EQ(manager.Size(), 2u);
    EXPECT_EQ(manager.Remove(3, 0), 0);
    EXPECT_EQ(manager.Size(), 1u);
    EXPECT_EQ(manager.RemoveAll(), 0);
    EXPECT_EQ(manager.Size(), 0u);
    EXPECT_EQ(CountOf(log.Text(), "is down."), 2u);
}

} // namespace
