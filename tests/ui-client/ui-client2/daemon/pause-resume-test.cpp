// The daemon manager's pause and resume pass: the wishes of the pause cache
// carried out against a stand-in daemon that records and refuses as told,
// and against the real daemon, whose own state is read back.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/daemon/operations-fixture.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using P = PauseCache;
using uicoretest::Actions;
using uicoretest::RecordingDaemon;

P* Cache()
{
    return PauseCache::getInstance();
}

class PauseResumePassTest : public uicoretest::OperationsTest {
protected:
    // What the tray and the control centre show as pending.
    bool NothingPending(quint64 conn, const std::vector<SessionInfo>& tasks)
    {
        bool normal = Cache()->connectionState(conn) == P::PC_NORMAL;
        for (const SessionInfo& task : tasks)
            normal = normal && Cache()->sessionState(task.session_id) == P::PC_NORMAL;
        return normal;
    }
    // A linked server of two tasks, paused by a pass: its id.
    quint64 PausedServer(std::vector<SessionInfo>& tasks)
    {
        const ConnectionEntry entry = StoredServer();
        const quint64 conn = entry.connection_info.conn_id;
        tasks = LinkedTasks(entry, {"a", "b"});
        Cache()->setConnection(conn, P::PC_PAUSE);
        manager.pauseResumePass();
        return conn;
    }
    void AddFailedFile(quint64 session_id)
    {
        FileEvent failed;
        failed.m_session_id = session_id;
        failed.m_path = "/failed.txt";
        SystemInfoManager::getErrorFileList()->push(failed);
    }
};

TEST_F(PauseResumePassTest, PauseAllSendsOnePausePerTaskWithBothIdsAndTheModelFollows)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a", "b"});
    AddFailedFile(tasks[0].session_id);
    daemon.Clear();

    Cache()->setAll(P::PC_PAUSE);
    manager.pauseResumePass();
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("pause", conn, tasks[0].session_id), Of("pause", conn, tasks[1].session_id)}));
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_PAUSE);
    for (const SessionInfo& task : tasks)
        EXPECT_EQ(TaskStatus(task.session_id), S::SESSION_STAT_PAUSE) << task.share_name.c_str();
    EXPECT_TRUE(NothingPending(conn, tasks));
    EXPECT_EQ(SystemInfoManager::getErrorFileList()->numOfItem(), 0)
        << "the failed files went with the pause";

    daemon.Clear();
    manager.pauseResumePass();
    EXPECT_TRUE(daemon.Actions().empty()) << "a wish is carried out once";
}

// Each wish against a daemon that refuses it leaves the model and the wish
// as they were; the same pass against one that accepts carries it out.
TEST_F(PauseResumePassTest, AWishTheDaemonRefusedStaysForTheNextPassAndTheModelWaitsForItsAck)
{
    ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    std::vector<SessionInfo> tasks;
    {
        RecordingDaemon daemon;
        tasks = LinkedTasks(entry, {"a", "b"});
    }
    const quint64 a = tasks[0].session_id;
    const struct {
        const char* what;
        std::function<void()> wish;
        C::ConnectionStatus server_before, server_after;
        S::SessionStatus task_before, task_after;
    } steps[] = {
        {"pause the server", [&] { Cache()->setConnection(conn, P::PC_PAUSE); }, C::CONN_STAT_CONNECTED,
         C::CONN_STAT_PAUSE, S::SESSION_STAT_UPTODATE, S::SESSION_STAT_PAUSE},
        {"resume the server", [&] { Cache()->setConnection(conn, P::PC_RESUME); }, C::CONN_STAT_PAUSE,
         C::CONN_STAT_CONNECTED, S::SESSION_STAT_PAUSE, S::SESSION_STAT_UPTODATE},
        {"pause a task", [&] { Cache()->setSession(a, P::PC_PAUSE); }, C::CONN_STAT_CONNECTED,
         C::CONN_STAT_CONNECTED, S::SESSION_STAT_UPTODATE, S::SESSION_STAT_PAUSE},
        {"resume a task", [&] { Cache()->setSession(a, P::PC_RESUME); }, C::CONN_STAT_CONNECTED,
         C::CONN_STAT_CONNECTED, S::SESSION_STAT_PAUSE, S::SESSION_STAT_UPTODATE},
    };
    for (const auto& step : steps) {
        step.wish();
        {
            RecordingDaemon refusing({"pause", "resume"});
            manager.pauseResumePass();
            EXPECT_FALSE(refusing.Actions().empty()) << step.what;
        }
        EXPECT_EQ(ServerStatus(conn), step.server_before) << step.what;
        EXPECT_EQ(TaskStatus(a), step.task_before) << step.what;
        EXPECT_FALSE(NothingPending(conn, tasks)) << step.what;
        {
            RecordingDaemon accepting;
            manager.pauseResumePass();
        }
        EXPECT_EQ(ServerStatus(conn), step.server_after) << step.what;
        EXPECT_EQ(TaskStatus(a), step.task_after) << step.what;
        EXPECT_TRUE(NothingPending(conn, tasks)) << step.what;
    }
}

