/*
 * Tests the context a worker uses to handle one event of a sync session, against a real event
 * database in a temporary directory. A context is given an event and the session's registry entry,
 * then Update derives the paths and reads the database record into a cache. The tests follow that
 * cache through writes, renames and removals and compare it with what the database holds. They
 * also count references to the shared database to see that copies hold it and clearing lets it go.
 * The last test takes the database away and expects writes to fail with the cache untouched.
 */
#include "client/core/context/event-context.h"

#include <string>

#include <gtest/gtest.h>

#include "include/shared-pointer.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::LogCapture;
using dvtest::TempDir;

Event MakeEvent(const char* path)
{
    Event event;
    event.m_type = Event::EV_MODIFY;
    event.m_path = path;
    event.m_sess_id = 4;
    return event;
}

// Only path and size vary, so the tests tell one version of a record from another by its fileSize.
DBFileInfo Record(const char* path, uint64_t size)
{
    DBFileInfo info;
    info.path = path;
    info.isExist = 1;
    info.syncID = 9;
    info.fileSize = size;
    return info;
}

class EventContextTest : public ::testing::Test {
protected:
    // The database starts with a single record, "/a" with size 7. The session id 4 is the one
    // MakeEvent uses.
    void SetUp() override
    {
        entry.sess_id = 4;
        entry.view_id = 11;
        entry.node_id = 12;
        entry.local_path = "/home/u/sync";
        entry.remote_path = "/share/a";
        entry.config_path = "/home/u/.Driftvale/data/session/4";
        entry.event_db = make_shared_pointer<FileEventDB>();
        ASSERT_EQ(entry.event_db->initialize((dir / "event.sqlite").c_str()), 0);
        ASSERT_EQ(entry.event_db->setEventInfo(Record("/a", 7)), 0);
    }

    // A context filled as a worker fills it.
    void Fill(EventContext& context, const char* path) const
    {
        // Update comes last because it combines both inputs: the event's path is joined to the
        // entry's local path and looked up in the entry's database.
        context.SetEvent(MakeEvent(path));
        context.SetEntry(entry);
        context.Update();
    }

    TempDir dir;
    Registry::Entry entry;
};

TEST_F(EventContextTest, UpdateDerivesThePathsAndReadsTheRecord)
{
    EventContext context;
    Fill(context, "/a");
    EXPECT_EQ(context.GetPath(), "/a");
    EXPECT_EQ(context.GetFullPath(), "/home/u/sync/a");
    EXPECT_EQ(context.GetWorkingDirectory(), "/home/u/sync/.QuillmarWorkingDirectory");
    EXPECT_EQ(context.GetRecycleBinDir(), "/home/u/sync/.QuillmarWorkingDirectory/#QuilRecycle");
    EXPECT_EQ(context.GetSignatureDirectory(), "/home/u/.Driftvale/data/session/4/db/sign");
    EXPECT_EQ(context.GetLocalWatch(), "/home/u/sync");
    EXPECT_EQ(context.GetRemoteWatch(), "/share/a");
    EXPECT_EQ(context.GetViewId(), 11u);
    EXPECT_EQ(context.GetNodeId(), 12u);
    EXPECT_EQ(context.GetDatabaseInfo().isExist, 1);
    EXPECT_EQ(context.GetDatabaseInfo().fileSize, 7u);

    // The folder itself, and a path the database does not know.
    Fill(context, "/");
    // The root path adds nothing, so the result has no trailing slash.
    EXPECT_EQ(context.GetFullPath(), "/home/u/sync");
    Fill(context, "/b");
    // An unknown path is no error: the cache then holds an empty record with isExist 0.
    EXPECT_EQ(context.GetDatabaseInfo().isExist, 0);
    EXPECT_TRUE(context.GetDatabaseInfo().path.empty());

    context.Clear();
    EXPECT_EQ(context.GetEvent().m_type, Event::EV_EMPTY);
    EXPECT_EQ(context.GetPath(), "");
    EXPECT_EQ(context.GetFullPath(), "");
    EXPECT_EQ(context.GetLocalWatch(), "");
    EXPECT_EQ(context.GetViewId(), 0u);
    EXPECT_FALSE(context.GetEntry().event_db);
}

