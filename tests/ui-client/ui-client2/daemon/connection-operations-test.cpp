// The daemon manager's connection and session operations and its start-up
// hand-shake against a stand-in daemon that records every request: what the
// daemon is sent, in which order, and what "sys.sqlite" and the model hold.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/daemon/operations-fixture.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/session-env.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using Actions = uicoretest::Actions;
using dvtest::LogCapture;
using uicoretest::RecordingDaemon;
using ConnectionOperationsTest = uicoretest::OperationsTest;

TEST_F(ConnectionOperationsTest, ANewServerGetsLinkConnectionThenEachTaskWithItsResume)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = StoredTask(entry, "a");
    const SessionInfo b = StoredTask(entry, "b");
    manager.slotLinkBH_StartFromClientManager(entry, {a, b});

    // The session payload carries both ids.
    EXPECT_EQ(daemon.Actions(), (Actions{Of("link_connection", conn), Of("add_session", conn, a.session_id),
                                         Of("resume", a.session_id), Of("add_session", conn, b.session_id),
                                         Of("resume", b.session_id)}));
    const PObject link = daemon.Requests().front();
    EXPECT_EQ(link.asMap().size(), 26u) << link.toString().c_str();
    EXPECT_EQ(link.toString().find("account-password"), std::string::npos);
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED);
    EXPECT_EQ(StoredTaskStatus(a.session_id), S::SESSION_STAT_UPTODATE);
    EXPECT_EQ(emitted,
              (std::vector<std::string>{Of("add server", conn), Of("add task", a.session_id),
                                        Of("task status", a.session_id), Of("add task", b.session_id),
                                        Of("task status", b.session_id), Of("linked", conn)}));
}

TEST_F(ConnectionOperationsTest, ATaskTheDaemonRefusesIsReportedAsFailedToStartAndNeverResumed)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon({"add_session"});
    const ConnectionEntry entry = StoredServer();
    SessionInfo a = StoredTask(entry, "a");
    manager.addConnectionMember(const_cast<ConnectionEntry&>(entry));
    EXPECT_EQ(manager.addSession(a, S::SESSION_STAT_UPTODATE, false, false), -1);
    // The error handler disables it: taken from the daemon, never resumed.
    EXPECT_EQ(daemon.Actions(), (Actions{Of("add_session", entry.connection_info.conn_id, a.session_id),
                                         Of("remove_session", a.session_id)}));
    SessionInfo held;
    EXPECT_EQ(BHManager::getInstance()->getSessionInfoBySessId(a.session_id, held), 0);
    S::SessionError error = S::SESSION_ERR_OK;
    BHManager::getInstance()->getSessionError(a.session_id, error);
    EXPECT_EQ(error, S::SESSION_ERR_INITIAL);
    EXPECT_TRUE(log.Has("Failed to add_session [" + std::to_string(a.session_id) + "]")) << log.Text();
}

TEST_F(ConnectionOperationsTest, ATaskStartingPausedGetsNoResume)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    SessionInfo a = StoredTask(entry, "a");
    EXPECT_EQ(manager.addSession(a, S::SESSION_STAT_PAUSE, true, false), 0);
    ASSERT_EQ(daemon.Requests().size(), 1u);
    EXPECT_EQ(daemon.Requests()[0]["sync_mode"].asUInt64(), 1u);
    EXPECT_EQ(StoredTaskStatus(a.session_id), S::SESSION_STAT_PAUSE);
}

