#include "client/core/handlers/download-remote-handler.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/client/core/handlers/download-fixture.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::Names;
using dvtest::ReadFile;
using dvtest::ScriptedServer;
using dvtest::WriteFile;

class DownloadRemoteHandlerTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "1"), 0);
        server.working = Working();
        download.SetContext(context);
        download.SetWorkerController(controller);
        download.SetTransport(std::ref(server));
    }

    // A server event of a new file of content.
    void NewFile(const std::string& path, const std::string& content)
    {
        Use(path);
        WriteFile(dir / "probe", content);
        Event event = context.GetEvent();
        event.m_data_size = content.size();
        event.m_data_hash = Md4(dir / "probe").c_str();
        event.m_time = 1500000000;
        context.SetEvent(event);
    }

    PObject ContentReply(const std::string& content)
    {
        PObject reply;
        reply["sync_id"] = static_cast<uint64_t>(20);
        reply["max_id"] = static_cast<uint64_t>(20);
        reply["is_dir"] = static_cast<uint64_t>(0);
        WriteFile(dir / "probe", content);
        reply["file"]["size"] = static_cast<uint64_t>(content.size());
        reply["file"]["hash"] = Md4(dir / "probe").c_str();
        return reply;
    }

    PObject Token()
    {
        PObject reply;
        reply["resume_token"] = "T";
        return reply;
    }

    ScriptedServer server;
    DownloadRemoteHandler download;
};

TEST_F(DownloadRemoteHandlerTest, HostilePathsAreRefusedBeforeAnyFileOperation)
{
    const std::string outside = dir / "x";
    for (const char* path : {"/../x", "/a/./b", "/a//b", "/.QuillmarWorkingDirectory/x", "/a/"}) {
        SCOPED_TRACE(path);
        controller.Reset();
        Use(path);
        EXPECT_EQ(download.Handle(), ERR_INVAL);
        EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    }
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(IsFileExist(outside.c_str()));
    EXPECT_EQ(Names(root), std::vector<std::string>{".QuillmarWorkingDirectory"});
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadRemoteHandlerTest, AParentThatIsALinkRefusesTheEvent)
{
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), Full("/link").c_str()), 0);
    NewFile("/link/a", "bytes");
    server.steps = {{0, Token(), ""}, {0, ContentReply("bytes"), "bytes"}};
    EXPECT_EQ(download.Handle(), ERR_INVAL);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(Names(outside).empty());
}

TEST_F(DownloadRemoteHandlerTest, ANewFileIsFetchedPlacedAndCommitted)
{
    NewFile("/sub/a.txt", "hello world");
    server.steps = {{0, Token(), ""}, {0, ContentReply("hello world"), "hello world"}};
    ASSERT_EQ(download.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/sub/a.txt")), "hello world");
    EXPECT_EQ(dvtest::MtimeOf(Full("/sub/a.txt")), 1500000000u);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_SERVER_MODIFY);
    EXPECT_EQ(worker.working_type, W_TYPE_DOWNLOAD);
    DBFileInfo record;
    ASSERT_EQ(entry.event_db->getEventInfo("/sub/a.txt", record), 1);
    EXPECT_EQ(record.syncID, 20u);
    EXPECT_EQ(record.fileSize, 11u);
    EXPECT_EQ(record.fileCheckSum, context.GetEvent().m_data_hash);
    EXPECT_EQ(record.localFileModTime, 1500000000u);
    EXPECT_TRUE(Leftovers().empty());

    // The same change again is an echo: nothing is asked.
    server.requests.clear();
    context.Update();
    EXPECT_EQ(download.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(DownloadRemoteHandlerTest, AReplyWithoutItsVersionIsNeverPlaced)
{
    dvtest::LogCapture log("worker_debug=3\n");
    WriteFile(Full("/a.txt"), "the user's file");
    NewFile("/a.txt", "server bytes");
    PObject reply = ContentReply("server bytes");
    reply.asMap().erase("sync_id");
    server.steps = {{0, Token(), ""}, {0, reply, "server bytes"}};
    EXPECT_EQ(download.Handle(), ERR_SYS);
    EXPECT_EQ(ReadFile(Full("/a.txt")), "the user's file");
    EXPECT_TRUE(Leftovers().empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("Bad download reply for '" + Full("/a.txt") + "': no \"sync_id\""),
              std::string::npos);
    EXPECT_EQ(text.find("[ERROR]"), text.rfind("[ERROR]")) << text;
}

TEST_F(DownloadRemoteHandlerTest, TheRootFolderIsRecordedWithoutADownload)
{
    Use("/", true);
    EXPECT_EQ(download.Handle(), 0);
    DBFileInfo record;
    ASSERT_EQ(entry.event_db->getEventInfo("/", record), 1);
    EXPECT_EQ(record.syncID, 20u);
    EXPECT_EQ(record.fileType, 1);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(DownloadRemoteHandlerTest, WithoutTheRecordsOfItsAncestorsTheAccessCheckIsRetried)
{
    ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "0"), 0);
    NewFile("/a.txt", "bytes");
    EXPECT_EQ(download.Handle(), ERR_SYS);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(IsFileExist(Full("/a.txt").c_str()));
}

} // namespace
