/*
 * Runs UploadLocalHandler on real files and folders and checks the requests it sends, the record
 * it commits and the follow-up event it leaves with the controller. A test changes the disk,
 * stages the change with Local, queues replies in server.steps and calls Handle; Again repeats the
 * run with a reset controller. The size of a file decides between a single request and the
 * resumable way. ResumedUploadTest starts where such a resumable upload was cut, with its job
 * waiting in the shared cache.
 */
#include "client/core/handlers/internal/upload-local-handler.h"

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/handlers/internal/download-remote-handler.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/client/core/handlers/queued-events.h"
#include "tests/client/core/handlers/upload-fixture.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::FolderNames;
using dvtest::MtimeOf;
using dvtest::Noise;
using dvtest::ReadFile;
using dvtest::SetMtime;
using dvtest::WriteFile;

class UploadLocalHandlerTest : public dvtest::UploadFixture {
protected:
    // The follow-up event the handler chose, or null.
    const CreateEventCallback* FollowUp() const
    {
        // The cast gives null when no callback was set and also when the callback is of another
        // type, so a null here does not tell the two apart.
        return dynamic_cast<const CreateEventCallback*>(controller.GetErrorCallback());
    }

    // Another run of the event, as the worker makes it.
    int Again()
    {
        // The controller still holds the notification and the callback of the previous run.
        // Without the reset, a later look at FollowUp could report an event that this run did not
        // choose.
        controller.Reset();
        context.Update();
        return upload.Handle();
    }

    std::vector<std::string> Actions() const
    {
        std::vector<std::string> actions;
        // A dry run carries the same action name as a plain upload, so the suffix is what tells
        // them apart: "upload/dry" against "upload".
        for (const PObject& request : server.requests)
            actions.push_back(request["_action"].asString().str() +
                              (request["dry_run"].asBool() ? "/dry" : ""));
        return actions;
    }
};

TEST_F(UploadLocalHandlerTest, OnlyLocalEventsAreTaken)
{
    Local("/a.txt");
    EXPECT_TRUE(upload.TakesEvent());
    Use("/a.txt");
    EXPECT_FALSE(upload.TakesEvent());
}

TEST_F(UploadLocalHandlerTest, ANewFileIsSentCommittedAndThenLeftAlone)
{
    WriteFile(Full("/a.txt"), "hello");
    // A time far in the past keeps the file out of the second in which it is read. A fresh time
    // would be recorded as 0, and the second run below could then not rely on size and time to
    // find the file unchanged.
    SetMtime(Full("/a.txt"), 1500000000);
    Local("/a.txt");
    server.steps = {{0, Accepted(30), ""}};
    ASSERT_EQ(upload.Handle(), 0);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.commands[0], SCMD_EVT_RECV_4);
    EXPECT_EQ(server.contents[0], "hello");
    EXPECT_EQ(worker.working_type, W_TYPE_UPLOAD);
    EXPECT_TRUE(worker.abortable);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_CLIENT_MODIFY);
    EXPECT_EQ(FollowUp(), nullptr);
    const DBFileInfo record = Stored("/a.txt");
    EXPECT_EQ(record.syncID, 30u);
    EXPECT_EQ(record.fileSize, 5u);
    EXPECT_EQ(record.fileCheckSum, Md4(Full("/a.txt")));
    EXPECT_EQ(record.fileModTime, 1500000000u);
    EXPECT_EQ(record.localFileModTime, 1500000000u);
    // The signature has to outlive the upload, as the record points to it, while the temporary
    // files of the run must be gone.
    EXPECT_FALSE(ReadFile(record.signaturePath.c_str()).empty());
    EXPECT_TRUE(Leftovers().empty());

    // Unchanged: nothing read, nothing sent, nothing written.
    ASSERT_EQ(Again(), 0);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_NONE);
}