TEST_F(ConnectionOperationsTest, AServerWithoutTasksEndsDisabledAndIsEnabledByLinkThenByReload)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    manager.slotLinkBH_StartFromClientManager(entry, {});
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("link_connection", conn), Of("pause", conn), Of("unlink_connection", conn)}));
    EXPECT_EQ(Linked(conn), 0);
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_UNLINK);
    auto monitor = [conn] {
        BHManager::getInstance()->lockBH();
        const QStringList calls =
            BHManager::getInstance()->connectionObject(conn)->autoConnMonitor()->calls();
        BHManager::getInstance()->unlockBH();
        return calls;
    };
    const QStringList disabled = monitor();
    ASSERT_GE(disabled.size(), 2);
    EXPECT_EQ(disabled.mid(disabled.size() - 2), (QStringList{"stopThread", "wait"}));

    // The daemon let the connection go, so it takes it by "link_connection";
    // while it holds it, it would ignore that, and a reload carries it.
    for (const char* expected : {"link_connection", "reload_connection"}) {
        daemon.Clear();
        manager.enableConnectionById(conn);
        EXPECT_EQ(daemon.Actions(), (Actions{Of(expected, conn)}));
        EXPECT_EQ(Linked(conn), 1);
        EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED);
    }
    EXPECT_EQ(monitor().mid(disabled.size()), (QStringList{"wakeUp", "wakeUp"}));
}

TEST_F(ConnectionOperationsTest, OnlyAKnownTaskIsReloadedWithItsFilters)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    SessionInfo a = StoredTask(entry, "a");
    manager.addSessionMember(a);
    manager.slotReloadSession_StartFromMessageHandler(777);
    EXPECT_TRUE(daemon.Requests().empty());
    EXPECT_TRUE(log.Has("reloadSession: session id 777 is invalid")) << log.Text();
    manager.slotReloadSession_StartFromControlCenter(a.session_id);
    ASSERT_EQ(daemon.Requests().size(), 1u);
    EXPECT_EQ(daemon.Actions(), (Actions{Of("reload_session", a.session_id)}));
    EXPECT_EQ(daemon.Requests()[0]["do_reload_filter"].asUInt64(), 1u);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The stored reader answers 0 with the record untouched when there is no row.
bool TaskRow(quint64 session_id)
{
    SessionInfo row;
    return SystemDB::getSessionInfoBySessionID(session_id, row) == 0 && row.session_id == session_id;
}

// Unlinking the only server: each task's "remove_session" with both ids,
// then "unlink_connection"; the rows, the task folders and the model's
// entries are gone, and the client manager hears that nothing is linked.
TEST_F(ConnectionOperationsTest, UnlinkingTheLastServerRemovesItsTasksRowsAndFolders)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a", "b"});
    for (const SessionInfo& task : tasks)
        ASSERT_TRUE(Exists(SessionFolderPath(task.session_id)));
    daemon.Clear();
    emitted.clear();

    manager.slotUnlinkConnection_StartFromClientManager(conn);
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("remove_session", conn, tasks[0].session_id),
                       Of("remove_session", conn, tasks[1].session_id), Of("unlink_connection", conn)}));
    ConnectionInfo gone;
    EXPECT_NE(SystemDB::getConnectionInfoById(conn, gone), 0);
    for (const SessionInfo& task : tasks) {
        EXPECT_FALSE(TaskRow(task.session_id));
        EXPECT_FALSE(Exists(SessionFolderPath(task.session_id)));
        EXPECT_TRUE(Exists(task.sync_folder.str())) << "the user's files stay";
    }
    EXPECT_TRUE(BHManager::getInstance()->isConnectionPoolEmpty());
    EXPECT_EQ(emitted, (std::vector<std::string>{"unlinked, all 1"}));
}

// The daemon may still hold a task it did not remove ("Invalid session."
// from the real one, here a refusal): its folder stays, and the log says so.
TEST_F(ConnectionOperationsTest, ATaskFolderStaysWhenTheDaemonDidNotRemoveTheTask)
{
    LogCapture log("daemon_mgr_debug=7\n");
    ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    std::vector<SessionInfo> tasks;
    {
        RecordingDaemon accepting;
        tasks = LinkedTasks(entry, {"a"});
        ConnectionEntry other = entry;
        other.connection_info.conn_id = conn + 1;
        ASSERT_EQ(SystemDB::setConnectionEntry(other.connection_info, other.proxy_info, other.tunnel_info),
                  0);
        manager.addConnectionMember(other);
    }
    RecordingDaemon refusing({"remove_session"});
    emitted.clear();
    manager.slotUnlinkConnection_StartFromClientManager(conn);
    const quint64 a = tasks[0].session_id;
    EXPECT_EQ(refusing.Actions(), (Actions{Of("remove_session", conn, a), Of("unlink_connection", conn)}));
    EXPECT_TRUE(Exists(SessionFolderPath(a)));
    EXPECT_FALSE(TaskRow(a)) << "the row goes with its server";
    EXPECT_TRUE(log.Has("the daemon did not remove session " + std::to_string(a))) << log.Text();
    EXPECT_EQ(emitted, (std::vector<std::string>{"unlinked, all 0"})) << "another server is still linked";
}

