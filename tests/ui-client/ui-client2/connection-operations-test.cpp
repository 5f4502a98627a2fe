// The daemon manager's connection and session operations and its start-up
// hand-shake against a stand-in daemon that records every request: what the
// daemon is sent, in which order, and what "sys.sqlite" and the model hold.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/linked-daemon.h"
#include "ui-client/ui-client2/bh-manager.h"
#include "ui-client/ui-client2/daemon-manager.h"
#include "ui-client/ui-client2/pending-parts.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using Actions = std::vector<std::string>;
using dvtest::LogCapture;
using uicoretest::RecordingDaemon;

// Runs the daemon manager against a recording daemon and compares what each operation leaves
// behind: the requests in their order, the rows in "sys.sqlite", the shared BHManager model and
// the signals. Each test starts with a new database under a temporary root, stores its servers and
// tasks there and then calls the manager with them. Most calls run on the test's own thread and
// are finished when they return; the hand-shake test alone starts the manager's thread and has to
// wait for results. The model and the database outlive a test unless they are cleared, which is
// the teardown's part.
class ConnectionOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before the database file can be created in it. If this or the
        // next step fails fatally, the test's body is not run.
        uicoretest::MakeFolders(root.Real("data/db"));
        ASSERT_EQ(SystemDB::initialize(root.Real("data/db/sys.sqlite")), 0);
        // The list of pending calls is shared by the process, and an entry left by an earlier test
        // would end the hand-shake test's wait at once.
        ClearPendingCalls();
        // A direct connection runs the lambda inside the emit, so the list keeps the order of
        // emission and needs no event loop. It also runs on the emitting thread, so the list must
        // not be read while the manager's own thread is running.
        QObject::connect(
            &manager, &DaemonManager::sigAddBH_StartToControlCenter, &manager,
            [this](ConnectionEntry e) { Signal("add server", e.connection_info.conn_id); },
            Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigAddSession_StartToControlCenter, &manager,
            [this](SessionInfo s) { Signal("add task", s.session_id); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigUpdateSessionStatus_StartToControlCenter, &manager,
            [this](quint64 id) { Signal("task status", id); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigLinkBH_FinishToClientManager, &manager,
            [this](ConnectionEntry e) { Signal("linked", e.connection_info.conn_id); }, Qt::DirectConnection);
    }
    void TearDown() override
    {
        // The model is shut down while the database is still open, and the database is closed
        // last.
        BHManager::getInstance()->shutdownAll();
        DaemonManager::clearMap();
        SystemDB::destroy();
    }

    ConnectionEntry StoredServer(int linked = 1)
    {
        ConnectionEntry entry = uicoretest::Connection();
        entry.connection_info.linked = linked;
        EXPECT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info),
                  0);
        SystemDB::setLinkByConnection(entry.connection_info.conn_id, linked);
        return entry;
    }
    SessionInfo StoredTask(const ConnectionEntry& entry, const std::string& name)
    {
        SessionInfo info;
        info.share_name = name;
        info.view_id = 9;
        info.conn_id = entry.connection_info.conn_id;
        // The folder is named after the task, so two tasks of one test need different names to get
        // folders of their own.
        info.sync_folder = sync / name;
        uicoretest::MakeFolders(info.sync_folder.str());
        // The session id is not set here, yet the tests read it from the returned value: the call
        // is relied on to fill it in.
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        return info;
    }
    int Linked(quint64 conn_id)
    {
        ConnectionInfo stored;
        EXPECT_EQ(SystemDB::getConnectionInfoById(conn_id, stored), 0);
        return stored.linked;
    }
    C::ConnectionStatus ServerStatus(quint64 conn_id)
    {
        // A server that the model does not hold reads as CONN_STAT_UNKNOWN, which the hand-shake
        // test uses to see that the model was cleared.
        C::ConnectionStatus status = C::CONN_STAT_UNKNOWN;
        BHManager::getInstance()->getConnectionStatus(conn_id, status);
        return status;
    }
    int StoredTaskStatus(quint64 sess_id)
    {
        // Starts at a value that no test expects, so a status that was not filled in cannot pass
        // for a real one. The three other results share one variable because nobody reads them.
        int status = -100, ignored = 0;
        EXPECT_EQ(SystemDB::getSessionStatusAndErr(sess_id, status, ignored, ignored, ignored), 0);
        return status;
    }
    void Signal(const char* what, quint64 id) { emitted.push_back(what + (" " + std::to_string(id))); }
    // Builds text in the form of the recorded actions and signals: "add_session", 3 and 7 give
    // "add_session 3 7". A second id of 0 is left out, so it cannot be told from none.
    static std::string Of(const char* action, quint64 a, quint64 b = 0)
    {
        return std::string(action) + " " + std::to_string(a) + (b ? " " + std::to_string(b) : "");
    }

    // Both folders are declared before the manager and are therefore removed only after it is
    // destroyed.
    uicoretest::ClientRoot root;
    dvtest::TempDir sync;
    DaemonManager manager{nullptr};
    std::vector<std::string> emitted;
};