TEST_F(UploadLocalHandlerTest, AFolderGoesInOneRequestWithoutContent)
{
    ASSERT_EQ(::mkdir(Full("/docs").c_str(), 0755), 0);
    Local("/docs", true);
    server.steps = {{0, Accepted(31, true), ""}};
    ASSERT_EQ(upload.Handle(), 0);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0]["is_dir"].asUInt64(), 1u);
    // A folder has no content to describe, so the request lacks the file member altogether instead
    // of carrying an empty one.
    EXPECT_FALSE(server.requests[0].hasMember("file"));
    EXPECT_EQ(Stored("/docs").fileType, 1);
    EXPECT_EQ(Stored("/docs").syncID, 31u);
}

// The folder a download makes raises its own local event; whatever exec bit
// the server gave the folder, that event tells the server nothing new.
TEST_F(UploadLocalHandlerTest, AFolderThatCameDownIsNotSentBack)
{
    ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "1"), 0);
    DownloadRemoteHandler download;
    download.SetContext(context);
    download.SetWorkerController(controller);
    download.SetTransport(std::ref(server));
    for (const uint32_t exec_bit : {0u, 1u}) {
        SCOPED_TRACE(exec_bit);
        const std::string path = "/from-server-" + std::to_string(exec_bit);
        controller.Reset();
        Use(path, true);
        // Use takes no exec bit or time, so the event is copied out, completed and put back before
        // the download runs.
        Event event = context.GetEvent();
        event.m_exec_bit = exec_bit;
        event.m_time = 1500000000;
        context.SetEvent(event);
        ASSERT_EQ(download.Handle(), 0);
        struct stat st;
        ASSERT_EQ(::stat(Full(path).c_str(), &st), 0);
        ASSERT_TRUE(S_ISDIR(st.st_mode));
        // The server's own view stays as it said.
        DBFileInfo server_view;
        ASSERT_EQ(entry.event_db->getServerEventByPath(path.c_str(), server_view), 1);
        EXPECT_EQ(server_view.execBit, exec_bit);

        // The same path now comes as a local event, as the watch would report the folder that the
        // download has just made.
        Local(path, true);
        const int r = Again();
        // No reply is scripted, and both passes share the list of requests, so it has to stay
        // empty throughout. The message indexes the list without risk of an empty one, because it
        // is evaluated only when the check fails.
        EXPECT_TRUE(server.requests.empty()) << server.requests[0].toString().c_str();
        EXPECT_EQ(r, 0);
    }
}

