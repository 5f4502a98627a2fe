// The syncer of the daemon in process against the real test server: pulls
// in batches from the stored sync id, the checkpoint, echoes, the user's
// groups and the server profiles.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <thread>

#include "client/core/connection/connection-manager.h"
#include "client/eventdb/file-event-db.h"
#include "include/error-code.h"
#include "lib/sqlite/sqlite-connection.h"
#include "tests/client/core/daemon/syncer-fixture.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::CountOf;
using dvtest::FolderNames;
using dvtest::IsBareAck;
using dvtest::Request;

std::vector<std::string> Paths(const std::vector<Event>& events)
{
    std::vector<std::string> paths;
    for (const Event& e : events)
        paths.push_back(e.m_path.c_str());
    return paths;
}

class SyncerTest : public dvtest::SyncerTest {};

TEST_F(SyncerTest, ANewSessionPullsInBatchesThenLongPollsFromTheLastId)
{
    StartServer({"--batch", "2"});
    for (const char* name : {"a", "b", "c", "d", "e"})
        Change(std::string("\"path\": \"/") + name + ".txt\", \"file\": {\"hash\": \"h-" + name +
               "\", \"size\": 3}");
    Connect();
    // The rescan is queued before the poll goes out, but pumped here only
    // after it may have.
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty() && Rescans() > 0; })) << conf.Log();

    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 2, 4, 6}));
    const std::vector<Event> server_events = ServerEvents();
    EXPECT_EQ(Paths(server_events),
              (std::vector<std::string>{"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/e.txt"}));
    for (const Event& e : server_events) {
        EXPECT_EQ(e.m_type, Event::EV_CREATE);
        EXPECT_EQ(e.m_data_size, 3u);
        EXPECT_EQ(e.m_data_hash, ustring("h-" + std::string(e.m_path.c_str() + 1, 1)));
    }
    EXPECT_EQ(server_events.back().m_sync_id, 6u);
    EXPECT_EQ(Rescans(), 1u);
    EXPECT_EQ(StoredSyncId(), 6u);
    const std::string poll = Requests("long_poll").front();
    EXPECT_NE(poll.find("\"sync_id\": 6"), std::string::npos) << poll;
    EXPECT_NE(poll.find("\"view_id\": 11"), std::string::npos) << poll;
    EXPECT_EQ(CountOf(conf.Log(), "is uptodate"), 1u);
}

TEST_F(SyncerTest, TheStoredSyncIdWaitsForThePoolAndResumesAfterARestart)
{
    StartServer();
    for (const char* name : {"/a", "/b", "/c"})
        Change(std::string("\"path\": \"") + name + "\"");
    Connect();
    // The root folder's record and the three.
    ASSERT_TRUE(dvtest::WaitFor([&] { return CountOf(conf.Log(), "still has 4 server events") >= 1; }))
        << conf.Log();
    EXPECT_NE(StoredSyncId(), 4u) << "nothing was handed to the workers yet";
    EXPECT_EQ(PullIds(), std::vector<uint64_t>{0});

    // A restart before the workers took them: the same changes again.
    ASSERT_TRUE(IsBareAck(Command(Request("unlink"))));
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 0, 4}));
    EXPECT_EQ(StoredSyncId(), 4u);

    // Once they were all handed over, a restart resumes from there.
    ASSERT_TRUE(IsBareAck(Command(Request("unlink"))));
    Change("\"path\": \"/d\"");
    events.clear();
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return Requests("long_poll").size() >= 2; })) << conf.Log();
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 0, 4, 4, 5}));
    EXPECT_EQ(Paths(ServerEvents()), std::vector<std::string>{"/d"});
}

TEST_F(SyncerTest, AResumeWhileThePausedJobIsInHandIsNotLost)
{
    StartServer();
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    ASSERT_TRUE(IsBareAck(Command(LinkConnection())));
    // A reload of the connection waits, holding the connection table, for
    // the channel taken here; the syncer's job then stops right after it
    // copied the session, still paused.
    Connection connection;
    ASSERT_EQ(ConnectionManager::getInstance().get(2, connection), 0);
    Connection::ChannelStat out = connection.pop();
    std::thread reload([info = connection.getConnectionInfo()] {
        ConnectionManager::getInstance().reload(info, nullptr, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(IsBareAck(Command(AddSession())));
    ASSERT_TRUE(
        dvtest::WaitFor([&] { return CountOf(conf.Log(), "get next job from queue. session id: 7") == 1; }));
    Resume();
    connection.push(out);
    reload.join();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !PullIds().empty(); }, std::chrono::seconds(20))) << conf.Log();
    // On a loaded machine the job may reach the session only after the
    // resume; then this run did not test the case.
    const size_t dropped = CountOf(conf.Log(), "session '7' is paused, drop sync job.");
    EXPECT_LE(dropped, 1u);
    if (dropped == 0)
        GTEST_SKIP() << "the job copied the session after the resume";
}