TEST_F(ConnectionOperationsTest, ANewServerGetsLinkConnectionThenEachTaskWithItsResume)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = StoredTask(entry, "a");
    const SessionInfo b = StoredTask(entry, "b");
    // The slot is called as a plain function, so all requests have been made when it returns and
    // no wait is needed.
    manager.slotLinkBH_StartFromClientManager(entry, {a, b});

    // The session payload carries both ids.
    EXPECT_EQ(daemon.Actions(), (Actions{Of("link_connection", conn), Of("add_session", conn, a.session_id),
                                         Of("resume", a.session_id), Of("add_session", conn, b.session_id),
                                         Of("resume", b.session_id)}));
    const PObject link = daemon.Requests().front();
    // Pins the number of fields in the request: a field added to or taken from the payload has to
    // be matched here.
    EXPECT_EQ(link.asMap().size(), 26u) << link.toString().c_str();
    // The text must not turn up anywhere in the printed request, whatever field might carry it.
    EXPECT_EQ(link.toString().find("account-password"), std::string::npos);
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED);
    EXPECT_EQ(StoredTaskStatus(a.session_id), S::SESSION_STAT_UPTODATE);
    // The server is announced before its tasks, and each task before its status, so a receiver
    // knows an object before it hears of its state. "linked" comes once all tasks are through.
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
    // Puts the server into the model without telling the daemon, which is why no "link_connection"
    // is among the expected actions.
    manager.addConnectionMember(const_cast<ConnectionEntry&>(entry));
    EXPECT_EQ(manager.addSession(a, S::SESSION_STAT_UPTODATE, false, false), -1);
    // The error handler disables it: taken from the daemon, never resumed.
    EXPECT_EQ(daemon.Actions(), (Actions{Of("add_session", entry.connection_info.conn_id, a.session_id),
                                         Of("remove_session", a.session_id)}));
    // Though taken from the daemon, the task stays in the model, where its error can still be
    // looked up.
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
    // A fatal check, as the next line reads the first request and there has to be one. The count
    // of one also shows that no resume was sent.
    ASSERT_EQ(daemon.Requests().size(), 1u);
    EXPECT_EQ(daemon.Requests()[0]["sync_mode"].asUInt64(), 1u);
    EXPECT_EQ(StoredTaskStatus(a.session_id), S::SESSION_STAT_PAUSE);
}

TEST_F(ConnectionOperationsTest, AServerWithoutTasksEndsDisabledAndIsEnabledByLinkThenByReload)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    // With an empty task list the link is made first and then undone: pause and unlink follow, and
    // the stored flag goes back to 0.
    manager.slotLinkBH_StartFromClientManager(entry, {});
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("link_connection", conn), Of("pause", conn), Of("unlink_connection", conn)}));
    EXPECT_EQ(Linked(conn), 0);
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_UNLINK);
    // The connection object belongs to the model, so it is used only under the model's lock; the
    // list of calls is copied out before the lock is released.
    auto monitor = [conn] {
        BHManager::getInstance()->lockBH();
        const QStringList calls =
            BHManager::getInstance()->connectionObject(conn)->autoConnMonitor()->calls();
        BHManager::getInstance()->unlockBH();
        return calls;
    };
    const QStringList disabled = monitor();
    // Guards the subtraction below. Only the last two calls are compared, since linking may have
    // left earlier ones in the list.
    ASSERT_GE(disabled.size(), 2);
    EXPECT_EQ(disabled.mid(disabled.size() - 2), (QStringList{"stopThread", "wait"}));

    // The daemon let the connection go, so it takes it by "link_connection";
    // while it holds it, it would ignore that, and a reload carries it.
    for (const char* expected : {"link_connection", "reload_connection"}) {
        // Empties the record so that each round sees its own request alone. The server stays
        // enabled after the first round, and that alone makes the second one a reload.
        daemon.Clear();
        manager.enableConnectionById(conn);
        EXPECT_EQ(daemon.Actions(), (Actions{Of(expected, conn)}));
        EXPECT_EQ(Linked(conn), 1);
        EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_CONNECTED);
    }
    // Skips the calls made up to the disabling, which leaves one "wakeUp" for each of the two
    // rounds.
    EXPECT_EQ(monitor().mid(disabled.size()), (QStringList{"wakeUp", "wakeUp"}));
}

