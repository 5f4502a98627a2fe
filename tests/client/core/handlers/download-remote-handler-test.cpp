#include "client/core/handlers/internal/download-remote-handler.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "client/core/callbacks/reload-local-acl-event-callback.h"
#include "client/core/handlers/internal/local-target.h"
#include "client/core/working-directory/working-directory.h"
#include "rsapi/file-reader.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/client/core/handlers/queued-events.h"
#include "tests/support/fsync-probe.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::FolderNames;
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
    EXPECT_EQ(FolderNames(root), std::vector<std::string>{kWorkingDirectoryName});
    EXPECT_TRUE(Leftovers().empty());
}

// The server has a folder where the user now has a file or a link: that
// entry goes aside under a conflict name (a link itself, nothing written
// where it points) and the server's file arrives in a new folder.
TEST_F(DownloadRemoteHandlerTest, AFileOrLinkInAParentsPlaceIsMovedAsideAndTheFileArrives)
{
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool link;
    };
    const Case cases[] = {
        {"a file", [](const std::string& p) { WriteFile(p, "the user's file"); }, false},
        {"a link to a folder outside",
         [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }, true},
        {"a dangling link",
         [&](const std::string& p) { ASSERT_EQ(::symlink((dir / "nowhere").c_str(), p.c_str()), 0); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = "/p" + std::to_string(n++);
        c.make(Full(parent));
        NewFile(parent + "/deep/a", "bytes");
        controller.Reset();
        server.steps = {{0, ReplyWithContent("bytes"), "bytes"}};
        ASSERT_EQ(download.Handle(), 0);
        EXPECT_EQ(ReadFile(Full(parent + "/deep/a")), "bytes");
        std::vector<std::string> aside;
        for (const std::string& name : FolderNames(root))
            if (name.rfind(parent.substr(1) + "_", 0) == 0)
                aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0].find("_Conflict"), std::string::npos) << aside[0];
        EXPECT_EQ(LocalTarget::IsLink((root + "/" + aside[0]).c_str()), c.link);
        if (!c.link) {
            EXPECT_EQ(ReadFile(root + "/" + aside[0]), "the user's file");
        }
    }
    EXPECT_TRUE(FolderNames(outside).empty());
    EXPECT_TRUE(Leftovers().empty());
}

