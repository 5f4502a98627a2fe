// The daemon manager's notices and errors and the client error handler's
// reactions, against a stand-in daemon that records every request, over a
// real "sys.sqlite", real event databases and the real model.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/eventdb/event-db-sql.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/system-db/client-db-layout.h"
#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/thread-call.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/daemon/linked-daemon.h"
#include "ui-client/ui-client2/daemon/client-error-handler.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using Actions = std::vector<std::string>;
using clientdbtest::RawDb;
using dvtest::LogCapture;
using uicoretest::RecordingDaemon;

// Spells an expected request as RecordingDaemon lists it: Of("pause", 4, 12) is "pause 4 12" and
// Of("pause", 4) is "pause 4". A second id of 0 means there is none and is left out.
std::string Of(const char* action, quint64 a, quint64 b = 0)
{
    return std::string(action) + " " + std::to_string(a) + (b ? " " + std::to_string(b) : "");
}

// Builds a notice from key and value pairs. A value may itself be a Notice, which is how the
// nested error member with its reason and code is made.
PObject Notice(std::initializer_list<std::pair<const char*, PObject>> members)
{
    PObject notice;
    for (const auto& [key, value] : members)
        notice[key] = value;
    return notice;
}

// Negative codes travel as unsigned 64-bit integers in two's complement: -5 is sent as
// 18446744073709551611, and the receiver has to turn it back into a signed number.
PObject Signed(int64_t value)
{
    return PObject(static_cast<uint64_t>(value));
}

// The five file lists belong to the process and not to a test, so the fixture empties them before
// and after a test to keep entries from leaking into the next.
void ClearLists()
{
    for (FileEventQ2* list : {SystemInfoManager::getRecentFileList(), SystemInfoManager::getSyncingFileList(),
                              SystemInfoManager::getErrorFileList(), SystemInfoManager::getReadOnlyFileList(),
                              SystemInfoManager::getNoPermFileList()})
        list->clear();
}