// "get_status" calls a session up to date only once a pull found it so and
// its first rescan ran: not while the first pull is on its way with no
// event queued yet.
TEST_F(SyncerTest, ASessionIsSyncingUntilItsFirstPullAndRescanAreDone)
{
    WriteScript("command=pull_event delay_ms=3000 times=1\n");
    StartServer({"--script", script});
    Change("\"path\": \"/a.txt\"");
    const auto session_status = [this] {
        const PObject sessions = Command(Request("get_status"))["session_list"];
        return sessions.isArray() ? sessions[size_t{0}]["status"].asString().str() : std::string();
    };
    Connect();
    ASSERT_TRUE(dvtest::WaitFor([&] { return CountOf(conf.Log(), "Syncer: pull event by session 7") >= 1; }))
        << conf.Log();
    EXPECT_EQ(session_status(), "syncing") << "the first pull is under way";
    ASSERT_TRUE(PumpUntil([&] { return session_status() == "uptodate"; })) << conf.Log();
    EXPECT_EQ(CountOf(conf.Log(), "is up-to-date, issue rescan"), 1u);
    EXPECT_EQ(Paths(ServerEvents()), std::vector<std::string>{"/a.txt"});
}

// A reload of the connection ends the syncer's exchange on it instead of
// waiting for a pull the server holds back; the pull is made again.
TEST_F(SyncerTest, AReloadInterruptsTheSyncersDelayedPullInsteadOfWaitingForIt)
{
    ASSERT_NO_FATAL_FAILURE(StartWithAHeldBackPull());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PObject reload = LinkConnection();
    reload["action"] = "reload_connection";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(IsBareAck(Command(reload)));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    std::vector<std::string> paths = Paths(ServerEvents());
    EXPECT_EQ(paths, std::vector<std::string>{"/a.txt"});
}

// The desktop client resets a removed session's databases once the removal
// is answered: by then the syncer has aborted the pull it held back and
// dropped its copy of the session, and pulls it no more.
TEST_F(SyncerTest, ARemovalIsAnsweredOnceTheSyncerLetGoOfTheSession)
{
    ASSERT_NO_FATAL_FAILURE(StartWithAHeldBackPull());
    PObject remove;
    remove["action"] = "remove_session";
    remove["session_id"] = kSession;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(IsBareAck(Command(remove)));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    const std::string log = conf.Log();
    const size_t released = log.find("the pull of session 7 is interrupted: the session is removed");
    ASSERT_NE(released, std::string::npos) << log;
    EXPECT_LT(released, log.find("session '7' is removed.")) << log;
    const size_t pulls = CountOf(log, "Syncer: pull event by session 7");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(CountOf(conf.Log(), "Syncer: pull event by session 7"), pulls) << conf.Log();
}

TEST_F(SyncerTest, EchoesQueueNothingAndAnUnknownDeleteDropsTheHeldBackRecords)
{
    StartServer();
    ASSERT_EQ(mkdir((conf / "config/db").c_str(), 0700), 0);
    {
        FileEventDB db;
        ASSERT_EQ(db.initialize(conf / "config/db/event-db.sqlite"), 0);
        DBFileInfo held;
        held.isExist = 1;
        held.path = "/held.txt";
        held.syncID = 2;
        ASSERT_EQ(db.setEventInfo(held), 0);
        for (const char* path : {"/gone", "/gone/x", "/kept"}) {
            FilteredEvent record;
            record.is_server = true;
            record.filter_type = FilteredEvent::FILTERED_ACL;
            record.path = path;
            ASSERT_EQ(db.setServerFilteredEvent(record), 0);
        }
    }
    dvtest::WriteFile(conf / "Drift/held.txt", "x");
    // Sync id 1 is the root folder's.
    Change("\"path\": \"/held.txt\"");                                     // sync id 2: the row's
    Change("\"path\": \"/new.txt\"");                                      // 3
    Change("\"path\": \"/gone\", \"is_removed\": true, \"is_dir\": true"); // 4
    Change("\"path\": \"/../escape\"");                                    // 5: never acted on
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();

    EXPECT_EQ(Paths(ServerEvents()), std::vector<std::string>{"/new.txt"});
    const std::string log = conf.Log();
    EXPECT_EQ(CountOf(log, "Fake server modify event [/held.txt]"), 1u);
    EXPECT_EQ(CountOf(log, "Fake server delete event [/gone]"), 1u);
    EXPECT_EQ(CountOf(log, "leaves the sync folder"), 1u);
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(kSession, entry), 1);
    std::vector<FilteredEvent> left;
    ASSERT_GE(entry.event_db->getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                                     FileEventDB::FILTER_FLAG_INCLUDE_CHILD, left),
              0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, ustring("/kept"));
    EXPECT_EQ(StoredSyncId(), 5u);
}

