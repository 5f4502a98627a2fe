// The error callbacks against the real event store, session registry and a
// session's event database: what each one queues, read back as a worker
// would pull it.

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-dir-self-event-callback.h"
#include "client/core/callbacks/create-event-callback.h"
#include "client/core/callbacks/reload-local-acl-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/core/event-generator/event-generator.h"
#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"

namespace {

// Events queued by the callbacks must carry this id even when the handled event is a bare Event().
constexpr uint64_t kSession = 4;
// The largest value a signed 64-bit number holds. A download set without sync ids is expected to
// carry it as both sync_id and max_id.
constexpr uint64_t kForced = 0x7FFFFFFFFFFFFFFFULL;
constexpr char kLevels[] = "worker_debug=7\n";

// One session over a temporary folder with its own event database, known to the process-wide
// Registry and EventManager. A test runs a callback through RunIn and reads what it queued through
// Drain or DrainLines. "/there" exists on the disk and "/gone" does not, which the tests of the
// disk's say rely on.
class CallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parent has to come first. A failed ASSERT in SetUp also keeps the test body from
        // running on a half-made session.
        ASSERT_EQ(::mkdir((dir / "root").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir / "root/there").c_str(), 0700), 0);
        auto db = std::make_unique<FileEventDB>();
        ASSERT_EQ(db->initialize(dir / "event-db.sqlite"), 0);
        entry.sess_id = kSession;
        entry.conn_id = 1;
        entry.local_path = dir / "root";
        // The move leaves db empty, so from here on the database is reached through
        // entry.event_db.
        entry.event_db = shared_pointer<FileEventDB>(std::move(db));
        Registry::getInstance().Set(entry);
        // Gives the event store its view of sessions through the same Registry that was filled
        // just above.
        EventManager::getInstance().SetSessionLookup(
            std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
        context.SetEntry(entry);
    }
    void TearDown() override
    {
        // Both singletons outlive the fixture; without clearing them, events or sessions left by
        // one test would turn up in the next one's Drain.
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
    }

    // The server's view of a folder, as a forced download copies it.
    void RecordServerFolder(const std::string& path)
    {
        // The values differ from one another, so the copy test can tell which field an event's
        // value came from.
        DBFileInfo info;
        info.path = path;
        info.isExist = 1;
        info.fileType = 1;
        info.fileSize = 77;
        info.fileModTime = 1700000000;
        info.fileCheckSum = "c0ffee";
        info.serverPrivilege.unix_mode.uid = 1000;
        info.serverPrivilege.unix_mode.gid = 100;
        info.serverPrivilege.unix_mode.mode = 0750;
        info.serverPrivilege.quil_acl.quil_acl_hash = "acl-hash";
        info.serverPrivilege.share_priv.share_priv_hash = "share-hash";
        // ASSERT_EQ leaves just this helper: after a failed write the calling test goes on,
        // already marked as failed.
        ASSERT_EQ(entry.event_db->setEventInfo(info), 0);
    }

    // The event goes in before Update and Update runs before Exec, so the callback meets a context
    // that matches its event. The entry is not set here: the one from SetUp stays in force unless
    // a test replaces it, as the one without a database does.
    void RunIn(ErrorCallback& callback, const Event& event)
    {
        context.SetEvent(event);
        context.Update();
        callback.Exec(context);
    }

    // Every queued event, taken out and done.
    std::vector<Event> Drain()
    {
        std::vector<Event> events;
        Event event;
        // Runs until PullEvent stops returning 0, which leaves the queue empty. The table tests
        // depend on that, because their cases share one event store.
        while (EventManager::getInstance().PullEvent(&puller, event) == 0) {
            events.push_back(event);
            Event next;
            // Repeats the call as long as it answers -1, so the event is finished under this
            // puller before another one is pulled. The content of next is not looked at.
            while (EventManager::getInstance().DoneEvent(&puller, next) == -1) {
            }
        }
        return events;
    }

    // "<type> <mode> <path>" of each queued event, sorted.
    std::vector<std::string> DrainLines()
    {
        // In these lines type 1 is create, 2 remove and 3 modify; mode 1 is a folder and 2 the
        // server's side. "3 3 /gone" is therefore a server change of a folder, a download, while
        // "3 1 /there" is a folder's upload.
        std::vector<std::string> lines;
        for (const Event& e : Drain()) {
            // Checked here because the line itself leaves the session out.
            EXPECT_EQ(e.m_sess_id, kSession);
            lines.push_back(std::to_string(e.m_type) + " " + std::to_string(e.m_mode) + " " +
                            e.m_path.c_str());
        }
        // Sorted as text so that a test does not depend on the queue's order; expected lists must
        // be written in the same order, "3 0 /p/a" before "3 1 /p".
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Declared first and so destroyed last: the database file lies in this folder, and the entry
    // holding the database goes before it.
    dvtest::TempDir dir;
    Registry::Entry entry;
    EventContext context;
    // The same object has to go to PullEvent and DoneEvent, since it identifies who took the
    // event.
    Task puller{nullptr, nullptr};
};