// The tray's pause comes while the pass is resuming the server: the pass
// clears only the resume it carried out, and the next one pauses.
TEST_F(PauseResumePassTest, AWishMadeWhileThePassCarriesOutAnotherIsTheNextPasss)
{
    RecordingDaemon daemon;
    std::vector<SessionInfo> tasks;
    const quint64 conn = PausedServer(tasks);

    daemon.OnRequest([&](const PObject& request) {
        if (request["action"].asString() == "resume")
            Cache()->setConnection(conn, P::PC_PAUSE);
    });
    Cache()->setConnection(conn, P::PC_RESUME);
    manager.pauseResumePass();
    daemon.OnRequest(nullptr);
    EXPECT_EQ(Cache()->connectionState(conn), P::PC_PAUSE);
    daemon.Clear();
    manager.pauseResumePass();
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("pause", conn, tasks[0].session_id), Of("pause", conn, tasks[1].session_id)}));
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_PAUSE);
    EXPECT_TRUE(NothingPending(conn, tasks));
}

TEST_F(PauseResumePassTest, ResumingADisabledTaskAddsItToTheDaemonAgain)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a"});
    const quint64 a = tasks[0].session_id;
    SessionInfo stored;
    ASSERT_EQ(SystemDB::getSessionInfoBySessionID(a, stored), 0);
    stored.setDisabled();
    ASSERT_EQ(SystemDB::updateSessionInfo(stored), 0);

    // Through the task's own wish and through its server's.
    const struct {
        std::function<void()> wish;
        Actions sent;
    } cases[] = {
        {[&] { Cache()->setSession(a, P::PC_RESUME); },
         {Of("resume", a), Of("add_session", conn, a), Of("resume", a)}},
        {[&] { Cache()->setConnection(conn, P::PC_RESUME); },
         {Of("resume", conn, a), Of("add_session", conn, a), Of("resume", a)}},
    };
    for (const auto& c : cases) {
        stored.setDisabled();
        ASSERT_EQ(SystemDB::updateSessionInfo(stored), 0);
        daemon.Clear();
        c.wish();
        manager.pauseResumePass();
        EXPECT_EQ(daemon.Actions(), c.sent);
        SessionInfo now;
        ASSERT_EQ(SystemDB::getSessionInfoBySessionID(a, now), 0);
        EXPECT_TRUE(now.isEnabled());
        EXPECT_EQ(TaskStatus(a), S::SESSION_STAT_UPTODATE);
    }
}

TEST_F(PauseResumePassTest, ResumingOneTaskOfAPausedServerSendsOnlyItsResume)
{
    RecordingDaemon daemon;
    std::vector<SessionInfo> tasks;
    const quint64 conn = PausedServer(tasks);
    daemon.Clear();

    Cache()->setSession(tasks[0].session_id, P::PC_RESUME);
    manager.pauseResumePass();
    EXPECT_EQ(daemon.Actions(), (Actions{Of("resume", tasks[0].session_id)}));
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED) << "the server shows resumed again";
    EXPECT_EQ(TaskStatus(tasks[0].session_id), S::SESSION_STAT_UPTODATE);
    EXPECT_EQ(TaskStatus(tasks[1].session_id), S::SESSION_STAT_PAUSE);
}

// The control centre's rows read the server's state at each task's
// update: by then the server is resumed, or a row would keep showing it
// paused (or its error) with no later update to mend it.
TEST_F(PauseResumePassTest, EachTasksUpdateOfAServersResumeFindsTheServerResumed)
{
    RecordingDaemon daemon;
    std::vector<SessionInfo> tasks;
    const quint64 conn = PausedServer(tasks);
    std::vector<C::ConnectionStatus> seen;
    const QMetaObject::Connection watching = QObject::connect(
        &manager, &DaemonManager::sigUpdateSessionStatus_StartToControlCenter, &manager,
        [&](quint64) { seen.push_back(ServerStatus(conn)); }, Qt::DirectConnection);
    Cache()->setConnection(conn, P::PC_RESUME);
    manager.pauseResumePass();
    QObject::disconnect(watching);
    EXPECT_EQ(seen, (std::vector<C::ConnectionStatus>{C::CONN_STAT_CONNECTED, C::CONN_STAT_CONNECTED}));
}