// Sets up client folders, the system database, the model and a manager for one test. Unless a test
// starts the manager's thread, its slots run on the test's own thread and their effects can be
// checked as soon as the call returns.
class DaemonNoticesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before the database file can be created in it.
        uicoretest::MakeFolders(root.Real("data/db"));
        ASSERT_EQ(SystemDB::initialize(root.Real("data/db/sys.sqlite")), 0);
        ClearLists();
        // The direct connection runs the counter inside the emitting call, so no event loop is
        // needed before package_checks is read.
        QObject::connect(
            &manager, &DaemonManager::sigPackageVersionCheck_StartToClientManager, &manager,
            [this] { ++package_checks; }, Qt::DirectConnection);
    }
    void TearDown() override
    {
        // The model, the manager's map and the database are shared by the whole process. The users
        // of the stored data are shut down first and the database is closed after them.
        BHManager::getInstance()->shutdownAll();
        DaemonManager::clearMap();
        SystemDB::destroy();
        ClearLists();
    }

    // A stored server of that build, in the model.
    ConnectionEntry Server(long build = 3500)
    {
        ConnectionEntry entry = uicoretest::Connection();
        entry.connection_info.linked = 1;
        entry.connection_info.version_info.build_number = build;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info),
                  0);
        // The server is stored first and then put in the model, so both know the same connection
        // id.
        manager.addConnectionMember(entry);
        return entry;
    }
    // A stored task of the server, in the model, with an event database
    // holding one event and sync id 4711 and a row of each folder filter.
    SessionInfo Task(const ConnectionEntry& entry, const std::string& name, bool enabled = true)
    {
        SessionInfo info;
        info.share_name = name;
        info.view_id = 9;
        info.node_id = 11;
        info.conn_id = entry.connection_info.conn_id;
        info.sync_folder = sync / name;
        if (!enabled)
            info.setDisabled();
        uicoretest::MakeFolders(info.sync_folder.str());
        // info has no session id before it is stored. The steps below need that id for the session
        // folder, the event database and the filter rows, so they cannot be moved ahead of this
        // one.
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        manager.addSessionMember(info);
        uicoretest::MakeFolders(SessionFolderPath(info.session_id) + "/db");
        const RawDb events(EventDb(info.session_id));
        // The schema already brings the sync_id row, which is why the next statement updates it
        // and does not insert it. Had the row been missing, the update would succeed without
        // effect, and ServerState would show no 4711.
        EXPECT_EQ(events.Exec(eventdb_sql::kSchema), 0);
        EXPECT_EQ(events.Exec("INSERT INTO event_table (fileType, isExist, syncID, maxSyncID, fileSize,"
                              " fileModTime, localFileModTime, fileCheckSum, path)"
                              " VALUES (1, 1, 9, 9, 1, 1, 1, 'x', '/a');"
                              "UPDATE config_table SET value = '4711' WHERE key = 'sync_id';"),
                  0);
        // One filter database serves all tasks of a test. The tables are therefore created only if
        // absent, and rows are told apart by sess_id.
        const RawDb filters(FilterDb());
        const std::string id = std::to_string(info.session_id);
        EXPECT_EQ(filters.Exec("CREATE TABLE IF NOT EXISTS filter_table (sess_id INTEGER NOT NULL,"
                               " sync_id INTEGER NOT NULL, type INTEGER NOT NULL, path VARCHAR NOT NULL);"
                               "CREATE TABLE IF NOT EXISTS filter_range_table (sess_id INTEGER NOT NULL,"
                               " sync_id INTEGER NOT NULL, type INTEGER NOT NULL, path VARCHAR NOT NULL);"
                               "INSERT INTO filter_table VALUES (" +
                               id + ", 0, 1, 'a'); INSERT INTO filter_range_table VALUES (" + id +
                               ", 0, 1, 'b');"),
                  0);
        return info;
    }
    static std::string EventDb(quint64 id) { return SessionFolderPath(id) + "/db/event-db.sqlite"; }
    std::string FilterDb() const { return root.Real("data/db/filter.sqlite"); }
    // Event rows, sync id and filter rows of the task: "1 4711 2" before a reset.
    std::string ServerState(quint64 id) const
    {
        // Adds the rows of both filter tables, so a fresh task gives 1 + 1 = 2. After a reset the
        // whole string is "0 0 0".
        const RawDb events(EventDb(id));
        const RawDb filters(FilterDb());
        const std::string sid = std::to_string(id);
        const int rows =
            std::stoi(filters.One("SELECT count(*) FROM filter_table WHERE sess_id = " + sid + ";")) +
            std::stoi(filters.One("SELECT count(*) FROM filter_range_table WHERE sess_id = " + sid + ";"));
        return events.One("SELECT count(*) FROM event_table;") + " " +
               events.One("SELECT value FROM config_table WHERE key = 'sync_id';") + " " +
               std::to_string(rows);
    }
    // Reads the task back from the database, so a test can tell a stored change from one made just
    // in the model.
    static SessionInfo StoredTask(quint64 id)
    {
        SessionInfo stored;
        EXPECT_EQ(SystemDB::getSessionInfoBySessionID(id, stored), 0);
        return stored;
    }
    static long StoredBuild(quint64 conn_id)
    {
        ConnectionInfo stored;
        EXPECT_EQ(SystemDB::getConnectionInfoById(conn_id, stored), 0);
        return stored.version_info.build_number;
    }
    // The model's view of a task, to be held against StoredTask. The error starts as OK here, so
    // an OK by itself proves little; the tests compare it together with the status.
    static std::pair<S::SessionStatus, S::SessionError> ModelTask(quint64 id)
    {
        S::SessionStatus status = S::SESSION_STAT_UNKNOWN;
        S::SessionError error = S::SESSION_ERR_OK;
        BHManager::getInstance()->getSessionStatus(id, status);
        BHManager::getInstance()->getSessionError(id, error);
        return {status, error};
    }
    // Session and path are enough for contains to match an entry that came from a notice, whatever
    // its other fields hold.
    static FileEvent File(quint64 session, const char* path)
    {
        FileEvent e;
        e.m_session_id = session;
        e.m_path = path;
        return e;
    }

    // Members are destroyed in reverse order, so the manager goes before the folders it works on.
    uicoretest::ClientRoot root;
    dvtest::TempDir sync;
    DaemonManager manager{nullptr};
    int package_checks = 0;
};