// Once the daemon process has ended nothing holds the task's databases, so
// its folder goes though no "remove_session" was answered.
TEST_F(ConnectionOperationsTest, AnEndedDaemonLeavesNoTaskFolderBehind)
{
    dvtest::EnsureQtApplication();
    uicoretest::MakeFolders(root.Real("Driftvale.app/bin"));
    const std::string program = root.Real("Driftvale.app/bin/driftvale-daemon");
    dvtest::WriteFile(program, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    bool crashed = false;
    QObject::connect(
        &manager, &DaemonManager::sigDaemonCrash_StartToClientManager, &manager, [&] { crashed = true; },
        Qt::DirectConnection);
    manager.slotStartService_StartFromClientManager(false, 1);
    ASSERT_TRUE(dvtest::WaitFor([&] {
        QCoreApplication::processEvents();
        manager.slotCheckDaemonAlive_StartFromStatusMonitor();
        return crashed;
    }));

    ConnectionEntry entry = StoredServer();
    manager.addConnectionMember(entry);
    SessionInfo a = StoredTask(entry, "a");
    PrepareSessionEnv(a, false, false);
    manager.addSessionMember(a);
    ASSERT_TRUE(Exists(SessionFolderPath(a.session_id)));
    manager.unlinkConnection(entry.connection_info.conn_id);
    EXPECT_FALSE(Exists(SessionFolderPath(a.session_id)));
    EXPECT_FALSE(TaskRow(a.session_id));
}

// An unknown connection would reach the daemon as an empty entry, a
// connection of id 0: nothing is sent and the log says why.
TEST_F(ConnectionOperationsTest, AnUnknownConnectionIsNeitherReloadedNorEnabled)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon;
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"reload", [&] { manager.reloadConnection(77); }},
        {"enable", [&] { manager.enableConnectionById(77); }},
        {"relink", [&] { manager.relinkConnection(uicoretest::Connection()); }},
        {"error handler's reload", [&] { manager.slotReloadConnection_StartFromErrorHandler(77); }},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_TRUE(daemon.Actions().empty()) << c.what;
    }
    EXPECT_TRUE(log.Has("connection 77 is unknown, nothing sent")) << log.Text();
}

TEST_F(ConnectionOperationsTest, ARelinkTakesTheNewEntryReloadsTheServerAndResumesEachTask)
{
    RecordingDaemon daemon;
    ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a", "b"});
    daemon.Clear();
    emitted.clear();
    entry.connection_info.session = "new-session-token";
    manager.slotRelinkBH_StartFromClientManager(entry);
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("reload_connection", conn), Of("resume", conn, tasks[0].session_id),
                       Of("resume", conn, tasks[1].session_id)}));
    EXPECT_EQ(daemon.Requests().front()["session"].asString(), "new-session-token");
    EXPECT_EQ(emitted.back(), Of("relinked", conn));
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED);
}