TEST_F(ConnectionOperationsTest, OnlyAKnownTaskIsReloadedWithItsFilters)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    SessionInfo a = StoredTask(entry, "a");
    // The task is put into the model only; the daemon hears nothing of it, so the first request
    // recorded is the reload itself.
    manager.addSessionMember(a);
    // No task has this id in the model: the call must end with a log line and send nothing.
    manager.slotReloadSession_StartFromMessageHandler(777);
    EXPECT_TRUE(daemon.Requests().empty());
    EXPECT_TRUE(log.Has("reloadSession: session id 777 is invalid")) << log.Text();
    manager.slotReloadSession_StartFromControlCenter(a.session_id);
    ASSERT_EQ(daemon.Requests().size(), 1u);
    EXPECT_EQ(daemon.Actions(), (Actions{Of("reload_session", a.session_id)}));
    EXPECT_EQ(daemon.Requests()[0]["do_reload_filter"].asUInt64(), 1u);
}

// The hand-shake as the daemon's port announcement starts it, on the
// manager's own thread: the stored server and task reach the daemon in
// order, the pause and resume pass follows about a second later, and the
// status polls, one a second, carry the daemon's state into "sys.sqlite".
TEST_F(ConnectionOperationsTest, TheHandShakeLinksInOrderThenPollsOnceASecond)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = StoredServer();
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = StoredTask(entry, "a");
    PObject status;
    // A reference into the status, so the fields set through it land there; they have to be
    // complete before the status is handed to the daemon.
    PObject& task = status["session_list"].asArray().emplace_back();
    task["session_id"] = static_cast<uint64_t>(a.session_id);
    task["status"] = "syncing";
    task["unfinished_files"] = static_cast<uint32_t>(3);
    daemon.SetStatus(status);

    // The manager's thread runs a Qt event loop, which needs the application.
    static int argc = 1;
    // QCoreApplication keeps references to argc and argv and may write to them, so they are static
    // like the application itself and the name is a writable array.
    static char name[] = "dv_uicore_operations_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    manager.startThread();
    const auto started = std::chrono::steady_clock::now();
    // The call is queued and returns at once; the slot runs in the manager's thread. Its name is
    // looked up at run time, so a renamed slot shows up here as a failed assertion and not as a
    // compile error.
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "slotInitialize_StartFromMessageHandler",
                                          Qt::QueuedConnection, Q_ARG(int, daemon.port())));
    ASSERT_TRUE(dvtest::WaitFor([&] { return PendingCalls().contains("DaemonManager::slotPauseResume"); },
                                std::chrono::seconds(5)));
    const auto pass = std::chrono::steady_clock::now() - started;
    // The pass is due after about one second: the lower bound allows for a timer that fires a
    // little early, the upper one for a busy machine.
    EXPECT_GE(pass, std::chrono::milliseconds(900));
    EXPECT_LT(pass, std::chrono::milliseconds(2500));
    ASSERT_TRUE(dvtest::WaitFor([&] { return StoredTaskStatus(a.session_id) == S::SESSION_STAT_SYNCING; },
                                std::chrono::seconds(5)));
    // Leaves time for further polls, so that the count below tests a rhythm and not just the first
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Blocks until the manager's thread has run the slot, which would deadlock if the manager
    // lived in this thread. Only then is the thread joined, and the requests are read after that,
    // when no more can come.
    QMetaObject::invokeMethod(&manager, "quitDaemon", Qt::BlockingQueuedConnection);
    manager.joinThread();
    const auto ran = std::chrono::steady_clock::now() - started;

    Actions actions = daemon.Actions();
    ASSERT_GE(actions.size(), 5u);
    // Only the first five are compared, as the number of polls after them depends on how long the
    // test ran.
    EXPECT_EQ(Actions(actions.begin(), actions.begin() + 5),
              (Actions{"link", Of("link_connection", conn), Of("add_session", conn, a.session_id),
                       Of("resume", a.session_id), "get_status"}));
    size_t polls = 0;
    for (const std::string& action : actions)
        polls += action == "get_status";
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 1000.0;
    // For a run of 2.7 seconds the fraction is dropped, and 1 to 3 polls are accepted. The sleep
    // alone lasts 1.5 seconds, so the whole part is at least 1 and the unsigned subtraction cannot
    // wrap.
    EXPECT_GE(polls, static_cast<size_t>(seconds) - 1) << seconds;
    EXPECT_LE(polls, static_cast<size_t>(seconds) + 1) << seconds;
    EXPECT_EQ(ServerStatus(conn), C::CONN_STAT_UNKNOWN) << "the model is cleared at quit";
}

} // namespace