TEST_F(DaemonNoticesTest, FileNoticesReachTheirListsAndAFailedFileIsListedOnce)
{
    FileEventQ2* const errors = SystemInfoManager::getErrorFileList();
    const PObject locked = Notice({{"notify", "locked_file"},
                                   {"session_id", 3},
                                   {"path", "/a/b.txt"},
                                   {"event_type", 3},
                                   {"report_time", 77},
                                   {"error", Notice({{"reason", "in use"}, {"code", Signed(-5)}})}});
    manager.slotHandleDaemonNotify_StartFromMessageHandler(locked);
    // The same failure is reported a second time on purpose: the list must still hold one entry.
    manager.slotHandleDaemonNotify_StartFromMessageHandler(locked);
    ASSERT_EQ(errors->numOfItem(), 1);
    FileEvent held;
    ASSERT_TRUE(errors->peekFirst(held));
    EXPECT_EQ(held.m_error_reason.str(), "in use");
    // The code was sent as an unsigned number and must come back as the signed -5.
    EXPECT_EQ(held.m_error_code, -5);
    EXPECT_EQ(held.m_report_time, 77u);

    for (const auto& [kind, list] :
         {std::pair<const char*, FileEventQ2*>{"syncing_file", SystemInfoManager::getSyncingFileList()},
          {"readonly_file", SystemInfoManager::getReadOnlyFileList()},
          {"no_perm_file", SystemInfoManager::getNoPermFileList()}}) {
        SCOPED_TRACE(kind);
        manager.slotHandleDaemonNotify_StartFromMessageHandler(
            Notice({{"notify", kind}, {"session_id", 3}, {"path", "/a/b.txt"}}));
        EXPECT_TRUE(list->contains(File(3, "/a/b.txt")));
    }
    // The file synced after all: its failure is forgotten.
    manager.slotHandleDaemonNotify_StartFromMessageHandler(
        Notice({{"notify", "recent_file"}, {"session_id", 3}, {"path", "/a/b.txt"}}));
    EXPECT_EQ(errors->numOfItem(), 0);
    EXPECT_TRUE(SystemInfoManager::getRecentFileList()->contains(File(3, "/a/b.txt")));
}

TEST_F(DaemonNoticesTest, BadFileAndErrorNoticesAreLoggedAndChangeNothing)
{
    LogCapture log("daemon_mgr_debug=7\n");
    RecordingDaemon daemon;
    const ConnectionEntry entry = Server();
    const SessionInfo task = Task(entry, "a");
    FileEventQ2* const errors = SystemInfoManager::getErrorFileList();
    errors->push(File(task.session_id, "/kept"));
    const uint64_t max = ~uint64_t(0);
    // Fifteen notices, most of them spoilt in one way: a missing, empty or non-text path, a path
    // with a NUL, ids of the wrong type or range, unknown codes. The length of 4 keeps the NUL
    // inside "/a\0b", and 1 << 32 is one more than 32 bits can hold. The order counts, because the
    // loop further down replays the first nine by index.
    const std::vector<PObject> bad = {
        Notice({{"notify", "locked_file"}, {"session_id", 3}}),
        Notice({{"notify", "locked_file"}, {"session_id", 3}, {"path", ""}}),
        Notice({{"notify", "locked_file"}, {"session_id", 3}, {"path", PObject(std::string("/a\0b", 4))}}),
        Notice({{"notify", "locked_file"}, {"session_id", 3}, {"path", 5}}),
        Notice({{"notify", "locked_file"}, {"session_id", "3"}, {"path", "/x"}}),
        Notice({{"notify", "error"}, {"error_type", Signed(-15)}, {"session_id", max}}),
        Notice({{"notify", "error"}, {"error_type", Signed(-15)}, {"connection_id", 999}}),
        Notice({{"notify", "error"}, {"error_type", "-15"}, {"session_id", task.session_id}}),
        Notice({{"notify", "error"}, {"error_type", Signed(-15)}, {"session_id", "1"}}),
        Notice({{"notify", "error"}, {"error_type", Signed(-2)}, {"session_id", task.session_id}}),
        Notice({{"notify", "error"}, {"error_type", max}, {"session_id", task.session_id}}),
        Notice({{"notify", "locked_file"}, {"session_id", max}, {"path", "/x"}}),
        Notice({{"notify", "recent_file"},
                {"session_id", 3},
                {"path", "/x"},
                {"report_time", uint64_t(1) << 32}}),
        Notice({{"no notify", 1}}),
        PObject("text"),
    };
    for (const PObject& notice : bad)
        manager.slotHandleDaemonNotify_StartFromMessageHandler(notice);
    // None of the notices may lead to a request, not even the one with code -2, which does clear
    // the task's failed files.
    EXPECT_EQ(daemon.Actions(), Actions{});
    const auto before = ModelTask(task.session_id);
    EXPECT_EQ(SystemInfoManager::getErrorFileList()->numOfItem(), 0) << "-2 clears the task's files";
    errors->push(File(task.session_id, "/kept"));
    // Indexes 0 to 8 are the notices ahead of the -2 one. Replayed without it, they must leave
    // both the listed file and the task's model state alone.
    for (size_t i = 0; i < 9; ++i)
        manager.slotHandleDaemonNotify_StartFromMessageHandler(bad[i]);
    EXPECT_EQ(errors->numOfItem(), 1);
    EXPECT_EQ(ModelTask(task.session_id), before);
    EXPECT_TRUE(log.Has("file path changed file is empty")) << log.Text();
    EXPECT_TRUE(log.Has("file path holds a NUL")) << log.Text();
    EXPECT_TRUE(log.Has("is no id: notice dropped")) << log.Text();
    EXPECT_TRUE(log.Has("report_time of a file notice is out of range")) << log.Text();
    EXPECT_TRUE(log.Has("failed to get connection info of connection 999")) << log.Text();
    EXPECT_TRUE(log.Has("is no error code")) << log.Text();
    EXPECT_TRUE(log.Has("unhandled daemon error code -2")) << log.Text();
    EXPECT_TRUE(log.Has("unknown notify")) << log.Text();
}