// Folders made before the watch raise no event, only the files written
// into them do: the file's commit leaves its folders with placeholder rows
// that a rescan takes for synced folders, so the handler queues the
// folders' uploads, outermost first, and stops at a folder the server has.
TEST_F(UploadLocalHandlerTest, AFileSentBeforeItsFoldersQueuesTheFoldersNotSent)
{
    // The text of a queued folder upload up to its path: event type, then mode. This local hides
    // the fixture's handler of the same name, so the test reaches the handler through Again.
    const std::string upload = std::to_string(Event::EV_MODIFY) + " " + std::to_string(Event::F_DIR) + " ";
    struct Row {
        const char* top;
        // The folders the server has before the upload.
        std::vector<std::string> synced;
        std::vector<std::string> queued;
    };
    // Each row has a file two folders deep. With neither folder on the server both are queued, the
    // outer one first; with the outer one there, just the inner one is; with both there, none is.
    const Row rows[] = {
        {"/none", {}, {upload + "/none", upload + "/none/inner"}},
        {"/outer", {"/outer"}, {upload + "/outer/inner"}},
        {"/both", {"/both", "/both/inner"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.top);
        dvtest::QueuedEvents queue(entry);
        const std::string top = row.top;
        ASSERT_EQ(::mkdir(Full(top).c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Full(top + "/inner").c_str(), 0755), 0);
        for (const std::string& folder : row.synced) {
            DBFileInfo record = Record(folder);
            // A sync id of its own marks the folder as one the server has, in contrast to the
            // placeholder rows that the file's commit leaves.
            record.syncID = 20;
            Store(record);
        }
        WriteFile(Full(top + "/inner/a.txt"), "a");
        Local(top + "/inner/a.txt");
        server.steps = {{0, Accepted(30), ""}};
        ASSERT_EQ(Again(), 0);
        EXPECT_EQ(queue.Lines(), row.queued);
    }
}

TEST_F(UploadLocalHandlerTest, FilesAbove512KiBGoTheResumableWay)
{
    struct Row {
        size_t size;
        std::vector<std::string> actions;
    };
    // The limit itself, 512 * 1024 = 524288, still goes in a single request; one byte more takes a
    // token, a dry run and the resumable send.
    for (const Row& row :
         {Row{524288, {"upload"}}, Row{524289, {"resume_get_token", "upload/dry", "resume_upload"}}}) {
        SCOPED_TRACE(row.size);
        // Actions and contents are compared from the start of the lists, so the first row's
        // request must not be left in them.
        server.requests.clear();
        server.contents.clear();
        // The size is part of the name, so the second row meets no record from the first and is
        // uploaded as a new file.
        const std::string path = "/f" + std::to_string(row.size);
        const std::string content = Noise(row.size, 5);
        WriteFile(Full(path), content);
        Local(path);
        server.steps = {{0, Token("T"), ""}, {0, PObject(), ""}, {0, Accepted(40), ""}};
        if (row.size == 524288)
            server.steps = {{0, Accepted(40), ""}};
        ASSERT_EQ(upload.Handle(), 0);
        EXPECT_EQ(Actions(), row.actions);
        // Whichever way the file went, the last request is the one that carries its bytes, and
        // here it carries all of them.
        EXPECT_EQ(server.contents.back(), content);
        EXPECT_EQ(Stored(path).syncID, 40u);
    }
}

TEST_F(UploadLocalHandlerTest, WhatCannotBeUploadedEndsTheEventWithoutASend)
{
    WriteFile(dir / "target", "outside");
    ASSERT_EQ(::symlink((dir / "target").c_str(), Full("/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Full("/pipe").c_str(), 0600), 0);
    // A folder replaced by a link to one outside: what it leads to is not
    // the user's sync folder.
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    WriteFile(dir / "elsewhere/secret.txt", "outside");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), Full("/folder").c_str()), 0);
    struct Row {
        const char* path;
        bool removes;
    };
    // Handle returns 0 for all four rows, so the action and the callback tell them apart. A link,
    // a pipe and a file reached through a linked folder are passed over quietly, while a path that
    // no longer exists turns into a local removal.
    for (const Row& row : {Row{"/link", false}, Row{"/pipe", false}, Row{"/folder/secret.txt", false},
                           Row{"/gone.txt", true}}) {
        SCOPED_TRACE(row.path);
        // Without the reset, a row could be judged by the action or callback that an earlier one
        // set.
        controller.Reset();
        Local(row.path);
        EXPECT_EQ(upload.Handle(), 0);
        EXPECT_EQ(controller.GetErrorAction(), row.removes ? ACTION_DONE : ACTION_DEFAULT);
        const CreateEventCallback* follow_up = FollowUp();
        ASSERT_EQ(follow_up != nullptr, row.removes);
        if (follow_up) {
            EXPECT_EQ(follow_up->GetType(), CreateEventCallback::EV_LOCAL_REMOVE);
            EXPECT_EQ(follow_up->GetPath(), row.path);
        }
        EXPECT_FALSE(HasRecord(row.path));
    }
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(UploadLocalHandlerTest, AReadOnlySessionSendsNothingButStillRecordsWhatIsFiltered)
{
    WriteFile(dir / "black.filter", "[File]\nmax_size = 4\n");
    ASSERT_EQ(entry.black_list->Load((dir / "black.filter").c_str()), 0);
    entry.read_only = true;
    WriteFile(Full("/small"), "abc");
    WriteFile(Full("/large"), "abcdef");
    Local("/small");
    // The limit in the filter lets this file pass, so it gets as far as the read-only check and is
    // refused there.
    EXPECT_EQ(upload.Handle(), ERR_PERMISS_READ_ONLY);
    Local("/large");
    // The filter decides before the read-only state does: the larger file ends with 0 and a
    // filtered record, not with the permission error.
    EXPECT_EQ(upload.Handle(), 0);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_FILTERED);
    EXPECT_TRUE(server.requests.empty());
    std::vector<FilteredEvent> filtered;
    ASSERT_EQ(entry.event_db->getLocalFilteredEvent(FilteredEvent::FILTERED_ALL, "/large", 0, filtered), 0);
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].filter_type, FilteredEvent::FILTERED_SELECTIVE_SYNC);

    // A folder is never held to a size.
    entry.read_only = false;
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    Local("/dir", true);
    server.steps = {{0, Accepted(31, true), ""}};
    EXPECT_EQ(upload.Handle(), 0);
    EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(UploadLocalHandlerTest, ANameEndingInABlankOrAFullStopIsRenamedAndNotSent)
{
    WriteFile(Full("/a "), "blank");
    WriteFile(Full("/b."), "stop");
    Local("/a ");
    EXPECT_EQ(upload.Handle(), 0);
    Local("/b.");
    EXPECT_EQ(upload.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
    // Nothing else held the name without the blank, and the content follows the file to it.
    EXPECT_EQ(ReadFile(Full("/a")), "blank");
    EXPECT_FALSE(IsFileExist(Full("/b.").c_str()));
    bool found = false;
    // The full stop is handled differently from the blank: the name gets a conflict mark. Its
    // beginning and the mark are matched, and whatever stands between them is left open.
    for (const std::string& name : FolderNames(root))
        found =
            found || (name.find("b._pc_") == 0 && name.find("TailCharacterConflict") != std::string::npos);
    EXPECT_TRUE(found);
}

TEST_F(UploadLocalHandlerTest, ATouchOnlyRecordsTheNewLocalTime)
{
    dvtest::LogCapture log("worker_debug=6\n");
    WriteFile(Full("/a.txt"), "hello");
    SetMtime(Full("/a.txt"), 1500000000);
    Synced("/a.txt");
    const uint32_t server_time = Stored("/a.txt").fileModTime;
    // The time moves while the content stays, so size and time no longer match the record and the
    // handler has to compare the content to find no change.
    SetMtime(Full("/a.txt"), server_time + 100);
    Local("/a.txt");
    ASSERT_EQ(upload.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
    // Just the local time follows the disk. The other time stays as it was recorded, since the
    // server was told nothing.
    EXPECT_EQ(Stored("/a.txt").localFileModTime, server_time + 100);
    EXPECT_EQ(Stored("/a.txt").fileModTime, server_time);
    EXPECT_NE(log.Text().find("is not changed, adjust db local mtime."), std::string::npos);
}

// A server removal that gave way in the pool to a local change, which then
// proves to be none, is carried out after all; a real change still goes up.
TEST_F(UploadLocalHandlerTest, AServerRemovalThatGaveWayToNoChangeIsCarriedOut)
{
    WriteFile(Full("/a.txt"), "hello");
    SetMtime(Full("/a.txt"), 1500000000);
    Synced("/a.txt");
    const uint64_t synced_id = Stored("/a.txt").syncID;
    Event merged = dvtest::SessionEvent(entry, Event::EV_MODIFY, Event::F_CONFLICT, "/a.txt");
    // The id is 5 beyond the record's, which makes the removal newer than what was last synced.
    // Together with the conflict mark, this is what calls for the removal.
    merged.m_sync_id = merged.m_max_id = synced_id + 5;
    dvtest::UseEvent(context, entry, merged);
    ASSERT_EQ(upload.Handle(), 0);
    EXPECT_TRUE(server.requests.empty());
    const CreateEventCallback* follow_up = FollowUp();
    ASSERT_NE(follow_up, nullptr);
    EXPECT_EQ(follow_up->GetType(), CreateEventCallback::EV_SERVER_REMOVE);
    EXPECT_EQ(follow_up->GetPath(), ustring("/a.txt"));
    EXPECT_EQ(follow_up->GetSyncId(), synced_id + 5);

    // Without the mark, or with the removal already behind the record,
    // an unchanged file asks for nothing.
    for (const auto& [mode, sync_id] : {std::pair<uint32_t, uint64_t>{0, synced_id + 5},
                                        std::pair<uint32_t, uint64_t>{Event::F_CONFLICT, synced_id}}) {
        Event plain = dvtest::SessionEvent(entry, Event::EV_MODIFY, mode, "/a.txt");
        plain.m_sync_id = sync_id;
        dvtest::UseEvent(context, entry, plain);
        EXPECT_EQ(Again(), 0);
        EXPECT_EQ(FollowUp(), nullptr) << mode << " " << sync_id;
    }

    // An edit is the local change that beats the removal: it goes up.
    WriteFile(Full("/a.txt"), "hello again");
    SetMtime(Full("/a.txt"), 1500000100);
    server.steps = {{0, Accepted(40), ""}};
    // The event is the marked one from the start of the test, with the same newer id. Only the
    // file differs now, so the edit alone decides that it is sent and not removed.
    dvtest::UseEvent(context, entry, merged);
    EXPECT_EQ(Again(), 0);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(FollowUp(), nullptr);
}

TEST_F(UploadLocalHandlerTest, AnEditDuringTheUploadIsNotTakenForSentAndGoesAgain)
{
    WriteFile(Full("/a.txt"), "first");
    SetMtime(Full("/a.txt"), 1500000000);
    Local("/a.txt");
    // The same size, so that only the time tells the edit.
    const auto edit = [this] {
        WriteFile(Full("/a.txt"), "again");
        SetMtime(Full("/a.txt"), 1500000005);
    };
    // The fourth member of a step is run while its request is being served, which puts the edit
    // between the read of the file and the commit.
    server.steps = {{0, Accepted(30), "", edit}};
    ASSERT_EQ(upload.Handle(), 0);
    // The record keeps the time the file had when it was read. Storing 1500000005 here would make
    // the edited file look sent, and the next run would skip it.
    EXPECT_EQ(Stored("/a.txt").localFileModTime, 1500000000u);
    const CreateEventCallback* follow_up = FollowUp();
    ASSERT_NE(follow_up, nullptr);
    EXPECT_EQ(follow_up->GetType(), CreateEventCallback::EV_UPLOAD);
    EXPECT_EQ(follow_up->GetPath(), "/a.txt");

    server.steps = {{0, Accepted(31), ""}};
    ASSERT_EQ(Again(), 0);
    ASSERT_EQ(server.requests.size(), 2u);
    // The second request builds on the version that the first one committed, hence 30, while its
    // hash is that of the edited content.
    EXPECT_EQ(server.requests[1]["sync_id"].asUInt64(), 30u);
    EXPECT_EQ(server.requests[1]["file"]["hash"].asString(), Md4(Full("/a.txt")));
    EXPECT_EQ(Stored("/a.txt").localFileModTime, 1500000005u);
    EXPECT_EQ(FollowUp(), nullptr);
}

// A file's time in seconds tells nothing of an edit made within the
// second it was read in: such a file gets no local time recorded, so the
// event of that edit reads the content instead of trusting size and time.
TEST_F(UploadLocalHandlerTest, AnEditInTheSecondOfTheReadIsNotTakenForNoChange)
{
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    const struct {
        const char* name;
        uint32_t mtime;
        bool trusted;
    } cases[] = {
        {"modified as it was read", now, false},
        // Ahead of the clock, as a file from another machine can be.
        {"modified in the future", now + 100, false},
        {"modified long before", now - 100, true},
    };
    uint64_t sync_id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name + ".txt";
        WriteFile(Full(path), "first");
        SetMtime(Full(path), c.mtime);
        Local(path);
        // Rewritten with the same size and time while it is sent: nothing
        // the handler can see in seconds.
        const auto edit = [&] {
            WriteFile(Full(path), "again");
            SetMtime(Full(path), c.mtime);
        };
        server.steps = {{0, Accepted(sync_id++), "", edit}};
        ASSERT_EQ(upload.Handle(), 0);
        // A recorded time of 0 matches neither of the untrusted times, so the next event cannot
        // take the file for unchanged by size and time and reads it again.
        EXPECT_EQ(Stored(path).localFileModTime, c.trusted ? c.mtime : 0u);
        // An old time is trusted and recorded, so an edit that keeps both size and time leaves no
        // trace to follow up; the case ends here.
        if (c.trusted)
            continue;
        // Requests pile up over the cases, so the count is compared with the one just before the
        // second run.
        const size_t sent = server.requests.size();
        server.steps = {{0, Accepted(sync_id++), ""}};
        ASSERT_EQ(Again(), 0);
        ASSERT_EQ(server.requests.size(), sent + 1) << "the edit's event sends it";
        EXPECT_EQ(server.requests.back()["file"]["hash"].asString(), Md4(Full(path)));
    }
}

TEST_F(UploadLocalHandlerTest, ContentRefusedAfterTheFileChangedWhileSentIsTriedAgain)
{
    dvtest::LogCapture log("worker_debug=6\n");
    WriteFile(Full("/a.txt"), "first");
    SetMtime(Full("/a.txt"), 1500000000);
    Local("/a.txt");
    const auto edit = [this] { WriteFile(Full("/a.txt"), "changed meanwhile"); };
    // The server refuses what it received, and by then the file on disk is a different one. The
    // refusal is therefore put down to the edit: the run ends with ERR_INT and logs no error.
    server.steps = {{0, Error(0x9000), "", edit}};
    EXPECT_EQ(upload.Handle(), ERR_INT);
    // A record would claim that the server holds content which it has just turned down.
    EXPECT_FALSE(HasRecord("/a.txt"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("changed while it was sent, try it again."), std::string::npos) << text;
    EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
}

TEST_F(UploadLocalHandlerTest, AReplyWithoutErrorOrSyncIdIsNotCommitted)
{
    dvtest::LogCapture log("worker_debug=6\n");
    WriteFile(Full("/a.txt"), "hello");
    Local("/a.txt");
    PObject reply = Accepted(30);
    // What remains is a reply that reports no error and yet lacks the id a commit needs, so
    // success cannot be read from the missing error alone.
    reply.asMap().erase("sync_id");
    server.steps = {{0, reply, ""}};
    EXPECT_EQ(upload.Handle(), ERR_SYS);
    EXPECT_FALSE(HasRecord("/a.txt"));
    EXPECT_TRUE(Leftovers().empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    // The first and the last match are the same, so the failure is logged exactly once.
    EXPECT_EQ(text.find("[ERROR]"), text.rfind("[ERROR]")) << text;
}

TEST_F(UploadLocalHandlerTest, AFileRemovedDuringItsUploadIsRemovedOnTheServerNext)
{
    WriteFile(Full("/a.txt"), "hello");
    Local("/a.txt");
    // The file disappears after it was read, so the upload itself succeeds and the server now
    // holds a file that the folder lacks. The follow-up removal brings the two back together.
    server.steps = {{0, Accepted(30), "", [this] { ASSERT_EQ(::unlink(Full("/a.txt").c_str()), 0); }}};
    ASSERT_EQ(upload.Handle(), 0);
    const CreateEventCallback* follow_up = FollowUp();
    ASSERT_NE(follow_up, nullptr);
    EXPECT_EQ(follow_up->GetType(), CreateEventCallback::EV_LOCAL_REMOVE);
}

class ResumedUploadTest : public UploadLocalHandlerTest {
protected:
    // A large file whose first send was cut.
    void SetUp() override
    {
        UploadLocalHandlerTest::SetUp();
        // Above 524288 bytes, so that the upload takes the resumable way and a cut can leave a job
        // behind.
        content = Noise(600000, 9);
        WriteFile(Full("/big.bin"), content);
        Local("/big.bin");
        server.steps = {{0, Token("T-1"), ""}, {0, PObject(), ""}, {ERR_IO, PObject(), ""}};
        ASSERT_EQ(upload.Handle(), ERR_IO);
        ResumeTransMgr::CachedJob job;
        // The signature's path is known only to the cached job. Taking the job removes it from the
        // cache, so it has to be pushed back below, or the tests would have nothing to resume.
        ASSERT_EQ(ResumeTransMgr::GetInstance().Take(ResumeTransMgr::GenToken(4, "/big.bin", "Upload"), job),
                  0);
        signature = job.upload_sign_file.c_str();
        ASSERT_FALSE(ReadFile(signature).empty());
        ASSERT_EQ(ResumeTransMgr::GetInstance().Push(job), 0);
        // Cleared so that index 0 is the first request of the resumed run and not the token
        // request of the cut one.
        server.requests.clear();
        server.contents.clear();
    }

    std::string content;
    std::string signature;
};

TEST_F(ResumedUploadTest, OnlyTheRestIsSentUnderTheSameToken)
{
    // The server holds the first 250000 bytes, so the remaining 350000 are sent. The cached token
    // still stands, which makes a new token and another dry run needless.
    server.steps = {{0, Offset(250000), ""}, {0, Accepted(30), ""}};
    ASSERT_EQ(Again(), 0);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"resume_get_status", "resume_upload"}));
    EXPECT_EQ(server.requests[0]["_resume_token"].asString(), "T-1");
    EXPECT_EQ(server.requests[1]["_resume_token"].asString(), "T-1");
    EXPECT_EQ(server.contents[1], content.substr(250000));
    const DBFileInfo record = Stored("/big.bin");
    EXPECT_EQ(record.syncID, 30u);
    EXPECT_FALSE(ReadFile(record.signaturePath.c_str()).empty());
    // The record's signature is the cached one under a new path, so the job's file is gone without
    // the signature being lost.
    EXPECT_FALSE(IsFileExist(signature.c_str())) << "moved into the store";
    EXPECT_TRUE(ResumeTransMgr::GetInstance().IsEmpty());
}

