// The model's members, their stored values, their monitors and the rules
// that follow a daemon report or a reconnect pass.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QStringList>

#include <gtest/gtest.h>

#include "tests/support/log-capture.h"
#include "tests/ui-client/ui-client2/model/model-fixture.h"

namespace {

using uicoretest::ModelTest;
using C = ConnectionObj;
using S = SessionObj;
using B = BHManager;
using AC = AutoConnMonitorThread;

// A missing monitor gives a text that no expected list contains, so the test fails with a readable
// message instead of reading through a null pointer.
QStringList Calls(const MonitorThread* monitor)
{
    return monitor ? monitor->calls() : QStringList{"no monitor"};
}

// The stored status and error of a task and of its connection.
struct Stored {
    // No test expects -100, so a field that the read left unfilled shows up as a mismatch.
    int session_status = -100;
    int session_error = -100;
    int connection_status = -100;
    int connection_error = -100;
};
// Reads the database, not the model, so it proves that a change was stored. The connection's
// values are reached through one of its tasks, which is why tests that check just a connection add
// a task as well.
Stored StoredOf(quint64 sess_id)
{
    Stored s;
    EXPECT_EQ(SystemDB::getSessionStatusAndErr(sess_id, s.session_status, s.session_error,
                                               s.connection_status, s.connection_error),
              0);
    return s;
}

TEST_F(ModelTest, NewObjectsStartConnectedAndStopped)
{
    const C conn(Entry());
    EXPECT_EQ(conn.getConnectionStatus(), C::CONN_STAT_CONNECTED);
    EXPECT_EQ(conn.getConnectionError(), C::CONN_ERR_OK);
    EXPECT_EQ(conn.getReportError(), C::CONN_ERR_OK);
    // A new connection counts as connected from the moment it is built, so the 30 s before a lost
    // server is reported start here.
    EXPECT_EQ(conn.getLastConnectTime(), now.load());
    EXPECT_FALSE(conn.autoConnMonitor()->isRunning());
    EXPECT_FALSE(conn.shareMonitor()->isRunning());
    // These intervals hold before a monitor is started; starting the reconnect monitor replaces
    // its 300.
    EXPECT_EQ(conn.autoConnMonitor()->freq(), 300);
    EXPECT_EQ(conn.shareMonitor()->freq(), 60);

    SessionInfo info;
    info.session_id = 4;
    info.conn_id = 3;
    const S sess(info);
    EXPECT_EQ(sess.getSessionStatus(), S::SESSION_STAT_STOP);
    EXPECT_EQ(sess.getSessionError(), S::SESSION_ERR_OK);
    EXPECT_EQ(sess.getSessionId(), 4u);
    EXPECT_EQ(sess.getBelongConnId(), 3u);
}

TEST_F(ModelTest, TheReconnectIntervalFollowsHowTheServerWasFound)
{
    const struct {
        int c_mode;
        int freq;
    } cases[] = {{2, 3600}, {1, 3600}, {257, 3600}, {258, 1800}, {277, 1800}, {305, 3600}};
    for (const auto& c : cases) {
        C conn(Entry(c.c_mode));
        // Sets an interval that no case expects, so the value checked below must come from
        // startAutoConnMonitor.
        conn.setAutoConnFreq(5);
        conn.startAutoConnMonitor();
        EXPECT_EQ(conn.autoConnMonitor()->freq(), c.freq) << c.c_mode;
        EXPECT_TRUE(conn.autoConnMonitor()->isRunning());
        conn.terminateAutoConnMonitor();
    }

    C conn(Entry());
    conn.setAutoConnFreq(5);
    // From 5 the interval goes to 30, then 60, 120, 180, 240 and 300. The second 300 shows that it
    // stops growing there.
    for (const int expected : {30, 60, 120, 180, 240, 300, 300}) {
        conn.increaseAutoConnFreq();
        EXPECT_EQ(conn.autoConnMonitor()->freq(), expected);
    }
}

TEST_F(ModelTest, StoppingAMonitorThatDoesNotRunStillLogsIt)
{
    const dvtest::LogCapture log("proto_ui_debug=7\n");
    C conn(Entry());
    conn.terminateShareMonitor();
    conn.terminateAutoConnMonitor();
    // Neither monitor was started, so no stop or wait is sent to it, yet the log line still
    // appears.
    EXPECT_TRUE(Calls(conn.shareMonitor()).isEmpty());
    EXPECT_TRUE(log.Has("shareMonitor stopped")) << log.Text();
    EXPECT_TRUE(log.Has("m_autoconn_monitor stopped")) << log.Text();

    conn.startShareMonitor();
    conn.terminateShareMonitor();
    // wait follows stopThread, so the thread has ended by the time the terminate call returns.
    EXPECT_EQ(Calls(conn.shareMonitor()), (QStringList{"wakeUp", "stopThread", "wait"}));
}

TEST_F(ModelTest, MembersStartTheirMonitorsAndPauseStopsThem)
{
    const quint64 linked = AddServer(2, 1);
    const quint64 unlinked = AddServer(2, 0);
    // The objects belong to the model, so the test holds the connection lock while it reads them
    // through connectionObject.
    model.lockBH();
    EXPECT_EQ(Calls(model.connectionObject(linked)->autoConnMonitor()),
              (QStringList{"setFreq 3600", "wakeUp"}));
    EXPECT_EQ(Calls(model.connectionObject(linked)->shareMonitor()), QStringList{"wakeUp"});
    // An unlinked connection gets no reconnect monitor, but its share monitor runs all the same.
    EXPECT_TRUE(Calls(model.connectionObject(unlinked)->autoConnMonitor()).isEmpty());
    EXPECT_TRUE(model.connectionObject(unlinked)->shareMonitor()->isRunning());
    model.connectionObject(linked)->autoConnMonitor()->clearCalls();
    model.unlockBH();

    const quint64 sess = AddTask(linked);
    // The error is there to be cleared: a pause stores CONN_ERR_OK, so an old I/O error does not
    // show on a paused connection.
    model.setConnectionError(linked, C::CONN_ERR_IO);
    model.pauseByConnectionId(linked);
    model.lockBH();
    // The list was cleared above, so this is what the pause alone did. Setting the error just
    // before it sent nothing to the monitor.
    EXPECT_EQ(Calls(model.connectionObject(linked)->autoConnMonitor()), (QStringList{"stopThread", "wait"}));
    EXPECT_FALSE(model.connectionObject(linked)->shareMonitor()->isRunning());
    model.unlockBH();
    EXPECT_EQ(StoredOf(sess).connection_status, C::CONN_STAT_PAUSE);
    EXPECT_EQ(StoredOf(sess).connection_error, C::CONN_ERR_OK);

    // Without this step the connect time set by the resume would equal the one from when the
    // server was added, and the check could not tell them apart.
    now += 5000;
    model.resumeByConnectionId(linked);
    model.lockBH();
    EXPECT_TRUE(model.connectionObject(linked)->autoConnMonitor()->isRunning());
    EXPECT_TRUE(model.connectionObject(linked)->shareMonitor()->isRunning());
    EXPECT_EQ(model.connectionObject(linked)->getLastConnectTime(), now.load());
    model.unlockBH();
    EXPECT_EQ(StoredOf(sess).connection_status, C::CONN_STAT_CONNECTED);

    // Stops the share monitor of the unlinked server too, and stores each task as stopped.
    model.shutdownAll();
    model.lockBH();
    EXPECT_FALSE(model.connectionObject(linked)->autoConnMonitor()->isRunning());
    EXPECT_FALSE(model.connectionObject(unlinked)->shareMonitor()->isRunning());
    model.unlockBH();
    EXPECT_EQ(StoredOf(sess).session_status, S::SESSION_STAT_STOP);
    model.clearBHPools();
    EXPECT_TRUE(model.isConnectionPoolEmpty());
    EXPECT_EQ(model.getSessionNumber(), 0);
}

TEST_F(ModelTest, AnUpdateStopsTheMonitorsBeforeItReplacesTheRecord)
{
    const quint64 conn = AddServer(2);
    const quint64 other = AddServer(2);
    model.lockBH();
    // The same pointer is read again after the update, which relies on updateConnectionMember
    // changing the object in place and not putting a new one in the pool.
    ConnectionObj* obj = model.connectionObject(conn);
    obj->autoConnMonitor()->clearCalls();
    obj->shareMonitor()->clearCalls();
    model.unlockBH();

    ConnectionEntry entry = Entry(258);
    entry.connection_info.conn_id = conn;
    entry.connection_info.server_ip = "127.0.0.9";
    entry.proxy_info.proxy_ip = "proxy.example";
    model.updateConnectionMember(entry);
    model.lockBH();
    // The order is the point: the thread is stopped and waited for before the record changes, so
    // it cannot read one that is half replaced. The new interval, 1800 for mode 258, is set before
    // the monitor starts again.
    EXPECT_EQ(Calls(obj->autoConnMonitor()), (QStringList{"stopThread", "wait", "setFreq 1800", "wakeUp"}));
    EXPECT_EQ(Calls(obj->shareMonitor()), (QStringList{"stopThread", "wait", "wakeUp"}));
    model.unlockBH();
    ConnectionEntry got;
    ASSERT_EQ(model.getConnectionInfoByConnId(conn, got), 0);
    EXPECT_EQ(got.connection_info.server_ip, "127.0.0.9");
    EXPECT_EQ(got.proxy_info.proxy_ip, "proxy.example");
    // An update does not add: an id the model does not hold is still unknown afterwards.
    entry.connection_info.conn_id = 999;
    model.updateConnectionMember(entry);
    EXPECT_EQ(model.getConnectionInfoByConnId(999, got), -1);

    // Stopped on purpose, so that running again below can come only from wakeUpAllAutoConn.
    model.terminateAutoConn(conn);
    model.restartShareMonitor(conn);
    model.wakeUpAllAutoConn();
    model.lockBH();
    EXPECT_TRUE(obj->autoConnMonitor()->isRunning());
    // mid(3) skips the three calls of the update, which were checked above, and leaves those of
    // restartShareMonitor.
    EXPECT_EQ(Calls(obj->shareMonitor()).mid(3), (QStringList{"stopThread", "wait", "wakeUp"}));
    EXPECT_EQ(Calls(model.connectionObject(other)->autoConnMonitor()).last(), "wakeUp");
    model.unlockBH();

    std::list<ustring> folders{"kept"};
    // An unknown connection fails before anything is written, so the caller's folder list keeps
    // its entry.
    EXPECT_EQ(model.handleGetServerFolderList(999, 1, "/", folders), -1);
    EXPECT_EQ(folders, std::list<ustring>{"kept"});
}

TEST_F(ModelTest, IdZeroIsRefusedForAPauseAndIgnoredForAResume)
{
    const dvtest::LogCapture log("daemon_mgr_debug=7\n");
    AddServer();
    // Id 0 does not stand for every connection. Pausing it logs an error and a line of its own,
    // unlike the plain unknown id 77.
    model.pauseByConnectionId(0);
    model.resumeByConnectionId(0);
    model.pauseByConnectionId(77);
    EXPECT_TRUE(log.Has("[ERROR]")) << log.Text();
    EXPECT_TRUE(log.Has("BHManager: do not use id = 0 as all anymore.")) << log.Text();
    EXPECT_TRUE(log.Has("connection id 77 not found")) << log.Text();
}

TEST_F(ModelTest, EveryStatusAndErrorIsStored)
{
    const quint64 conn = AddServer();
    const quint64 sess = AddTask(conn);
    model.setSessionStatus(sess, S::SESSION_STAT_SYNCING);
    model.setSessionError(sess, S::SESSION_ERR_QUOTA);
    model.setConnectionStatus(conn, C::CONN_STAT_CONNECTING);
    model.setConnectionError(conn, C::CONN_ERR_AUTH);
    // Both levels are read back together: one task's row and that of the connection it belongs to.
    Stored s = StoredOf(sess);
    EXPECT_EQ(s.session_status, S::SESSION_STAT_SYNCING);
    EXPECT_EQ(s.session_error, S::SESSION_ERR_QUOTA);
    EXPECT_EQ(s.connection_status, C::CONN_STAT_CONNECTING);
    EXPECT_EQ(s.connection_error, C::CONN_ERR_AUTH);

    bool changed = false;
    // A report of the status already held returns 0 but sets changed to false, so the return value
    // alone does not tell whether anything happened.
    EXPECT_EQ(model.handleSessionStatusChanged(sess, S::SESSION_STAT_SYNCING, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(model.handleSessionStatusChanged(sess, S::SESSION_STAT_UPTODATE, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(StoredOf(sess).session_status, S::SESSION_STAT_UPTODATE);
    EXPECT_EQ(model.handleSessionStatusChanged(999, S::SESSION_STAT_UPTODATE, changed), -1);

    model.pauseBySessionId(sess);
    EXPECT_EQ(StoredOf(sess).session_status, S::SESSION_STAT_PAUSE);
    // The quota error set earlier is gone: pausing a task clears its error, as pausing a
    // connection does.
    EXPECT_EQ(StoredOf(sess).session_error, S::SESSION_ERR_OK);
    model.resumeBySessionId(sess);
    EXPECT_EQ(StoredOf(sess).session_status, S::SESSION_STAT_UPTODATE);

    // Memory only.
    model.setConnReportError(conn, C::CONN_ERR_VERSION);
    model.setSessionFileCnt(sess, 12);
    model.setSessionReadOnly(sess, true);
    SessionInfo info;
    ASSERT_EQ(model.getSessionInfoBySessId(sess, info), 0);
    EXPECT_TRUE(info.isReadOnly());
    // The reported error is kept apart from the held one: CONN_ERR_VERSION went to the former, and
    // the stored error is still CONN_ERR_AUTH.
    EXPECT_EQ(StoredOf(sess).connection_error, C::CONN_ERR_AUTH);
}

TEST_F(ModelTest, UnknownIdsAreLoggedAndChangeNothing)
{
    const dvtest::LogCapture log("daemon_mgr_debug=7\n");
    const quint64 conn = AddServer();
    // The getters return nothing, so these starting values are how a caller notices an unknown id:
    // they come back unchanged.
    C::ConnectionStatus status = C::CONN_STAT_UNKNOWN;
    C::ConnectionError error = C::CONN_ERR_UNKNOWN;
    S::SessionStatus sess_status = S::SESSION_STAT_UNKNOWN;
    model.getConnectionStatus(conn + 1, status);
    model.getConnectionError(conn + 1, error);
    model.getSessionStatus(5, sess_status);
    model.setSessionStatus(5, S::SESSION_STAT_SYNCING);
    model.setConnectionError(conn + 1, C::CONN_ERR_IO);
    EXPECT_EQ(status, C::CONN_STAT_UNKNOWN);
    EXPECT_EQ(error, C::CONN_ERR_UNKNOWN);
    EXPECT_EQ(sess_status, S::SESSION_STAT_UNKNOWN);
    EXPECT_TRUE(log.Has("Connection id " + std::to_string(conn + 1) + " is not found")) << log.Text();
    EXPECT_TRUE(log.Has("session id 5 not found")) << log.Text();

    ConnectionEntry entry;
    SessionInfo info;
    QVector<SessionInfo> list;
    EXPECT_EQ(model.getConnectionInfoByConnId(conn + 1, entry), -1);
    EXPECT_EQ(model.getConnectionInfoByBHID("bh-other", entry), -1);
    EXPECT_EQ(model.getSessionInfoBySessId(5, info), -1);
    EXPECT_EQ(model.getSessionListByConnId(conn + 1, list), -1);
    B::DaemonCmd cmd;
    // Preset to a real command, to show that the call writes CTRL_NOOP even when it fails. A
    // caller that reuses the struct does not repeat an old command.
    cmd.cmd = B::CTRL_RELOAD;
    EXPECT_EQ(model.handleAutoConnResult(conn + 1, AC::AC_CONNECTION_CHANGE, cmd), -1);
    EXPECT_EQ(cmd.cmd, B::CTRL_NOOP);
}

TEST_F(ModelTest, LookupsCopyWhatTheModelHolds)
{
    const quint64 first = AddServer();
    const quint64 second = AddServer();
    // The tasks are added to the two servers in turn, so the list for the second must leave out
    // the one in the middle and keep the id order: a, then c.
    const quint64 a = AddTask(second);
    const quint64 b = AddTask(first);
    const quint64 c = AddTask(second);
    ConnectionEntry entry;
    ASSERT_EQ(model.getConnectionInfoByBHID("bh-1", entry), 0);
    // Both servers carry the same bh_id from Entry, so this also settles which one a duplicate
    // gives.
    EXPECT_EQ(entry.connection_info.conn_id, first) << "the first in id order";
    QVector<SessionInfo> list;
    ASSERT_EQ(model.getSessionListByConnId(second, list), 0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].session_id, a);
    EXPECT_EQ(list[1].session_id, c);
    QVector<ConnectionEntry> entries;
    model.getConnectionEntryList(entries);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].connection_info.conn_id, second);
    EXPECT_EQ(model.getSessionNumber(), 3);
    model.deleteSessionMember(b);
    EXPECT_EQ(model.getSessionNumber(), 2);
}

TEST_F(ModelTest, DeletingAConnectionRemovesTheTasksThatNameItHeldOrNot)
{
    const quint64 conn = AddServer();
    const quint64 a = AddTask(conn);
    const quint64 b = AddTask(conn);
    // Tasks that name a connection the model does not hold.
    const quint64 orphan_a = AddTask(conn + 5);
    const quint64 orphan_b = AddTask(conn + 5);
    QVector<quint64> removed;
    // The tasks are found by the connection id they carry, not through the connection object, so
    // orphans are removed and their ids returned. The two tasks of the real connection stay.
    model.deleteConnectionMember(conn + 5, removed);
    EXPECT_EQ(removed, (QVector<quint64>{orphan_a, orphan_b}));
    EXPECT_EQ(model.getSessionNumber(), 2);

    removed.clear();
    model.deleteConnectionMember(conn, removed);
    EXPECT_EQ(removed, (QVector<quint64>{a, b}));
    EXPECT_TRUE(model.isConnectionPoolEmpty());
    EXPECT_EQ(model.getSessionNumber(), 0);
}

// Three groups show in the table. An I/O error stops the share monitor and makes the reconnect
// monitor try again after 5. Login, certificate and version errors stop both. A changed
// certificate pauses the connection without touching either monitor, and an unknown error leaves
// it connected.
TEST_F(ModelTest, AConnectionErrorSetsStatusAndMonitors)
{
    const struct {
        C::ConnectionError error;
        C::ConnectionStatus status;
        QStringList autoconn;
        QStringList share;
    } cases[] = {
        {C::CONN_ERR_IO, C::CONN_STAT_PAUSE, {"setFreq 5", "wakeUp"}, {"stopThread", "wait"}},
        {C::CONN_ERR_AUTH, C::CONN_STAT_PAUSE, {"stopThread", "wait"}, {"stopThread", "wait"}},
        {C::CONN_ERR_SSL_VERIFY_FAIL, C::CONN_STAT_PAUSE, {"stopThread", "wait"}, {"stopThread", "wait"}},
        {C::CONN_ERR_VERSION_OLD_SERVER, C::CONN_STAT_PAUSE, {"stopThread", "wait"}, {"stopThread", "wait"}},
        {C::CONN_ERR_SSL_CHANGE, C::CONN_STAT_PAUSE, {}, {}},
        {C::CONN_ERR_UNKNOWN, C::CONN_STAT_CONNECTED, {}, {}},
        {C::CONN_ERR_OK, C::CONN_STAT_CONNECTED, {}, {}},
    };
    for (const auto& c : cases) {
        const quint64 conn = AddServer();
        const quint64 sess = AddTask(conn);
        // Neither outcome in the table is CONNECTING, so the status checked below must have been
        // written by handleConnectionError.
        model.setConnectionStatus(conn, C::CONN_STAT_CONNECTING);
        model.lockBH();
        // Drops the calls made when the server was added; what remains comes from the error.
        model.connectionObject(conn)->autoConnMonitor()->clearCalls();
        model.connectionObject(conn)->shareMonitor()->clearCalls();
        model.unlockBH();

        now += 1000;
        model.handleConnectionError(conn, c.error);
        model.lockBH();
        EXPECT_EQ(Calls(model.connectionObject(conn)->autoConnMonitor()), c.autoconn) << c.error;
        EXPECT_EQ(Calls(model.connectionObject(conn)->shareMonitor()), c.share) << c.error;
        if (c.status == C::CONN_STAT_CONNECTED) {
            // Ending as connected also restarts the connect time. The clock moved by a second
            // above, so the value differs from that of the adding.
            EXPECT_EQ(model.connectionObject(conn)->getLastConnectTime(), now.load());
        }
        model.unlockBH();
        EXPECT_EQ(StoredOf(sess).connection_status, c.status) << c.error;
        EXPECT_EQ(StoredOf(sess).connection_error, c.error) << c.error;
    }
}

// Covers what one reconnect pass means for the daemons, given the error held and the error last
// reported. "No change" becomes a resume if an I/O error is held and nothing otherwise. A failure
// becomes an I/O error if a login error or another server was reported before.
TEST_F(ModelTest, AReconnectResultBecomesADaemonCommand)
{
    const struct {
        const char* name;
        int result;
        C::ConnectionError error;
        C::ConnectionError reported;
        // Matters in two ways: it gives the interval that a success goes back to, 1800 for 258 and
        // 3600 for 2, and a failure while an I/O error is held lengthens the interval for 258 but
        // not for 2.
        int c_mode;
        B::ControlCmd cmd;
        // Compared just for CTRL_CONN_ERR, the command that carries an error; in the other rows it
        // is a filler.
        C::ConnectionError cmd_error;
        QStringList autoconn;
    } cases[] = {
        {"fail", AC::AC_FAIL, C::CONN_ERR_OK, C::CONN_ERR_OK, 258, B::CTRL_NOOP, C::CONN_ERR_OK, {}},
        {"fail on hopwire after io",
         AC::AC_FAIL,
         C::CONN_ERR_IO,
         C::CONN_ERR_OK,
         258,
         B::CTRL_NOOP,
         C::CONN_ERR_OK,
         {"increaseFreq"}},
        {"fail direct after io",
         AC::AC_FAIL,
         C::CONN_ERR_IO,
         C::CONN_ERR_OK,
         2,
         B::CTRL_NOOP,
         C::CONN_ERR_OK,
         {}},
        {"fail after a reported auth error",
         AC::AC_FAIL,
         C::CONN_ERR_OK,
         C::CONN_ERR_AUTH,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_IO,
         {}},
        {"fail after a reported other server",
         AC::AC_FAIL,
         C::CONN_ERR_OK,
         C::CONN_ERR_BHID_CHANGE,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_IO,
         {}},
        {"fail after a reported io error",
         AC::AC_FAIL,
         C::CONN_ERR_OK,
         C::CONN_ERR_IO,
         2,
         B::CTRL_NOOP,
         C::CONN_ERR_OK,
         {}},
        {"no change after io",
         AC::AC_NOCHANGE,
         C::CONN_ERR_IO,
         C::CONN_ERR_OK,
         258,
         B::CTRL_RESUME,
         C::CONN_ERR_OK,
         {"setFreq 1800"}},
        {"no change", AC::AC_NOCHANGE, C::CONN_ERR_OK, C::CONN_ERR_OK, 2, B::CTRL_NOOP, C::CONN_ERR_OK, {}},
        {"other server",
         AC::AC_BH_ID_CHANGE,
         C::CONN_ERR_OK,
         C::CONN_ERR_OK,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_BHID_CHANGE,
         {}},
        {"other path",
         AC::AC_CONNECTION_CHANGE,
         C::CONN_ERR_IO,
         C::CONN_ERR_OK,
         2,
         B::CTRL_RELOAD,
         C::CONN_ERR_OK,
         {"setFreq 3600"}},
        {"old server",
         AC::AC_VERSION_UNSUPPORT_OLD_SERVER,
         C::CONN_ERR_OK,
         C::CONN_ERR_OK,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_VERSION_OLD_SERVER,
         {}},
        {"old client",
         AC::AC_VERSION_UNSUPPORT_OLD_CLIENT,
         C::CONN_ERR_OK,
         C::CONN_ERR_OK,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_VERSION_OLD_CLIENT,
         {}},
        {"auth", AC::AC_AUTH_ERR, C::CONN_ERR_OK, C::CONN_ERR_OK, 2, B::CTRL_CONN_ERR, C::CONN_ERR_AUTH, {}},
        {"interrupt", AC::AC_INTERRUPT, C::CONN_ERR_IO, C::CONN_ERR_OK, 2, B::CTRL_NOOP, C::CONN_ERR_OK, {}},
        {"certificate",
         AC::AC_SSL_VERIFY_FAIL,
         C::CONN_ERR_OK,
         C::CONN_ERR_OK,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_SSL_VERIFY_FAIL,
         {}},
        {"certificate changed",
         AC::AC_SSL_CHANGE,
         C::CONN_ERR_OK,
         C::CONN_ERR_OK,
         2,
         B::CTRL_CONN_ERR,
         C::CONN_ERR_SSL_CHANGE,
         {}},
        {"working", AC::AC_WORKING, C::CONN_ERR_OK, C::CONN_ERR_OK, 2, B::CTRL_NOOP, C::CONN_ERR_OK, {}},
        {"unknown", 99, C::CONN_ERR_OK, C::CONN_ERR_OK, 2, B::CTRL_NOOP, C::CONN_ERR_OK, {}},
    };
    for (const auto& c : cases) {
        const quint64 conn = AddServer(c.c_mode);
        model.setConnectionError(conn, c.error);
        model.setConnReportError(conn, c.reported);
        model.lockBH();
        // Adding the server already set the interval and woke the monitor. Those calls must go, or
        // the rows with an empty list would fail.
        model.connectionObject(conn)->autoConnMonitor()->clearCalls();
        model.unlockBH();
        B::DaemonCmd cmd;
        // Returns 0 even for the unknown result 99, which gives CTRL_NOOP. A failure is kept for
        // connections the model does not hold.
        EXPECT_EQ(model.handleAutoConnResult(conn, c.result, cmd), 0) << c.name;
        EXPECT_EQ(cmd.cmd, c.cmd) << c.name;
        if (cmd.cmd == B::CTRL_CONN_ERR) {
            EXPECT_EQ(cmd.u.conn_error, c.cmd_error) << c.name;
        }
        model.lockBH();
        EXPECT_EQ(Calls(model.connectionObject(conn)->autoConnMonitor()), c.autoconn) << c.name;
        model.unlockBH();
    }
}

TEST_F(ModelTest, APassThatFoundAnotherPathStoresItAndEveryPassIsReported)
{
    const quint64 conn = AddServer();
    std::vector<std::pair<qulonglong, int>> reports;
    // No receiver object is named, so the lambda runs inside the emit itself and the reports are
    // complete without an event loop.
    QObject::connect(&model, &BHManager::sigReportAutoConnResult_StartToDaemonManager,
                     [&reports](qulonglong id, int result) { reports.emplace_back(id, result); });
    model.lockBH();
    ConnectionObj* obj = model.connectionObject(conn);
    model.unlockBH();

    ConnectionInfo moved = obj->getConnectionInfo();
    moved.server_ip = "127.0.0.2";
    moved.server_port = 6690;
    ProxyInfo proxy;
    proxy.proxy_ip = "proxy.example";
    proxy.proxy_port = 3128;
    TunnelInfo tunnel;
    tunnel.use_tunnel = true;
    // The new path is passed here as well, but AC_NOCHANGE must ignore it: the address stays
    // 127.0.0.1.
    obj->handleAutoConnResult(AC::AC_NOCHANGE, moved, proxy, tunnel, VersionInfo());
    EXPECT_EQ(obj->getConnectionInfo().server_ip, "127.0.0.1");
    obj->handleAutoConnResult(AC::AC_CONNECTION_CHANGE, moved, proxy, tunnel, VersionInfo());
    EXPECT_EQ(obj->getConnectionInfo().server_ip, "127.0.0.2");
    EXPECT_EQ(obj->getProxyInfo().proxy_ip, "proxy.example");
    EXPECT_TRUE(obj->getTunnelInfo().use_tunnel);

    ConnectionEntry stored;
    // Read from the database: the path must be stored there as well as in the object, or it would
    // be lost at the next start.
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(conn, stored), 0);
    EXPECT_EQ(stored.connection_info.server_ip, "127.0.0.2");
    EXPECT_EQ(stored.connection_info.server_port, 6690);
    EXPECT_EQ(stored.proxy_info.proxy_port, 3128);
    // Both passes are reported, in order, including the one that changed nothing.
    EXPECT_EQ(reports, (std::vector<std::pair<qulonglong, int>>{{conn, AC::AC_NOCHANGE},
                                                                {conn, AC::AC_CONNECTION_CHANGE}}));

    // The share monitor's findings reach the daemon manager too.
    std::vector<qulonglong> mounted;
    QObject::connect(&model, &BHManager::sigResumeSessionForMounted_StartToDaemonManager,
                     [&mounted](qulonglong id) { mounted.push_back(id); });
    // Emitted in the monitor's place. The id passes from the share monitor through the connection
    // object to the manager's own signal, so 42 need not be a task the model holds.
    emit obj->shareMonitor()->sigResumeSessionForMounted_StartToConnectionObj(42);
    EXPECT_EQ(mounted, std::vector<qulonglong>{42});
}

// The 30 s are counted on a clock that never goes back: a report of
// "connecting" means a lost server only once 30 s have really passed since
// the last connected one, whatever the time of day does meanwhile.
TEST_F(ModelTest, AConnectingReportMeansALostServerAfter30Seconds)
{
    const quint64 conn = AddServer();
    const quint64 sess = AddTask(conn);
    // Both start as true, so the false values checked first must have been written by the call.
    bool changed = true;
    bool io = true;
    const auto report = [&](C::ConnectionStatus status) {
        EXPECT_EQ(model.handleConnectionStatusChanged(conn, status, changed, io), 0);
    };
    // Exactly 30000 ms since the server was added is still within the limit; the 1 ms added below
    // makes 30001 and counts as lost.
    now += 30000;
    report(C::CONN_STAT_CONNECTING);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(io) << "exactly 30 s";
    now += 1;
    report(C::CONN_STAT_CONNECTING);
    EXPECT_TRUE(io);
    EXPECT_FALSE(changed);
    C::ConnectionStatus held = C::CONN_STAT_UNKNOWN;
    model.getConnectionStatus(conn, held);
    EXPECT_EQ(held, C::CONN_STAT_CONNECTED) << "connecting is never stored";

    model.setConnectionError(conn, C::CONN_ERR_IO);
    report(C::CONN_STAT_CONNECTING);
    // Once the I/O error is held, the same report does not announce it again.
    EXPECT_FALSE(io) << "an I/O error is already held";
    model.setConnectionError(conn, C::CONN_ERR_OK);

    // Not a change, since the held status was connected all along, but it does restart the 30 s.
    report(C::CONN_STAT_CONNECTED);
    EXPECT_FALSE(changed);
    now += 29000;
    report(C::CONN_STAT_CONNECTING);
    // 29000 ms since the connected report, though 59001 ms since the server was added. Without the
    // restart this would count as lost.
    EXPECT_FALSE(io) << "the connected report restarted the count";

    report(C::CONN_STAT_PAUSE);
    EXPECT_TRUE(changed);
    EXPECT_EQ(StoredOf(sess).connection_status, C::CONN_STAT_PAUSE);
    EXPECT_EQ(model.handleConnectionStatusChanged(conn + 1, C::CONN_STAT_PAUSE, changed, io), -1);
}

// A faster clock (the program's DV_MODEL_CLOCK_RATE) goes on from where the
// steady clock stood, so connected times taken before it stay in the past.
TEST_F(ModelTest, AFasterModelClockGoesOnFromTheSteadyOne)
{
    // Removes the fixture's clock, since this test is about the real one.
    SetModelClock({});
    const int64_t steady = ModelClockNow();
    SetModelClockRate(10);
    const int64_t first = ModelClockNow();
    // Changing the rate must not make the time jump back, or times taken before would lie in the
    // future.
    EXPECT_GE(first, steady);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The sleep lasts at least 20 ms, which makes 200 at rate 10. The 10 taken off leave room for
    // a part of a millisecond lost in rounding.
    EXPECT_GE(ModelClockNow() - first, 10 * 20 - 10) << "20 ms count as 200";
    // The rate outlives this test unless it is set back, since TearDown resets just the clock.
    SetModelClockRate(1);
    EXPECT_GE(ModelClockNow(), steady);
}

TEST_F(ModelTest, TheControlCentreSeesAWishBeforeItIsCarriedOut)
{
    // GetUISessionStatus takes nothing but a task id and reads the shared model and cache, so the
    // fixture's own pair cannot be used here.
    BHManager& shared = *BHManager::getInstance();
    PauseCache& wishes = *PauseCache::getInstance();
    SessionInfo info;
    info.session_id = 9001;
    info.conn_id = 9000;
    shared.addSessionMember(info);
    wishes.addSession(9000, 9001);
    shared.setSessionStatus(9001, S::SESSION_STAT_SYNCING);
    EXPECT_EQ(GetUISessionStatus(9001), S::SESSION_STAT_SYNCING);
    wishes.setSession(9001, PauseCache::PC_PAUSE);
    // The model still holds SYNCING; the answer comes from the wish. A resume wish shows as up to
    // date in the same way.
    EXPECT_EQ(GetUISessionStatus(9001), S::SESSION_STAT_PAUSE);
    wishes.setSession(9001, PauseCache::PC_RESUME);
    EXPECT_EQ(GetUISessionStatus(9001), S::SESSION_STAT_UPTODATE);
    // Both shared objects outlive the test, so the task is removed from each of them.
    wishes.removeSession(9001);
    shared.deleteSessionMember(9001);
    EXPECT_EQ(GetUISessionStatus(9001), S::SESSION_STAT_UNKNOWN);
}

// Every line the model writes at its most verbose, secrets in every field
// that can hold one: none of them reaches the log.
TEST_F(ModelTest, NoSecretReachesTheLog)
{
    // Every log category is at its most verbose, so that lines which are normally left out are
    // searched too.
    const dvtest::LogCapture log(
        "daemon_mgr_debug=7\nproto_ui_debug=7\nui_component=7\nsystem_db_debug=7\nfile_op_debug=7\n");
    const quint64 conn = AddServer(258);
    const quint64 sess = AddTask(conn);
    ConnectionEntry entry = Entry(258);
    entry.connection_info.conn_id = conn;
    model.updateConnectionMember(entry);
    pause.setSession(sess, PauseCache::PC_PAUSE);
    B::BHStatus status;
    bool all_error = false;
    model.getBHStatusByConnId(conn, status, all_error);
    model.getSystemStatus();
    model.handleConnectionError(conn, C::CONN_ERR_IO);
    B::DaemonCmd cmd;
    // Runs one past AC_UNKNOWN, so the branch for an unexpected result writes its log lines as
    // well.
    for (int result = AC::AC_WORKING; result <= AC::AC_UNKNOWN + 1; ++result)
        model.handleAutoConnResult(conn, result, cmd);
    model.lockBH();
    ConnectionObj* obj = model.connectionObject(conn);
    model.unlockBH();
    obj->handleAutoConnResult(AC::AC_CONNECTION_CHANGE, entry.connection_info, entry.proxy_info,
                              entry.tunnel_info, VersionInfo());
    std::list<ustring> folders;
    // The entry points at port 1 of the local machine and the call is expected to fail. It is made
    // for the line it logs, which is looked for below.
    EXPECT_LT(model.handleGetServerFolderList(conn, 3, "/docs", folders), 0);
    model.shutdownAll();

    const std::string text = log.Text();
    // Proves that the capture works. With an empty log the search for secrets would pass without
    // having checked anything.
    EXPECT_NE(text.find("handleGetServerFolderList view_id = [3], path = [/docs]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[DEBUG]"), std::string::npos) << text;
    // The values that Entry puts in the account password, the session and the proxy password.
    for (const char* secret : {"account-secret", "session-token-1234", "proxy-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

} // namespace