TEST_F(DaemonNoticesTest, EachSessionErrorTakesItsReaction)
{
    // What one error code must cause: the request sent, the task's status and error in the model,
    // and the two flags stored in the database.
    struct Case {
        int64_t error_type;
        Actions sent;
        S::SessionStatus status;
        S::SessionError error;
        bool stored_enabled;
        bool stored_read_only;
    };
    const ConnectionEntry entry = Server();
    // Three kinds of reaction. Codes -15, -22 and -29 pause the task and leave it enabled in the
    // database. Codes -17, -20 and -31 remove it from the daemon and store it as disabled. Code
    // -26 keeps it running but makes it read-only.
    for (const Case& c : std::vector<Case>{
             {-15, {"pause"}, S::SESSION_STAT_PAUSE, S::SESSION_ERR_QUOTA, true, false},
             {-22, {"pause"}, S::SESSION_STAT_PAUSE, S::SESSION_ERR_LOCAL_DISKFULL, true, false},
             {-29, {"pause"}, S::SESSION_STAT_PAUSE, S::SESSION_ERR_NOT_MOUNTED, true, false},
             {-17, {"remove_session"}, S::SESSION_STAT_STOP, S::SESSION_ERR_SYNCFOLDER_MISS, false, false},
             {-20, {"remove_session"}, S::SESSION_STAT_STOP, S::SESSION_ERR_UNKNOWN, false, false},
             {-31, {"remove_session"}, S::SESSION_STAT_STOP, S::SESSION_ERR_INITIAL, false, false},
             {-26, {"reload_session"}, S::SESSION_STAT_UPTODATE, S::SESSION_ERR_OK, true, true},
         }) {
        SCOPED_TRACE(c.error_type);
        RecordingDaemon daemon;
        // A new task for each row, named after the code ("t15" for -15), so a task paused or
        // disabled by one row does not affect the next.
        const SessionInfo task = Task(entry, "t" + std::to_string(-c.error_type));
        // Starting from up to date makes a change to pause or stop visible; for -26 this status
        // has to survive.
        BHManager::getInstance()->setSessionStatus(task.session_id, S::SESSION_STAT_UPTODATE);
        // A failed file is listed beforehand, because each of these reactions must also forget the
        // task's failures.
        SystemInfoManager::getErrorFileList()->push(File(task.session_id, "/failed"));
        manager.slotHandleDaemonNotify_StartFromMessageHandler(Notice(
            {{"notify", "error"}, {"error_type", Signed(c.error_type)}, {"session_id", task.session_id}}));
        // ASSERT, since the -26 branch below reads the first recorded request.
        ASSERT_EQ(daemon.Actions(), (Actions{Of(c.sent[0].c_str(), task.session_id)}));
        EXPECT_EQ(ModelTask(task.session_id), std::make_pair(c.status, c.error));
        EXPECT_EQ(StoredTask(task.session_id).isEnabled(), c.stored_enabled);
        EXPECT_EQ(StoredTask(task.session_id).isReadOnly(), c.stored_read_only);
        EXPECT_EQ(SystemInfoManager::getErrorFileList()->numOfItem(), 0);
        if (c.error_type == -26) {
            // The reload carries the new permission and asks for no reload of the filters.
            const PObject reload = daemon.Requests()[0];
            EXPECT_TRUE(reload["read_only"].asBool());
            EXPECT_FALSE(reload["do_reload_filter"].asBool());
            // Already read-only now: a second notice sends nothing.
            daemon.Clear();
            manager.slotHandleDaemonNotify_StartFromMessageHandler(
                Notice({{"notify", "error"}, {"error_type", Signed(-26)}, {"session_id", task.session_id}}));
            EXPECT_TRUE(daemon.Actions().empty());
        }
    }
}