// The share monitor found a task's share read-only: the daemon reloads its
// permission only, the model and the control centre follow, the monitor
// starts over; a task removed meanwhile is logged and skipped.
TEST_F(ConnectionOperationsTest, APermissionChangeReloadsKnownTasksAndSkipsARemovedOne)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a"});
    auto share_monitor = [conn] {
        BHManager::getInstance()->lockBH();
        const QStringList calls = BHManager::getInstance()->connectionObject(conn)->shareMonitor()->calls();
        BHManager::getInstance()->unlockBH();
        return calls.count("stopThread");
    };
    const int stops = share_monitor();
    daemon.Clear();
    emitted.clear();

    SessionInfo removed = tasks[0];
    removed.session_id = 777;
    tasks[0].setReadOnly();
    removed.setReadOnly();
    manager.slotSessionPermChanged_StartFromBHManager({removed, tasks[0]});
    ASSERT_EQ(daemon.Actions(), (Actions{Of("reload_session", tasks[0].session_id)}));
    const PObject reload = daemon.Requests()[0];
    EXPECT_EQ(reload["read_only"].asUInt64(), 1u);
    EXPECT_EQ(reload["do_reload_filter"].asUInt64(), 0u);
    SessionInfo held;
    ASSERT_EQ(BHManager::getInstance()->getSessionInfoBySessId(tasks[0].session_id, held), 0);
    EXPECT_TRUE(held.isReadOnly());
    EXPECT_EQ(share_monitor(), stops + 1);
    EXPECT_EQ(emitted, (std::vector<std::string>{Of("task status", tasks[0].session_id)}));
    EXPECT_TRUE(log.Has("permission_change: session id 777 is invalid")) << log.Text();
}

// The control centre's task changes on one server, as a story: the last
// task removed disables the server; a task added to it enables it first;
// one added while the server is paused starts paused, without "resume".
TEST_F(ConnectionOperationsTest, TheControlCentresTaskChangesDisableAndEnableTheServer)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const std::vector<SessionInfo> tasks = LinkedTasks(entry, {"a"});
    const quint64 a = tasks[0].session_id;

    daemon.Clear();
    emitted.clear();
    manager.slotSetSessions_StartFromControlCenter({}, {});
    EXPECT_TRUE(daemon.Actions().empty());
    EXPECT_EQ(emitted, (std::vector<std::string>{"unblocked 0"}));

    manager.slotSetSessions_StartFromControlCenter({}, {tasks[0]});
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("remove_session", a), Of("pause", conn), Of("unlink_connection", conn)}));
    EXPECT_EQ(Linked(conn), 0);
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_UNLINK);
    EXPECT_TRUE(Exists(SessionFolderPath(a))) << "the folder waits for the control centre's removal";
    manager.slotRemoveSessionEnv_StartFromControlCenter(a);
    EXPECT_FALSE(Exists(SessionFolderPath(a)));

    daemon.Clear();
    SessionInfo b = StoredTask(entry, "b");
    manager.slotSetSessions_StartFromControlCenter({b}, {});
    EXPECT_EQ(daemon.Actions(), (Actions{Of("link_connection", conn), Of("add_session", conn, b.session_id),
                                         Of("resume", b.session_id)}));
    EXPECT_EQ(Linked(conn), 1);

    PauseCache::getInstance()->setConnection(conn, PauseCache::PC_PAUSE);
    manager.pauseResumePass();
    daemon.Clear();
    SessionInfo c = StoredTask(entry, "c");
    manager.slotSetSessions_StartFromControlCenter({c}, {});
    EXPECT_EQ(daemon.Actions(), (Actions{Of("add_session", conn, c.session_id)}));
    EXPECT_EQ(TaskStatus(c.session_id), S::SESSION_STAT_PAUSE);
}

TEST_F(ConnectionOperationsTest, TheFolderListOfAnUnknownTaskIsAnsweredWithAFailure)
{
    LogCapture log("daemon_mgr_debug=7\n");
    std::vector<std::string> answers;
    QObject::connect(
        &manager, &DaemonManager::sigReturnSvrFolderList_StartToControlCenter, &manager,
        [&](quint64 id, ustring path, int result, std::list<ustring> folders) {
            answers.push_back(std::to_string(id) + " " + path.c_str() + " " + std::to_string(result) + " " +
                              std::to_string(folders.size()));
        },
        Qt::DirectConnection);
    manager.slotGetServerFolderList_StartFromControlCenter(55, "/docs");
    EXPECT_EQ(answers, (std::vector<std::string>{"55 /docs -1 0"}));
    EXPECT_TRUE(log.Has("can't find session 55")) << log.Text();
}