// The echoes of the daemon's own uploads come back while more of its local
// events run: a pull that brings nothing else waits for more of them before
// the next, rather than pulling (and storing a sync id) for every one.
TEST_F(SyncerTest, EchoesPulledWhileLocalEventsRunWaitForMoreBeforeTheNextPull)
{
    StartServer({"--batch", "1"});
    ASSERT_EQ(mkdir((conf / "config/db").c_str(), 0700), 0);
    {
        FileEventDB db;
        ASSERT_EQ(db.initialize(conf / "config/db/event-db.sqlite"), 0);
        uint64_t sync_id = 1;
        for (const char* path : {"/", "/a.txt", "/b.txt"}) {
            DBFileInfo uploaded;
            uploaded.isExist = 1;
            uploaded.path = path;
            uploaded.syncID = sync_id++;
            ASSERT_EQ(db.setEventInfo(uploaded), 0);
        }
    }
    for (const char* name : {"a.txt", "b.txt"})
        dvtest::WriteFile(conf / "Drift/" + name, "x");
    Change("\"path\": \"/a.txt\"");
    Change("\"path\": \"/b.txt\"");
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    ASSERT_TRUE(IsBareAck(Command(LinkConnection())));
    ASSERT_TRUE(IsBareAck(Command(AddSession())));
    // An upload still to run, which the test never takes.
    Event upload;
    upload.m_type = Event::EV_MODIFY;
    upload.m_sess_id = kSession;
    upload.m_path = "/c.txt";
    EventManager::getInstance().PushLocalEvent(upload);
    Resume();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Requests("long_poll").empty(); })) << conf.Log();

    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(ServerEvents().empty());
    // The root's, /a.txt's and /b.txt's, each alone in its pull.
    EXPECT_EQ(CountOf(conf.Log(), "pulled echoes only: its next pull waits for more"), 3u) << conf.Log();
    EXPECT_EQ(StoredSyncId(), 3u);
}

TEST_F(SyncerTest, ANewGroupSetReoffersTheDatabaseAndTheAclHeldRecords)
{
    StartServer();
    Append("{\"view_id\": 11, \"user\": {\"is_admin\": true, \"uid\": 1026, \"group\": [100]}}");
    Change("\"path\": \"/docs\", \"is_dir\": true");
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    EXPECT_EQ(CountOf(conf.Log(), "Group change"), 0u) << "the first group set is the baseline";

    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(kSession, entry), 1);
    ustring value;
    ASSERT_EQ(entry.event_db->getConfigStrByKey("group", value), 0);
    EXPECT_EQ(value, ustring("1 100 "));
    ASSERT_EQ(entry.event_db->getConfigStrByKey("is_admin", value), 0);
    EXPECT_EQ(value, ustring("1"));
    // What the workers would have recorded, and a local file access control
    // held back.
    for (const char* path : {"/docs", "/docs/a.txt"}) {
        DBFileInfo row;
        row.isExist = 1;
        row.path = path;
        row.fileType = std::string(path) == "/docs" ? 1 : 0;
        row.syncID = 1;
        ASSERT_EQ(entry.event_db->setEventInfo(row), 0);
    }
    FilteredEvent held;
    held.is_server = false;
    held.is_exist = true;
    held.filter_type = FilteredEvent::FILTERED_ACL;
    held.path = "/private.txt";
    ASSERT_EQ(entry.event_db->setLocalFilteredEvent(held), 0);
    events.clear();

    Append("{\"view_id\": 11, \"user\": {\"group\": [100, 101]}}");
    Change("\"path\": \"/docs/b.txt\"");
    ASSERT_TRUE(PumpUntil([&] { return CountOf(conf.Log(), "is uptodate") >= 2; }, std::chrono::seconds(60)))
        << conf.Log();
    EXPECT_EQ(CountOf(conf.Log(), "Group change from '1 100 ' to '2 100 101 '"), 1u);
    size_t modifies = 0;
    for (const Event& e : ServerEvents())
        modifies += e.m_type == Event::EV_MODIFY ? 1 : 0;
    EXPECT_GE(modifies, 2u) << "one per database path";
    bool reoffered = false;
    for (const Event& e : events)
        reoffered =
            reoffered || (e.isLocalEvent() && e.m_path == "/private.txt" && e.m_type == Event::EV_MODIFY);
    EXPECT_TRUE(reoffered);
}