TEST_F(DaemonNoticesTest, APausedConnectionTellsTheDaemonByBothIdsForEachTask)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = Server();
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = Task(entry, "a");
    const SessionInfo b = Task(entry, "b");
    manager.handleConnectionError(conn, C::CONN_ERR_AUTH);
    // The connection is paused first and its tasks after it, in the order they were added. The
    // task requests name both the connection and the session.
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("pause", conn), Of("pause", conn, a.session_id), Of("pause", conn, b.session_id)}));
    C::ConnectionStatus status = C::CONN_STAT_UNKNOWN;
    C::ConnectionError error = C::CONN_ERR_OK;
    BHManager::getInstance()->getConnectionStatus(conn, status);
    BHManager::getInstance()->getConnectionError(conn, error);
    EXPECT_EQ(status, C::CONN_STAT_PAUSE);
    EXPECT_EQ(error, C::CONN_ERR_AUTH);

    daemon.Clear();
    // An unknown error on a known connection and a known error on an unknown connection both end
    // without a request.
    manager.handleConnectionError(conn, C::CONN_ERR_UNKNOWN);
    manager.handleConnectionError(777, C::CONN_ERR_IO);
    EXPECT_TRUE(daemon.Actions().empty());
}

TEST_F(DaemonNoticesTest, TheCodeTablesMapWhatTheyKnowAndLogTheRest)
{
    LogCapture log("error_handler=7\n");
    EXPECT_EQ(ToConnectionError(ErrorHandler::ERROR_UI_SSL_CHANGE), C::CONN_ERR_SSL_CHANGE);
    EXPECT_EQ(ToConnectionError(ErrorHandler::ERROR_UI_IO), C::CONN_ERR_IO);
    // A code that has no place in a table gives the UNKNOWN error, and the log keeps its number,
    // here 15, so that it is not lost.
    EXPECT_EQ(ToConnectionError(ErrorHandler::ERROR_DAEMON_INITIAL_WATCH), C::CONN_ERR_UNKNOWN);
    EXPECT_TRUE(log.Has("daemonErrToConnectionErr: umapped daemon error:[15]")) << log.Text();
    // The tables are separate: this one turns codes into task errors and logs under a text of its
    // own, so a gap in either can be told apart.
    EXPECT_EQ(ToSessionError(ErrorHandler::ERROR_DAEMON_PRIV_RO), S::SESSION_ERR_READ_ONLY);
    EXPECT_EQ(ToSessionError(ErrorHandler::ERROR_DAEMON_VIEW_INVALID_PATH), S::SESSION_ERR_UNKNOWN);
    EXPECT_TRUE(log.Has("daemonErrToSessionErr: umapped daemon error:[2]")) << log.Text();
}