// What was learnt of a folder for one file is no licence for the next: the
// folder swapped for a link to outside between two downloads into it is
// found, moved aside, and the second file lands in a real folder.
TEST_F(DownloadRemoteHandlerTest, AFolderSwappedForALinkBetweenTwoFilesIsNeverWrittenThrough)
{
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    NewFile("/s/a", "first");
    server.steps = {{0, ReplyWithContent("first"), "first"}};
    ASSERT_EQ(download.Handle(), 0);
    ASSERT_EQ(ReadFile(Full("/s/a")), "first");

    ASSERT_EQ(::rename(Full("/s").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), Full("/s").c_str()), 0);
    NewFile("/s/b", "second");
    controller.Reset();
    server.steps = {{0, ReplyWithContent("second"), "second"}};
    ASSERT_EQ(download.Handle(), 0);
    EXPECT_FALSE(LocalTarget::IsLink(Full("/s").c_str()));
    EXPECT_EQ(ReadFile(Full("/s/b")), "second");
    EXPECT_TRUE(FolderNames(outside).empty());
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadRemoteHandlerTest, ANewFileIsFetchedPlacedAndCommitted)
{
    NewFile("/sub/a.txt", "hello world");
    server.steps = {{0, ReplyWithContent("hello world"), "hello world"}};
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

// What a crash must find on disk before the record says a file is synced:
// its bytes and its name (the entries of the folders made for it too).
// Nothing else is synced: the signature is made again from the content.
TEST_F(DownloadRemoteHandlerTest, APlacedFileSyncsItsBytesAndTheFoldersOfItsNewEntriesOnly)
{
    struct Case {
        const char* what;
        const char* path;
        std::string content;
        std::vector<std::string> folders;
    } cases[] = {
        {"into a folder that is there", "/here/a.txt", "hello world", {"/here"}},
        {"with two folders made for it", "/new/deep/b.txt", "other bytes", {"/new/deep", "/new", ""}},
    };
    ASSERT_EQ(::mkdir(Full("/here").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewFile(c.path, c.content);
        server.steps = {{0, ReplyWithContent(c.content), c.content}};
        std::vector<std::string> synced;
        {
            dvtest::FsyncProbe probe;
            ASSERT_EQ(download.Handle(), 0);
            synced = probe.Synced();
        }
        ASSERT_EQ(synced.size(), 1 + c.folders.size());
        EXPECT_EQ(synced[0].rfind(Working() + "/", 0), 0u) << "the received bytes first: " << synced[0];
        for (size_t i = 0; i < c.folders.size(); ++i)
            EXPECT_EQ(synced[1 + i], Full(c.folders[i]));
        EXPECT_EQ(ReadFile(Full(c.path)), c.content);
        DBFileInfo record;
        ASSERT_EQ(entry.event_db->getEventInfo(c.path, record), 1);
        EXPECT_TRUE(IsWholeSignature(record.signaturePath, c.content.size(), 2048, 8));
        ASSERT_EQ(server.requests.size(), 1u) << "no resume token for a small file";
        EXPECT_EQ(server.requests[0]["_action"].asString(), "download");
        server.requests.clear();
    }
    EXPECT_TRUE(Leftovers().empty());
}

// The echo of an upload can stand in for an edit made while that upload
// ran: the edit is queued as an upload, not dropped; an untouched file
// queues nothing.
TEST_F(DownloadRemoteHandlerTest, AnEchoOverAnEditedFileQueuesItsUpload)
{
    dvtest::QueuedEvents queue(entry);
    WriteFile(Full("/grown.bin"), "first version");
    DBFileInfo record = Record("/grown.bin");
    record.syncID = 20;
    Store(record);
    Use("/grown.bin");
    ASSERT_EQ(download.Handle(), 0);
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);

    WriteFile(Full("/grown.bin"), "first version and a tail");
    controller.Reset();
    Use("/grown.bin");
    ASSERT_EQ(download.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_EQ(ReadFile(Full("/grown.bin")), "first version and a tail");
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    EXPECT_EQ(queue.Lines(), std::vector<std::string>{std::to_string(Event::EV_MODIFY) + " 0 /grown.bin"});
}

// A reply that does not say which version it is, names no proper digest, or
// carries a delta that does not apply: the download fails to be retried,
// with one ERROR line naming the path; the synced file stays as it was and
// nothing is left in the working folder.
TEST_F(DownloadRemoteHandlerTest, BadRepliesFailWithOneErrorLineAndLeaveTheTargetAlone)
{
    WriteFile(Full("/a.txt"), "the synced basis");
    Store(Record("/a.txt"));
    const struct {
        const char* what;
        const char* drop;
        const char* hash;
        bool delta;
    } cases[] = {
        {"no sync_id", "sync_id", nullptr, false},
        {"no is_dir", "is_dir", nullptr, false},
        {"a short hash", nullptr, "abc", false},
        {"a hash in capitals", nullptr, "0123456789ABCDEF0123456789ABCDEF", false},
        {"a delta that does not apply", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dvtest::LogCapture log("worker_debug=3\n");
        controller.Reset();
        NewFile("/a.txt", "server bytes");
        context.Update();
        PObject reply = ReplyWithContent("server bytes");
        if (c.drop)
            reply.asMap().erase(c.drop);
        if (c.hash)
            reply["file"]["hash"] = c.hash;
        if (c.delta)
            reply["file"]["is_delta"] = static_cast<uint64_t>(1);
        server.steps = {{0, reply, c.delta ? "not a delta at all" : "server bytes"}};
        EXPECT_EQ(download.Handle(), ERR_SYS);
        EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
        EXPECT_EQ(ReadFile(Full("/a.txt")), "the synced basis");
        EXPECT_TRUE(Leftovers().empty());
        const std::string text = log.Text();
        const size_t error = text.find("[ERROR]");
        ASSERT_NE(error, std::string::npos);
        EXPECT_EQ(error, text.rfind("[ERROR]")) << text;
        const std::string line = text.substr(error, text.find('\n', error) - error);
        EXPECT_NE(line.find(Full("/a.txt")), std::string::npos) << line;
    }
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

// Without access nothing is fetched and the path is held back; with it the
// change is downloaded, and the worker is left to queue again the local
// changes held back below it: all of them for read-write, the removals
// only for a read-only folder that changed.
TEST_F(DownloadRemoteHandlerTest, TheAccessGateHoldsBackOrLetsThroughWithTheLocalChangesBelow)
{
    const char kFull[] = "1 0 1 1 1026 8191 0 1 0 ";
    const char kReadFolder[] = "1 0 1 1 1026 117 0 1 0 ";
    const char kOther[] = "1 0 1 1 2000 8191 0 1 0 ";
    ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "0"), 0);
    ASSERT_EQ(entry.event_db->updateUid(1026), 0);
    const struct {
        const char* name;
        const char* path;
        bool is_dir;
        Event::Type type;
        const char* acl;
        int result;
        int reload; // 0: no callback
    } cases[] = {
        {"denied", "/d/a.txt", false, Event::EV_MODIFY, kOther, ERR_NO_ACCESS_PERM, 0},
        {"read-write", "/d/a.txt", false, Event::EV_MODIFY, kFull, 0, 5},
        {"read-only folder changed", "/d/e", true, Event::EV_MODIFY, kReadFolder, 0, 7},
        {"read-only folder made", "/d/e", true, Event::EV_CREATE, kReadFolder, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.Reset();
        server.requests.clear();
        StoreServerView("/", true, kFull);
        StoreServerView("/d", true, kFull);
        StoreServerView("/d/e", true, kFull);
        if (c.is_dir) {
            Use(c.path, true);
            PObject folder;
            folder["sync_id"] = static_cast<uint64_t>(20);
            folder["is_dir"] = static_cast<uint64_t>(1);
            server.steps = {{0, folder, ""}};
        } else {
            NewFile(c.path, "bytes");
            server.steps = {{0, ReplyWithContent("bytes"), "bytes"}};
        }
        Event event = context.GetEvent();
        event.m_type = c.type;
        event.m_privilege.quil_acl.quil_acl = c.acl;
        context.SetEvent(event);
        EXPECT_EQ(download.Handle(), c.result);
        std::vector<FilteredEvent> held;
        ASSERT_EQ(entry.event_db->getServerFilteredEvent(FilteredEvent::FILTERED_ACL, c.path, 0, held), 0);
        EXPECT_EQ(held.size(), c.result == ERR_NO_ACCESS_PERM ? 1u : 0u);
        EXPECT_EQ(IsFileExist(Full(c.path).c_str()), c.result == 0);
        if (c.result != 0) {
            EXPECT_TRUE(server.requests.empty());
        }
        const auto* callback =
            dynamic_cast<ReloadLocalACLFilteredEventCallback*>(controller.GetErrorCallback());
        EXPECT_EQ(callback != nullptr, c.reload != 0);
        if (callback) {
            EXPECT_EQ(callback->GetReloadAttribute(), c.reload);
            EXPECT_EQ(callback->GetReloadPath(), c.path);
        }
    }
}

} // namespace
