#include "client/core/handlers/internal/force-download-handler.h"

#include <string>

#include <gtest/gtest.h>

#include "client/core/resume/resume-trans-mgr.h"
#include "tests/client/core/handlers/download-fixture.h"

namespace {

using dvtest::FolderNames;
using dvtest::ReadFile;
using dvtest::ScriptedServer;
using dvtest::WriteFile;

class ForceDownloadHandlerTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "1"), 0);
        server.working = Working();
        force.SetContext(context);
        force.SetWorkerController(controller);
        force.SetTransport(std::ref(server));
        // The synced file as the event database records it.
        WriteFile(Full("/a.txt"), "synced version");
        record = Record("/a.txt");
        Store(record);
    }

    void TearDown() override
    {
        ResumeTransMgr::GetInstance().Erase(ResumeTransMgr::GenToken(entry.sess_id, "/a.txt", "Download"));
    }

    // The forced-download event of the path, as a rescan queues it.
    void Marked()
    {
        Use("/a.txt");
        Event event = context.GetEvent();
        event.m_sync_id = event.m_max_id = Event::kForcedSyncId;
        event.m_data_size = record.fileSize;
        event.m_data_hash = record.fileCheckSum;
        event.m_time = record.fileModTime;
        context.SetEvent(event);
    }

    PObject Content()
    {
        PObject reply;
        reply["sync_id"] = record.syncID;
        reply["is_dir"] = static_cast<uint64_t>(0);
        reply["file"]["size"] = record.fileSize;
        reply["file"]["hash"] = record.fileCheckSum;
        return reply;
    }

    // The bytes of the one conflict copy in the sync folder ("" if none).
    std::string ConflictCopy()
    {
        std::string aside;
        for (const std::string& name : FolderNames(root))
            if (name.find("_Conflict") != std::string::npos) {
                EXPECT_EQ(aside, "") << "two conflict copies";
                aside = ReadFile(root + "/" + name);
            }
        return aside;
    }

    ScriptedServer server;
    ForceDownloadHandler force;
    DBFileInfo record;
};

TEST_F(ForceDownloadHandlerTest, AnUnchangedFileNeedsNoDownload)
{
    Marked();
    EXPECT_TRUE(force.TakesEvent());
    EXPECT_EQ(force.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_EQ(ReadFile(Full("/a.txt")), "synced version");
}

TEST_F(ForceDownloadHandlerTest, ADeletedFileIsRestoredAtTheRecordedVersion)
{
    ::unlink(Full("/a.txt").c_str());
    Marked();
    server.steps = {{0, Content(), "synced version"}};
    ASSERT_EQ(force.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "synced version");
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0]["target_sync_id"].asUInt64(), record.syncID);
    EXPECT_EQ(server.requests[0]["sync_id"].asUInt64(), 0u);
    EXPECT_EQ(context.GetEvent().m_sync_id, record.syncID);
}

TEST_F(ForceDownloadHandlerTest, AnEditedFileIsKeptAsAConflictCopy)
{
    WriteFile(Full("/a.txt"), "the user's edit of it");
    Marked();
    server.steps = {{0, Content(), "synced version"}};
    ASSERT_EQ(force.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "synced version");
    EXPECT_EQ(ConflictCopy(), "the user's edit of it");
}

// A cut connection: the event that goes back to the worker still asks
// for the recorded version, so the retry is not taken for an echo.
TEST_F(ForceDownloadHandlerTest, AFailedDownloadKeepsTheMarkerForItsRetry)
{
    WriteFile(Full("/a.txt"), "the user's edit of it");
    Marked();
    server.steps = {{ERR_IO, PObject(), "synced"}};
    EXPECT_EQ(force.Handle(), ERR_IO);
    EXPECT_EQ(context.GetEvent().m_sync_id, Event::kForcedSyncId);
    EXPECT_EQ(context.GetDatabaseInfo().syncID, record.syncID);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "the user's edit of it");
    EXPECT_TRUE(force.TakesEvent());

    // The retry (a small file is fetched anew) lands the recorded version.
    server.steps = {{0, Content(), "synced version"}};
    ASSERT_EQ(force.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "synced version");
    EXPECT_EQ(server.requests.back()["file"]["offset"].asUInt64(), 0u);
    EXPECT_EQ(server.requests.back()["target_sync_id"].asUInt64(), record.syncID);
    EXPECT_EQ(ConflictCopy(), "the user's edit of it");
    EXPECT_TRUE(Leftovers().empty());
}

// A file removed while the daemon was stopped comes back through its
// record alone: a download that does not land (a cut connection here, a
// daemon killed in the middle just as well) leaves that record in place for
// the next rescan to find.
TEST_F(ForceDownloadHandlerTest, ADeletedFilesRecordOutlivesADownloadThatDidNotLand)
{
    ::unlink(Full("/a.txt").c_str());
    Marked();
    server.steps = {{ERR_IO, PObject(), "synced"}};
    EXPECT_EQ(force.Handle(), ERR_IO);
    DBFileInfo stored;
    ASSERT_EQ(entry.event_db->getEventInfo("/a.txt", stored), 1) << "the record is gone";
    EXPECT_EQ(stored.syncID, record.syncID);
    EXPECT_EQ(stored.fileCheckSum, record.fileCheckSum);

    // A small file is fetched anew.
    server.steps = {{0, Content(), "synced version"}};
    ASSERT_EQ(force.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "synced version");
    ASSERT_EQ(entry.event_db->getEventInfo("/a.txt", stored), 1);
    EXPECT_EQ(stored.syncID, record.syncID);
}

TEST_F(ForceDownloadHandlerTest, AHostilePathIsRefusedBeforeItIsLookedAt)
{
    Use("/../a.txt");
    Event event = context.GetEvent();
    event.m_sync_id = Event::kForcedSyncId;
    context.SetEvent(event);
    EXPECT_EQ(force.Handle(), ERR_INVAL);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    EXPECT_TRUE(server.requests.empty());
}

} // namespace