TEST_F(CallbacksTest, EachSetterQueuesItsOneEvent)
{
    struct Case {
        const char* name;
        // Calls the one setter under test, so setters with different parameters fit into one
        // table.
        std::function<void(CreateEventCallback&)> set;
        Event::Type type;
        uint32_t mode;
        const char* path;
        uint64_t sync_id;
        uint64_t max_id;
    };
    // Modes given as numbers are sums: 65 is the folder flag 1 plus 64, and 131 is server folder 3
    // plus 128. Local events are expected with sync ids of 0, server ones with the ids passed in,
    // and the download with kForced.
    const Case cases[] = {
        {"server remove", [](CreateEventCallback& c) { c.SetServerRemoveEvent("/a.txt", false, 10, 12); },
         Event::EV_REMOVE, Event::F_SERVER, "/a.txt", 10, 12},
        {"server remove of a folder",
         [](CreateEventCallback& c) { c.SetServerRemoveEvent("/d", true, 3, 4); }, Event::EV_REMOVE,
         Event::F_SERVER | Event::F_DIR, "/d", 3, 4},
        {"local remove", [](CreateEventCallback& c) { c.SetLocalRemoveEvent("/d", true); }, Event::EV_REMOVE,
         Event::F_DIR, "/d", 0, 0},
        {"upload of a file", [](CreateEventCallback& c) { c.SetUploadEvent("/f", false); }, Event::EV_MODIFY,
         0, "/f", 0, 0},
        {"upload of a folder", [](CreateEventCallback& c) { c.SetUploadEvent("/d", true); }, Event::EV_MODIFY,
         Event::F_DIR, "/d", 0, 0},
        {"download", [](CreateEventCallback& c) { c.SetDownloadEvent("/f", false); }, Event::EV_MODIFY,
         Event::F_SERVER, "/f", kForced, kForced},
        {"expand local delete", [](CreateEventCallback& c) { c.SetExpandLocalDeleteEvent("/d"); },
         Event::EV_CREATE, 65, "/d", 0, 0},
        {"expand server delete", [](CreateEventCallback& c) { c.SetExpandServerDeleteEvent("/d", 30, 31); },
         Event::EV_MODIFY, 131, "/d", 30, 31},
        {"server remove that scans the folder first",
         [](CreateEventCallback& c) { c.SetRescanningServerRemoveEvent("/d", 30, 31); }, Event::EV_REMOVE,
         Event::F_SERVER | Event::F_DIR | Event::F_SERVER_SUBDIR_RESCAN_STAT, "/d", 30, 31},
    };
    // Has a path that no case uses, so a callback that took the path from the handled event
    // instead of its setter would fail.
    Event handled;
    handled.m_type = Event::EV_MODIFY;
    handled.m_sess_id = kSession;
    handled.m_path = "/elsewhere";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so nothing set by an earlier one is left in it.
        CreateEventCallback callback;
        c.set(callback);
        RunIn(callback, handled);
        const std::vector<Event> queued = Drain();
        // Must be fatal, because the next line reads queued[0].
        ASSERT_EQ(queued.size(), 1u);
        const Event& e = queued[0];
        EXPECT_EQ(e.m_type, c.type);
        EXPECT_EQ(e.m_mode, c.mode);
        EXPECT_EQ(e.m_path, c.path);
        EXPECT_EQ(e.m_sess_id, kSession);
        EXPECT_EQ(e.m_sync_id, c.sync_id);
        EXPECT_EQ(e.m_max_id, c.max_id);
    }
}