TEST_F(ResumedUploadTest, AServerHoldingMoreThanTheRequestStartsAFreshUpload)
{
    // One byte more than the file has cannot belong to this request. The job is dropped and the
    // same run goes on with a new token, a dry run and the whole content, sent as the fourth
    // request.
    server.steps = {
        {0, Offset(600001), ""}, {0, Token("T-2"), ""}, {0, PObject(), ""}, {0, Accepted(30), ""}};
    ASSERT_EQ(Again(), 0);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"resume_get_status", "resume_get_token", "upload/dry",
                                                   "resume_upload"}));
    EXPECT_EQ(server.requests[3]["_resume_token"].asString(), "T-2");
    EXPECT_EQ(server.contents[3], content);
    EXPECT_FALSE(IsFileExist(signature.c_str()));
    EXPECT_EQ(Stored("/big.bin").syncID, 30u);
}

TEST_F(ResumedUploadTest, AFileEditedSinceTheCutDropsTheJob)
{
    // The content stays the same; a time 3 seconds later is enough for the cached request to be
    // taken as out of date.
    SetMtime(Full("/big.bin"), MtimeOf(Full("/big.bin")) + 3);
    dvtest::LogCapture log("worker_debug=3\n");
    EXPECT_EQ(Again(), ERR_INT);
    // The job is checked against the disk before the server is asked for its status, so a dropped
    // job costs no request.
    EXPECT_TRUE(server.requests.empty());
    EXPECT_NE(log.Text().find("Cached_request is differ from local file system"), std::string::npos);
    EXPECT_FALSE(IsFileExist(signature.c_str()));
    EXPECT_TRUE(ResumeTransMgr::GetInstance().IsEmpty());

    // The next attempt starts anew.
    server.steps = {{0, Token("T-2"), ""}, {0, PObject(), ""}, {0, Accepted(30), ""}};
    ASSERT_EQ(Again(), 0);
    EXPECT_EQ(server.contents.back(), content);
}

TEST_F(ResumedUploadTest, AnUnknownTokenEndsTheJobAndTheNextAttemptTakesANewOne)
{
    server.steps = {{0, Error(0xB001), ""}};
    // In contrast to a server that holds too much, an error reply to the status request ends the
    // run with ERR_INT and starts no fresh upload in it. The job and its signature go all the
    // same, so a later run cannot pick up the refused token again.
    EXPECT_EQ(Again(), ERR_INT);
    EXPECT_FALSE(IsFileExist(signature.c_str()));
    EXPECT_TRUE(ResumeTransMgr::GetInstance().IsEmpty());
    EXPECT_FALSE(HasRecord("/big.bin"));
}

} // namespace