// A refused token is verified by a path search, which against a server that
// never answers takes as long as the search's own limits allow: the
// handler thread meanwhile serves everything else, and the same error
// again is left to the search under way.
TEST_F(DaemonNoticesTest, AVerificationSearchesOffTheHandlerThread)
{
    LogCapture log("daemon_mgr_debug=7\nerror_handler=7\n");
    dvtest::EnsureQtApplication();
    RecordingDaemon daemon;
    // The system completes connections to a listening socket without accept, so the client gets
    // connected and then waits for an answer that does not come.
    IPCListener silent; // listens, never accepts
    const int port = silent.prepare(uicoretest::BasePort() + 2);
    ASSERT_GT(port, 0);
    ConnectionEntry entry = uicoretest::Connection();
    entry.connection_info.server_name = "127.0.0.1:" + std::to_string(port);
    entry.connection_info.server_port = port;
    entry.connection_info.linked = 1;
    ASSERT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info), 0);
    manager.addConnectionMember(entry);
    const SessionInfo task = Task(entry, "a");
    const PObject refused = Notice(
        {{"notify", "error"}, {"error_type", Signed(-6)}, {"connection_id", entry.connection_info.conn_id}});
    // Runs a function on the manager's thread. From startThread on, the test goes through it and
    // does not call the slots directly, since they belong to that thread.
    dvtest::ThreadCall on_manager{manager};
    manager.startThread();
    on_manager.Run([&] { manager.slotHandleDaemonNotify_StartFromMessageHandler(refused); });
    // The notice's -6 appears as code 5 in the log. Waiting for this line makes sure the search
    // has begun before the next steps test what happens beside it.
    ASSERT_TRUE(dvtest::WaitFor([&] { return log.Has("Verify error code: 5"); }, std::chrono::seconds(10)))
        << log.Text();

    // An unrelated request made during the search. It reaches the daemon only if the manager's
    // thread is free to serve it.
    on_manager.Run([&] { manager.slotReloadSession_StartFromControlCenter(task.session_id); });
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return daemon.Actions() == Actions{Of("reload_session", task.session_id)}; },
                        std::chrono::seconds(10)))
        << log.Text();
    on_manager.Run([&] { manager.slotHandleDaemonNotify_StartFromMessageHandler(refused); });
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return log.Has("is being verified already"); }, std::chrono::seconds(10)))
        << log.Text();
    // Without this the two checks above would prove nothing: had the search already failed, the
    // thread would have been free anyway.
    EXPECT_FALSE(log.Has("failed to verify error code 5")) << "the search ended early: " << log.Text();

    // The server goes away for good: the search fails and takes no reaction.
    silent.close();
    // The longer limit leaves the search time to run into its own limits after the listener has
    // closed.
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return log.Has("failed to verify error code 5"); }, std::chrono::seconds(60)))
        << log.Text();
    on_manager.Run([] {}); // the reaction under way has ended
    // Still the one reload: the failed verification has sent the daemon nothing.
    EXPECT_EQ(daemon.Actions(), Actions{Of("reload_session", task.session_id)});
    // One search for two notices, which shows that the second did not start its own.
    EXPECT_EQ(dvtest::CountOf(log.Text(), "Verify error code: 5"), 1u) << log.Text();
}

class UpgradeTest : public DaemonNoticesTest {
protected:
    // The handler's upgrade from build `from` to `to`, as the verification
    // prepared it.
    int Upgrade(const ConnectionEntry& entry, long to)
    {
        // The two entries differ in the build number alone, so whatever the upgrade does follows
        // from that number.
        ConnectionEntry fresh = entry;
        fresh.connection_info.version_info.build_number = to;
        PCClientErrorHandler handler;
        // Signal is connected to signal, and directly, so the handler's signal passes through the
        // manager to the fixture's counter before UpgradeConnection returns.
        QObject::connect(&handler, &PCClientErrorHandler::sigPackageVersionCheck_StartToDaemonManager,
                         &manager, &DaemonManager::sigPackageVersionCheck_StartToClientManager,
                         Qt::DirectConnection);
        return handler.UpgradeConnection(entry, fresh);
    }
};