TEST_F(CallbacksTest, ForcedDownloadsCopyTheServerRecordOrWarnWithoutOne)
{
    // Gives "/d" a record and leaves "/gone" without one, which is the difference between the two
    // halves of the test.
    RecordServerFolder("/d");
    CreateEventCallback expand;
    expand.SetExpandServerDeleteEvent("/d", 30, 31);
    CreateEventCallback download;
    download.SetDownloadEvent("/gone", false);
    const dvtest::LogCapture log(kLevels);
    RunIn(expand, Event());
    std::vector<Event> queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    const Event& e = queued[0];
    EXPECT_EQ(e.m_mode, 131u);
    // The ids stay those given to the setter, while size, time, hash and privileges come from the
    // record.
    EXPECT_EQ(e.m_sync_id, 30u);
    EXPECT_EQ(e.m_max_id, 31u);
    EXPECT_EQ(e.m_data_size, 77u);
    EXPECT_EQ(e.m_time, 1700000000u);
    EXPECT_EQ(e.m_data_hash, "c0ffee");
    EXPECT_EQ(e.m_privilege.unix_mode.uid, 1000u);
    EXPECT_EQ(e.m_privilege.unix_mode.gid, 100u);
    EXPECT_EQ(e.m_privilege.unix_mode.mode, 0750u);
    EXPECT_EQ(e.m_privilege.quil_acl.quil_acl_hash, "acl-hash");
    EXPECT_EQ(e.m_privilege.share_priv.share_priv_hash, "share-hash");
    // Has to stand before the second run: the capture covers both runs, and the download is
    // expected to log this very warning.
    EXPECT_FALSE(log.Has("missing required info")) << log.Text();

    RunIn(download, Event());
    queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    // A missing record does not hold the download back; it is queued with the forced ids and an
    // empty hash.
    EXPECT_EQ(queued[0].m_sync_id, kForced);
    EXPECT_TRUE(queued[0].m_data_hash.empty());
    EXPECT_TRUE(log.Has("force download event (/gone) missing required info")) << log.Text();
}