// The cache knows a server by its tasks; one whose last task was removed
// keeps its place there.
TEST_F(PauseResumePassTest, AServerWithoutTasksIsPausedInTheModelAlone)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const quint64 a = LinkedTasks(entry, {"a"})[0].session_id;
    manager.deleteSessionMember(a);
    Cache()->removeSession(a);
    daemon.Clear();

    Cache()->setConnection(conn, P::PC_PAUSE);
    manager.pauseResumePass();
    EXPECT_TRUE(daemon.Actions().empty());
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_PAUSE);
    EXPECT_EQ(Cache()->connectionState(conn), P::PC_NORMAL);
}

// The real daemon refuses every command before "link" with "Not linked":
// the wish waits for the pass after it, when the daemon, which answers ids
// it does not hold with a bare ack, takes it.
TEST_F(PauseResumePassTest, APauseTheRealDaemonRefusedBeforeItsLinkIsCarriedOutAfterIt)
{
    uicoretest::LinkedDaemon d;
    ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    manager.addConnectionMember(entry);
    SessionInfo a = StoredTask(entry, "a");
    manager.addSessionMember(a);
    PObject refusal;
    ASSERT_EQ(IPC::handleCommand(CommandRequest("pause", conn, a.session_id), refusal), -1);
    ASSERT_EQ(refusal["error"].asString(), "Not linked");

    Cache()->setConnection(conn, P::PC_PAUSE);
    manager.pauseResumePass();
    EXPECT_NE(ServerStatus(conn), C::CONN_STAT_PAUSE);
    EXPECT_TRUE(Cache()->isConnectionPaused(conn));
    PObject reply;
    ASSERT_EQ(IPC::handleCommand(CommandRequest("link"), reply), 0);
    manager.pauseResumePass();
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_PAUSE);
    EXPECT_EQ(TaskStatus(a.session_id), S::SESSION_STAT_PAUSE);
    EXPECT_TRUE(NothingPending(conn, {a}));
    IPC::handleCommand(CommandRequest("stop", 0), reply);
}

// The daemon reads a request's two ids as one choice, so the first "pause"
// of a server pauses all its tasks; what counts is the state after the pass.
TEST_F(PauseResumePassTest, TheRealDaemonHoldsEveryTaskPausedAndResumesOnlyTheOneAsked)
{
    uicoretest::LinkedDaemon d;
    PObject reply;
    ASSERT_EQ(IPC::handleCommand(CommandRequest("link"), reply), 0);
    const ConnectionEntry entry = StoredServer();
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a", "b"});
    auto paused = [&] {
        std::vector<bool> states;
        PObject status;
        EXPECT_EQ(IPC::handleCommand(CommandRequest("get_status"), status), 0);
        for (const SessionInfo& task : tasks)
            for (const PObject& s : status["session_list"].asArray())
                if (s["session_id"].asUInt64() == task.session_id)
                    states.push_back(s["status"].asString() == "pause");
        return states;
    };
    ASSERT_EQ(paused(), (std::vector<bool>{false, false})) << d.daemon->Stdout();

    Cache()->setAll(P::PC_PAUSE);
    manager.pauseResumePass();
    EXPECT_EQ(paused(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(NothingPending(entry.connection_info.conn_id, tasks));

    Cache()->setSession(tasks[0].session_id, P::PC_RESUME);
    manager.pauseResumePass();
    EXPECT_EQ(paused(), (std::vector<bool>{false, true}));
    IPC::handleCommand(CommandRequest("stop", 0), reply);
}

// The tray writes wishes and reads the model while passes run on another
// thread: every wish ends carried out, and the last one holds even when it
// came while the pass was carrying out the one before.
TEST_F(PauseResumePassTest, WishesFromAnotherThreadAreCarriedOutByThePasses)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a", "b"});
    std::atomic<bool> stop{false};
    std::thread passes([&] {
        while (!stop)
            manager.pauseResumePass();
    });
    for (int round = 0; round < 40; ++round) {
        Cache()->setConnection(conn, round % 2 ? P::PC_RESUME : P::PC_PAUSE);
        Cache()->setSession(tasks[round % 2].session_id, round % 3 ? P::PC_PAUSE : P::PC_RESUME);
        BHManager::getInstance()->getSystemStatus();
        GetUISessionStatus(tasks[0].session_id);
        // Wishes land at every point of a pass, the last one too.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * (round % 7)));
    }
    Cache()->setConnection(conn, P::PC_PAUSE);
    stop = true;
    passes.join();
    manager.pauseResumePass();
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_PAUSE);
    for (const SessionInfo& task : tasks)
        EXPECT_EQ(TaskStatus(task.session_id), S::SESSION_STAT_PAUSE);
    EXPECT_TRUE(NothingPending(conn, tasks));
}

} // namespace