TEST_F(UpgradeTest, CrossingBuild3207RebuildsEveryEnabledTaskAfterTheDaemonLetGo)
{
    RecordingDaemon daemon;
    const ConnectionEntry entry = Server(3207);
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = Task(entry, "a");
    // A disabled task between two enabled ones: it must be skipped in the requests to the daemon
    // and still be reset.
    const SessionInfo off = Task(entry, "off", false);
    const SessionInfo b = Task(entry, "b");
    EXPECT_EQ(ServerState(a.session_id), "1 4711 2");
    EXPECT_EQ(Upgrade(entry, 3208), 0);
    // Both removals come before the first task is added again. The daemon has to let go of the
    // tasks before their databases are reset, so the two phases must not be merged into one loop.
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("remove_session", a.session_id), Of("remove_session", b.session_id),
                       Of("add_session", conn, a.session_id), Of("resume", a.session_id),
                       Of("add_session", conn, b.session_id), Of("resume", b.session_id)}));
    // Requests 0 and 1 are the removals, so 2 is the first task added again. It asks for a merge,
    // its event database having just been emptied.
    EXPECT_EQ(daemon.Requests()[2]["sync_mode"].asString(), "merge");
    for (const SessionInfo& task : {a, off, b})
        EXPECT_EQ(ServerState(task.session_id), "0 0 0") << "every task is reset, enabled or not";
    EXPECT_TRUE(StoredTask(a.session_id).isEnabled());
    EXPECT_FALSE(StoredTask(off.session_id).isEnabled());
    EXPECT_EQ(StoredBuild(conn), 3208);
    EXPECT_EQ(package_checks, 1);

    // Past the split the tasks stay as they are.
    daemon.Clear();
    // entry still says 3207, so a copy with the new build is needed to start beyond the split.
    // From 3208 to 3300 the version is stored and the package check signalled, and nothing else
    // happens.
    ConnectionEntry now = entry;
    now.connection_info.version_info.build_number = 3208;
    EXPECT_EQ(Upgrade(now, 3300), 0);
    EXPECT_TRUE(daemon.Actions().empty());
    EXPECT_EQ(StoredBuild(conn), 3300);
    EXPECT_EQ(package_checks, 2);
}

TEST_F(UpgradeTest, WhenTheDaemonKeepsATaskNothingIsResetAndTheVersionStays)
{
    LogCapture log("error_handler=7\n");
    // The listed action is the one this daemon refuses; the others are accepted.
    RecordingDaemon daemon({"remove_session"});
    const ConnectionEntry entry = Server(3207);
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = Task(entry, "a");
    EXPECT_EQ(Upgrade(entry, 3208), -1);
    // After the refused removal the task is added and resumed again, so it goes on syncing as
    // before the attempt.
    EXPECT_EQ(daemon.Actions(), (Actions{Of("remove_session", a.session_id),
                                         Of("add_session", conn, a.session_id), Of("resume", a.session_id)}));
    // The event row, the sync id and both filter rows are untouched, since a reset may only follow
    // a successful removal.
    EXPECT_EQ(ServerState(a.session_id), "1 4711 2");
    EXPECT_TRUE(StoredTask(a.session_id).isEnabled());
    // With the old build still stored, a later attempt starts below the split again and does not
    // take the tasks for rebuilt.
    EXPECT_EQ(StoredBuild(conn), 3207);
    EXPECT_EQ(package_checks, 0);
    EXPECT_TRUE(log.Has("the daemon did not release session")) << log.Text();
}

TEST_F(UpgradeTest, ARefusedTaskIsDisabledAndTheVersionStays)
{
    RecordingDaemon daemon({"add_session"});
    const ConnectionEntry entry = Server(3207);
    const quint64 conn = entry.connection_info.conn_id;
    const SessionInfo a = Task(entry, "a");
    const SessionInfo b = Task(entry, "b");
    EXPECT_EQ(Upgrade(entry, 3208), -1);
    // Both removals succeed, the first task is refused when added and is then removed once more.
    // No request to add the second one follows.
    EXPECT_EQ(daemon.Actions(),
              (Actions{Of("remove_session", a.session_id), Of("remove_session", b.session_id),
                       Of("add_session", conn, a.session_id), Of("remove_session", a.session_id)}));
    // The refused task ends up stopped with the initial error in the model, not merely absent from
    // the daemon.
    EXPECT_EQ(ModelTask(a.session_id), std::make_pair(S::SESSION_STAT_STOP, S::SESSION_ERR_INITIAL));
    EXPECT_FALSE(StoredTask(b.session_id).isEnabled()) << "the tasks after it are not added again";
    EXPECT_EQ(StoredBuild(conn), 3207);
    EXPECT_EQ(package_checks, 0);
}

} // namespace