TEST_F(CallbacksTest, DirSelfEventQueuesTheFolderAgainOrTheSideTheDiskDecides)
{
    struct Case {
        const char* name;
        uint32_t mode;
        const char* path;
        // The line expected from DrainLines. With a stat flag, a folder on the disk gives "3 1",
        // an upload, and a missing one gives "3 3", a download.
        std::string queued;
    };
    const uint32_t server_dir = Event::F_SERVER | Event::F_DIR;
    const Case cases[] = {
        // The event itself, with the folder flag alone, on its own side.
        {"server scan", server_dir | Event::F_SERVER_SUBDIR_RESCAN, "/there", "1 3 /there"},
        {"local scan", Event::F_DIR | Event::F_LOCAL_SUBDIR_RESCAN, "/there", "1 1 /there"},
        // With the stat flags the disk decides, whatever side asked.
        {"server stat, folder there", server_dir | Event::F_SERVER_SUBDIR_RESCAN_STAT, "/there",
         "3 1 /there"},
        {"local stat, folder there", Event::F_DIR | Event::F_LOCAL_SUBDIR_RESCAN_STAT, "/there",
         "3 1 /there"},
        {"local stat, folder gone", Event::F_DIR | Event::F_LOCAL_SUBDIR_RESCAN_STAT, "/gone", "3 3 /gone"},
        // A local removal merged into a server change: a known folder gone
        // from the disk is removed, one still there takes the server's.
        {"local removal, server change, folder gone", server_dir | Event::F_LOCAL_SUBDIR_RESCAN, "/gone",
         "2 1 /gone"},
        {"local removal, server change, folder there", server_dir | Event::F_LOCAL_SUBDIR_RESCAN, "/there",
         "1 3 /there"},
    };
    // Both folders are recorded as existing and synced at 5, so the removal cases deal with a
    // known folder. The ids 21 and 22 of the events below are newer than that.
    for (const char* known : {"/gone", "/there"}) {
        DBFileInfo info;
        info.path = known;
        info.isExist = 1;
        info.fileType = 1;
        info.syncID = 5;
        info.maxSyncID = 5;
        ASSERT_EQ(entry.event_db->setEventInfo(info), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event;
        event.m_type = Event::EV_CREATE;
        event.m_mode = c.mode;
        event.m_sess_id = kSession;
        event.m_path = c.path;
        event.m_sync_id = 21;
        event.m_max_id = 22;
        CreateDirSelfEventCallback callback;
        RunIn(callback, event);
        const std::vector<std::string> lines = DrainLines();
        EXPECT_EQ(lines, std::vector<std::string>{c.queued});
    }
}

// The server removed a folder that stays here for the unsynced work in it:
// its record no longer claims it synced, so its upload goes; one the server
// made again since, or a change that is no removal, keeps its record.
TEST_F(CallbacksTest, AFolderTheServerRemovedButTheDiskKeepsIsUploadedAnew)
{
    struct Case {
        const char* name;
        Event::Type type;
        uint64_t record_sync_id;
        // The sync id expected in the record afterwards. A removal at 21 resets a record at 5 to
        // 0, but leaves one at 30, which is newer than the removal; a modify at 21 leaves even the
        // older 5.
        uint64_t kept_sync_id;
    };
    const Case cases[] = {
        {"removed", Event::EV_REMOVE, 5, 0},
        {"made again after the removal", Event::EV_REMOVE, 30, 30},
        {"changed, not removed", Event::EV_MODIFY, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBFileInfo info;
        info.path = "/there";
        info.isExist = 1;
        info.fileType = 1;
        info.syncID = c.record_sync_id;
        info.maxSyncID = c.record_sync_id;
        // Written again in each round, since the first case leaves the record with sync id 0.
        ASSERT_EQ(entry.event_db->setEventInfo(info), 0);
        Event event;
        event.m_type = c.type;
        event.m_mode = Event::F_SERVER | Event::F_DIR | Event::F_SERVER_SUBDIR_RESCAN_STAT;
        event.m_sess_id = kSession;
        event.m_path = "/there";
        event.m_sync_id = event.m_max_id = 21;
        CreateDirSelfEventCallback callback;
        RunIn(callback, event);
        // The queued upload is the same in all three cases, so the difference has to be read from
        // the database.
        EXPECT_EQ(DrainLines(), std::vector<std::string>{"3 1 /there"});
        DBFileInfo after;
        // Expects 1 for a record that was found, unlike setEventInfo, which reports success with
        // 0.
        ASSERT_EQ(entry.event_db->getEventInfo("/there", after), 1);
        EXPECT_EQ(after.syncID, c.kept_sync_id);
    }
}

TEST_F(CallbacksTest, ReloadOfACLRecordsQueuesUploadsAndDownloadsBelowThePath)
{
    // The type is 1 for a folder and 0 for a file. The lambda returns nothing, as ASSERT_EQ
    // requires of the function it stands in.
    const auto record = [this](const char* path, int type, bool exists, FilteredEvent::FilterType filter) {
        FilteredEvent r;
        r.path = path;
        r.file_type = type;
        r.is_exist = exists;
        r.filter_type = filter;
        ASSERT_EQ(entry.event_db->setLocalFilteredEvent(r), 0);
    };
    record("/p", 1, true, FilteredEvent::FILTERED_ACL);
    record("/p/a", 0, true, FilteredEvent::FILTERED_ACL);
    record("/p/b", 0, false, FilteredEvent::FILTERED_ACL);
    // Lies below the path but was held back for another reason, and "/q" has the right reason but
    // lies outside; neither may be queued.
    record("/p/c", 0, true, FilteredEvent::FILTERED_SELECTIVE_SYNC);
    record("/q", 0, true, FilteredEvent::FILTERED_ACL);

    struct Case {
        int flag;
        std::vector<std::string> queued;
    };
    // A record that exists locally becomes an upload ("3 0", "3 1"), and one that does not becomes
    // a download ("3 2"). Flag 5 queues both kinds, flag 7 leaves the uploads out. The second case
    // needs "/p/b" to be still recorded after the first.
    const Case cases[] = {
        {5, {"3 0 /p/a", "3 1 /p", "3 2 /p/b"}},
        {7, {"3 2 /p/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        ReloadLocalACLFilteredEventCallback callback;
        callback.SetReloadAttribute(c.flag);
        // Differs in case from the recorded "/p" on purpose: the match must ignore case.
        callback.SetReloadPath("/P");
        RunIn(callback, Event());
        EXPECT_EQ(DrainLines(), c.queued);
    }
}

TEST_F(CallbacksTest, AHeldBackServerRecordIsQueuedAsTheEventItStandsFor)
{
    FilteredEvent record;
    record.is_server = true;
    record.is_exist = true;
    record.path = "/s";
    record.sync_id = 40;
    record.max_sync_id = 41;
    // The result tells the side, 0 for a server record and 1 for a local one, so 1 is no failure
    // here.
    EXPECT_EQ(PushEvent(entry, record), 0);
    const std::vector<Event> queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].m_type, Event::EV_MODIFY);
    EXPECT_EQ(queued[0].m_mode, static_cast<uint32_t>(Event::F_SERVER));
    EXPECT_EQ(queued[0].m_path, "/s");
    EXPECT_EQ(queued[0].m_sync_id, 40u);
    EXPECT_EQ(queued[0].m_max_id, 41u);

    // The same record with its side flipped becomes an upload. The Drain above has emptied the
    // queue, so the line below can only come from this second call.
    record.is_server = false;
    EXPECT_EQ(PushEvent(entry, record), 1);
    EXPECT_EQ(DrainLines(), std::vector<std::string>{"3 0 /s"});
}

TEST_F(CallbacksTest, ReloadWithoutADatabaseWarnsAndQueuesNothing)
{
    // The context gets this copy while the registered entry keeps its database, so the callback
    // has to go by the context's entry for the warning to appear.
    Registry::Entry no_db = entry;
    no_db.event_db = shared_pointer<FileEventDB>();
    context.SetEntry(no_db);
    ReloadLocalACLFilteredEventCallback callback;
    callback.SetReloadAttribute(5);
    callback.SetReloadPath("/p");
    const dvtest::LogCapture log(kLevels);
    RunIn(callback, Event());
    // Nothing may be queued, and the warning must name session 4 and the path as it was set.
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(log.Has("failed to load local event for session '4'. path [/p]")) << log.Text();
}

} // namespace