TEST_F(EventContextTest, TheContextSharesTheSessionObjectsAndReleasesThemWhenCleared)
{
    // The count is compared with this starting value, so the test does not depend on how many
    // owners there already are.
    const size_t before = entry.event_db.use_count();
    EventContext context;
    Fill(context, "/a");
    EXPECT_EQ(entry.event_db.use_count(), before + 1);
    {
        const EventContext copy(context);
        // The copy is an owner of its own and gives its reference back at the end of this block,
        // before the context is cleared.
        EXPECT_EQ(entry.event_db.use_count(), before + 2);
        EXPECT_EQ(&copy.GetEventDatabase(), entry.event_db.get());
        EXPECT_EQ(copy.GetFullPath(), "/home/u/sync/a");
        EXPECT_EQ(copy.GetTransferStatus().GetStatus(), TransferStatus::STATUS_NONE);
    }
    context.Clear();
    EXPECT_EQ(entry.event_db.use_count(), before);
}

TEST_F(EventContextTest, RecordWritesKeepTheCacheInStepWithTheDatabase)
{
    EventContext context;
    Fill(context, "/a");
    ASSERT_EQ(context.UpdateDatabaseInfo(Record("/a", 70)), 0);
    EXPECT_EQ(context.GetDatabaseInfo().fileSize, 70u);
    DBFileInfo stored;
    // getEventInfo returns 1 for a record found and 0 for none, so 1 is the success value here,
    // unlike the 0 of the write calls.
    ASSERT_EQ(entry.event_db->getEventInfo("/a", stored), 1);
    EXPECT_EQ(stored.fileSize, 70u);

    ASSERT_EQ(context.RenameDatabaseInfo("/a", "/c", 10, 10), 0);
    EXPECT_EQ(context.GetDatabaseInfo().fileSize, 70u) << "a rename leaves the cache";
    EXPECT_EQ(entry.event_db->getEventInfo("/c", stored), 1);

    // Removal works on the context's own path, so the context has to be filled again for "/c"
    // first.
    Fill(context, "/c");
    ASSERT_EQ(context.CommitRemoveDatabase(), 0);
    EXPECT_EQ(context.GetDatabaseInfo().isExist, 0);
    EXPECT_EQ(entry.event_db->getEventInfo("/c", stored), 0);

    // The folder itself is never removed.
    ASSERT_EQ(entry.event_db->setEventInfo(Record("/d", 1)), 0);
    Fill(context, "/");
    // For the root both removals report success but do nothing, and the record of "/d" must still
    // be there afterwards.
    EXPECT_EQ(context.RemoveLocalDatabaseInfo(), 0);
    EXPECT_EQ(context.CommitRemoveDatabase(), 0);
    EXPECT_EQ(entry.event_db->getEventInfo("/d", stored), 1);
}

TEST_F(EventContextTest, WithoutADatabaseEveryWriteFailsAndKeepsTheCache)
{
    LogCapture log("worker_debug=3\n");
    entry.event_db = shared_pointer<FileEventDB>();
    EventContext context;
    Fill(context, "/a");
    // Sets the cache alone, which needs no database. The failed update below tries to write size
    // 6, so finding 5 at the end shows that the cache was left as it was.
    context.SetDatabaseInfo(Record("/a", 5));
    EXPECT_EQ(context.UpdateDatabaseInfo(Record("/a", 6)), -1);
    EXPECT_EQ(context.RenameDatabaseInfo("/a", "/b", 1, 1), -1);
    EXPECT_EQ(context.CommitRemoveDatabase(), -1);
    EXPECT_EQ(context.RemoveLocalDatabaseInfo(), -1);
    EXPECT_EQ(context.GetDatabaseInfo().fileSize, 5u);
    EXPECT_TRUE(log.Has("UpdateDatabaseInfo: Missing database handle.")) << log.Text();
    EXPECT_TRUE(log.Has("RenameDatabaseInfo: Missing database handle.")) << log.Text();
    EXPECT_TRUE(log.Has("RemoveDatabaseInfo: Missing database handle.")) << log.Text();

    // Every context without a database shares the one empty database.
    EventContext other;
    EXPECT_EQ(&context.GetEventDatabaseSafe(), &other.GetEventDatabaseSafe());
    DBFileInfo nothing;
    EXPECT_NE(context.GetEventDatabaseSafe().getEventInfo("/a", nothing), 1);
}

} // namespace