// A change of the connection settings wakes every server's reconnect
// monitor, so each tries its path again under the new settings.
TEST_F(ConnectionOperationsTest, ASettingsChangeWakesEveryReconnectMonitor)
{
    std::vector<quint64> servers;
    for (quint64 id : {4, 5, 6}) {
        ConnectionEntry entry = uicoretest::Connection();
        entry.connection_info.conn_id = id;
        manager.addConnectionMember(entry);
        servers.push_back(id);
    }
    auto wake_ups = [](quint64 id) {
        BHManager::getInstance()->lockBH();
        const QStringList calls = BHManager::getInstance()->connectionObject(id)->autoConnMonitor()->calls();
        BHManager::getInstance()->unlockBH();
        return calls.count("wakeUp");
    };
    std::vector<int> before;
    for (quint64 id : servers)
        before.push_back(wake_ups(id));
    manager.slotWakeupAllAutoConnMonitor_StartFromGeneralSetting();
    for (size_t i = 0; i < servers.size(); ++i)
        EXPECT_EQ(wake_ups(servers[i]), before[i] + 1) << servers[i];
}

// The hand-shake as the daemon's port announcement starts it, on the
// manager's own thread: the stored server and task reach the daemon in
// order, the first pause and resume pass follows about a second later, and
// the status polls, one a second, carry the daemon's state into "sys.sqlite".
TEST_F(ConnectionOperationsTest, TheHandShakeLinksInOrderThenPollsOnceASecond)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = StoredTask(entry, "a");
    PObject status;
    PObject& task = status["session_list"].asArray().emplace_back();
    task["session_id"] = static_cast<uint64_t>(a.session_id);
    task["status"] = "syncing";
    task["unfinished_files"] = static_cast<uint32_t>(3);
    daemon.SetStatus(status);

    // The manager's thread runs a Qt event loop, which needs the application.
    dvtest::EnsureQtApplication();
    manager.startThread();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "slotInitialize_StartFromMessageHandler",
                                          Qt::QueuedConnection, Q_ARG(int, daemon.port())));
    const auto sent = [&](const std::string& action) {
        const Actions actions = daemon.Actions();
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };
    const auto polls = [&] {
        const Actions actions = daemon.Actions();
        return static_cast<size_t>(std::count(actions.begin(), actions.end(), "get_status"));
    };
    // The first poll follows the hand-shake at once; a wish made then is the
    // first pass's, which digests of the polls come before.
    ASSERT_TRUE(dvtest::WaitFor([&] { return sent("get_status"); }, std::chrono::seconds(5)));
    PauseCache::getInstance()->setSession(a.session_id, PauseCache::PC_PAUSE);
    ASSERT_TRUE(dvtest::WaitFor([&] { return StoredTaskStatus(a.session_id) == S::SESSION_STAT_SYNCING; },
                                std::chrono::seconds(5)));
    ASSERT_TRUE(dvtest::WaitFor([&] { return sent(Of("pause", a.session_id)); }, std::chrono::seconds(5)));
    const auto pass = std::chrono::steady_clock::now() - started;
    EXPECT_GE(pass, std::chrono::milliseconds(900));
    EXPECT_LT(pass, std::chrono::seconds(1) + dvtest::kSchedulingSlack);
    // Polls go on, one a second: four by three seconds after the start,
    // give or take what a loaded machine keeps each of them waiting.
    EXPECT_TRUE(dvtest::WaitFor([&] { return polls() >= 4; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::seconds(3) + 3 * dvtest::kSchedulingSlack - pass)))
        << polls();
    QMetaObject::invokeMethod(&manager, "quitDaemon", Qt::BlockingQueuedConnection);
    manager.joinThread();
    const auto ran = std::chrono::steady_clock::now() - started;

    Actions actions = daemon.Actions();
    ASSERT_GE(actions.size(), 5u);
    EXPECT_EQ(Actions(actions.begin(), actions.begin() + 5),
              (Actions{"link", Of("link_connection", conn), Of("add_session", conn, a.session_id),
                       Of("resume", a.session_id), "get_status"}));
    // Never more often than once a second.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 1000.0;
    EXPECT_LE(polls(), static_cast<size_t>(seconds) + 1) << seconds;
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_UNKNOWN) << "the model is cleared at quit";
}

} // namespace