// A group change whose records cannot be read queues nothing and is not
// stored: the next pull meets it again instead of the change being lost.
TEST_F(SyncerTest, AGroupChangeIsStoredOnlyOnceTheWorkItAsksForIsQueued)
{
    StartServer();
    Append("{\"view_id\": 11, \"user\": {\"group\": [100]}}");
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    {
        // The table the re-evaluation reads is gone.
        SqliteConnection db;
        ASSERT_EQ(db.openExisting(ustring(conf / "config/db/event-db.sqlite")), 0);
        ASSERT_EQ(db.exec("DROP TABLE server_filter_table;"), 0) << db.errorMessage();
    }
    Append("{\"view_id\": 11, \"user\": {\"group\": [100, 101]}}");
    Change("\"path\": \"/b.txt\"");
    ASSERT_TRUE(PumpUntil([&] { return CountOf(conf.Log(), "Group change from '1 100 '") >= 1; }))
        << conf.Log();
    ASSERT_TRUE(PumpUntil([&] { return CountOf(conf.Log(), "failed to dump server records") >= 1; }))
        << conf.Log();
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(kSession, entry), 1);
    ustring value;
    ASSERT_EQ(entry.event_db->getConfigStrByKey("group", value), 0);
    EXPECT_EQ(value, ustring("1 100 "));
}

TEST_F(SyncerTest, NewProfilesAreFetchedOnceAndReplaceTheFolderWhole)
{
    StartServer();
    Append("{\"view_id\": 11, \"profiles\": [\"[Version]\\nmajor = 1\\nminor = 1\\n\", "
           "\"[Version]\\nmajor = 1\\nminor = 1\\n[File]\\nblack_ext = \\\"tmp\\\"\\n\", "
           "\"[Version]\\nmajor = 1\\nminor = 1\\n[File]\\nblack_name = \\\"x\\\"\\n\"]}");
    Change("\"path\": \"/a\"");
    // A temporary folder left by an earlier failed reload.
    ASSERT_EQ(mkdir((conf / "config/db").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((conf / "config/db/profiles.tmp").c_str(), 0700), 0);
    dvtest::WriteFile(conf / "config/db/profiles.tmp/7", "stale");
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();

    EXPECT_EQ(Requests("get_profile").size(), 1u);
    EXPECT_EQ(FolderNames(conf / "config/db/profiles"), (std::vector<std::string>{"0", "1", "2"}));
    for (const std::string& name : FolderNames(conf / "config/db"))
        EXPECT_TRUE(name.find("profiles.") == std::string::npos) << name;
    EXPECT_EQ(FolderNames(conf / "Drift" + dvtest::WorkingPath()), std::vector<std::string>{"#QuilRecycle"});
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(kSession, entry), 1);
    EXPECT_EQ(entry.server_black_lists->size(), 3u);
    EXPECT_TRUE(entry.pause == false);
}

TEST_F(SyncerTest, AFailedProfileFetchFailsThePullAndChangesNothingOnDisk)
{
    WriteScript("command=get_profile error=-18\n");
    StartServer({"--script", script});
    Append("{\"view_id\": 11, \"profiles\": [\"[Version]\\nmajor = 1\\nminor = 1\\n\"]}");
    Connect();
    PObject notice;
    ASSERT_TRUE(notices.Next(notice, 30000)) << conf.Log();
    EXPECT_EQ(notice["notify"].asString(), ustring("error"));
    EXPECT_EQ(static_cast<int>(notice["error_type"].asInt64()), ERR_VIEW);
    ASSERT_TRUE(dvtest::WaitFor([&] { return Requests("get_profile").size() >= 2; })) << "retried";
    EXPECT_TRUE(FolderNames(conf / "config/db/profiles").empty());
    EXPECT_TRUE(Requests("long_poll").empty());
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 0}));
}

} // namespace
