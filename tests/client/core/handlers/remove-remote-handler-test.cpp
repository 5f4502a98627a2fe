/*
 * Checks how a deletion on the local disk is passed to the server and what each answer does to the
 * local records. A test plans the server's replies, makes a synced item vanish, and calls Handle
 * on the removal event that Deleted leaves in the context. The scripted server keeps the requests
 * it got, while the database, the controller and the queue show the outcome. A second fixture adds
 * a listening desktop client, for the case where the sync folder as a whole is missing and no
 * request may go out.
 */
#include "client/core/handlers/internal/remove-remote-handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/daemon-services/settings.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "lib/log/logger.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/client/core/handlers/queued-events.h"
#include "tests/client/eventdb/event-db-fixture.h"
#include "tests/support/daemon-config.h"
#include "tests/support/notice-listener.h"

namespace {

using dvtest::Refusal;
using dvtest::ScriptedServer;
using dvtest::SessionEvent;
using dvtest::UseEvent;
using dvtest::WriteFile;
using eventdbtest::RawDb;

class RemoveRemoteHandlerTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        queue = std::make_unique<dvtest::QueuedEvents>(entry);
        remove.SetContext(context);
        remove.SetWorkerController(controller);
        // Passed by reference so that the handler uses the very server whose steps the tests fill
        // and whose requests they read. A copy would leave both sides with their own lists.
        remove.SetTransport(std::ref(server));
    }

    // A synced file (or folder with one file) at path, then gone from the
    // disk: the detector's removal of it.
    void Deleted(const std::string& path, bool is_dir = false)
    {
        // The records are stored before the item leaves the disk, which gives the state of a real
        // deletion: a record with nothing behind it.
        if (is_dir) {
            ASSERT_EQ(::mkdir(Full(path).c_str(), 0755), 0);
            Store(Record(path));
            WriteFile(Full(path + "/inner"), "x");
            Store(Record(path + "/inner"));
            ASSERT_EQ(FSRemove(Full(path).c_str(), false), 0);
        } else {
            WriteFile(Full(path), "bytes");
            DBFileInfo record = Record(path);
            // Two different values, neither of them the fixture's usual 10, so a request that
            // mixed up the ids or took them from elsewhere would show.
            record.syncID = 12;
            record.maxSyncID = 13;
            Store(record);
            ASSERT_EQ(::unlink(Full(path).c_str()), 0);
        }
        LocalRemoval(path, is_dir);
    }
    void LocalRemoval(const std::string& path, bool is_dir)
    {
        UseEvent(context, entry, SessionEvent(entry, Event::EV_REMOVE, is_dir ? Event::F_DIR : 0u, path));
        // Drops the action, callback and notification of an earlier event, so that several events
        // can be checked in one test.
        controller.Reset();
    }

    std::vector<std::string> EventPaths() const { return RawDb(dir / "event.sqlite").Paths("event_table"); }
    // One string for each row, path and filter type, such as "/x 1".
    std::vector<std::string> LocalFiltered() const
    {
        std::vector<std::string> rows;
        for (const auto& row : RawDb(dir / "event.sqlite")
                                   .Query("SELECT path, filterType FROM local_filter_table ORDER BY path"))
            rows.push_back(row[0] + " " + row[1]);
        return rows;
    }

    ScriptedServer server;
    std::unique_ptr<dvtest::QueuedEvents> queue;
    RemoveRemoteHandler remove;
};

TEST_F(RemoveRemoteHandlerTest, ARemovalNamesTheStoredVersionAndDropsTheRecords)
{
    struct Case {
        const char* remote;
        const char* sent;
    };
    // The request names the path as the server sees it: a remote path of "/" adds nothing, while
    // "/team" turns "/a.txt" into "/team/a.txt".
    for (const Case& c : {Case{"/", "/a.txt"}, Case{"/team", "/team/a.txt"}}) {
        SCOPED_TRACE(c.remote);
        entry.remote_path = c.remote;
        server.requests.clear();
        server.steps = {{0, PObject(), ""}};
        Deleted("/a.txt");
        ASSERT_EQ(remove.Handle(), ERR_OK);
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.commands[0], 15);
        const PObject& request = server.requests[0];
        EXPECT_EQ(request["_action"].asString(), "remove");
        EXPECT_EQ(request["path"].asString(), c.sent);
        EXPECT_EQ(request["sync_id"].asUInt64(), 12u);
        EXPECT_EQ(request["max_id"].asUInt64(), 13u);
        EXPECT_EQ(request["view_id"].asUInt64(), 11u);
        EXPECT_EQ(EventPaths(), std::vector<std::string>{"/"});
        EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_CLIENT_REMOVE);
    }
    // For a folder, the records below it have to go as well: both "/d" and "/d/inner" are dropped.
    server.steps = {{0, PObject(), ""}};
    Deleted("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(EventPaths(), std::vector<std::string>{"/"});
}

TEST_F(RemoveRemoteHandlerTest, EachRefusalEndsAsItsCodeSays)
{
    // The last five fields are the outcome: Handle's result, whether the record stays, the action
    // left in the controller, the filter rows and the queued events.
    struct Case {
        const char* name;
        unsigned int code;
        bool is_dir;
        int result;
        bool record_kept;
        ErrorAction action;
        std::vector<std::string> filtered;
        std::vector<std::string> queued;
    };
    // The same code can end differently by kind: on 0xA002 a file's record is dropped, while a
    // folder's stays and an event for the folder is queued. The two access refusals store filter
    // type 1 and the server filter type 2. For a folder, the item below it is filtered along with
    // it.
    const Case cases[] = {
        {"no such object", 0xA001, false, ERR_OK, false, ACTION_DEFAULT, {}, {}},
        {"file changed on the server", 0xA002, false, ERR_OK, false, ACTION_DEFAULT, {}, {}},
        {"folder changed on the server", 0xA002, true, ERR_INT, true, ACTION_DONE, {}, {"1 29 /x"}},
        {"no access", 0xA003, false, ERR_INT, true, ACTION_DONE, {"/x 1"}, {}},
        {"no permission", 0xA004, true, ERR_INT, true, ACTION_DONE, {"/x 1", "/x/inner 1"}, {}},
        {"server filter", 0xA005, false, ERR_INT, true, ACTION_DONE, {"/x 2"}, {}},
        {"internal", 0x7000, false, ERR_SERVER, true, ACTION_DEFAULT, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.steps = {{0, Refusal(c.code), ""}};
        Deleted("/x", c.is_dir);
        EXPECT_EQ(remove.Handle(), c.result);
        EXPECT_EQ(controller.GetErrorAction(), c.action);
        DBFileInfo record;
        EXPECT_EQ(entry.event_db->getEventInfo("/x", record), c.record_kept ? 1 : 0);
        EXPECT_EQ(LocalFiltered(), c.filtered);
        // Reading the lines also empties the queue, so the event of the folder case does not turn
        // up in the next one.
        EXPECT_EQ(queue->Lines(), c.queued);
        // Some cases leave the record or filter rows behind. Both are cleared for the next case,
        // with children included because the folder case also filters "/x/inner".
        ASSERT_EQ(entry.event_db->rmLocalEventInfo("/x"), 0);
        ASSERT_EQ(entry.event_db->rmLocalFilteredEvent(FilteredEvent::FILTERED_ALL, "/x",
                                                       FileEventDB::FILTER_FLAG_INCLUDE_CHILD),
                  0);
    }
}

TEST_F(RemoveRemoteHandlerTest, AFailedOrMeaninglessExchangeKeepsTheRecordForARetry)
{
    Deleted("/a.txt");
    // A failed exchange hands its own error on and leaves the default action, with the record
    // still there for another attempt.
    server.steps = {{ERR_TIMEOUT, PObject(), ""}};
    EXPECT_EQ(remove.Handle(), ERR_TIMEOUT);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);

    // The exchange itself succeeds, but the reply is a bare string. It must not pass for a
    // completed removal, which would drop the record.
    remove.SetTransport([](uint8_t, const PObject&, PObject& reply) {
        reply = PObject("removed");
        return 0;
    });
    // The event is still in the context, so this second call acts as the retry after the timeout.
    EXPECT_EQ(remove.Handle(), ERR_SERVER);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
    DBFileInfo record;
    EXPECT_EQ(entry.event_db->getEventInfo("/a.txt", record), 1);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_NONE);
}

TEST_F(RemoveRemoteHandlerTest, NothingIsSentForAnUnknownPathAPathBackOnDiskOrAReadOnlySession)
{
    // Never synced: only its filtered records go.
    Deleted("/new.txt");
    ASSERT_EQ(entry.event_db->rmLocalEventInfo("/new.txt"), 0);
    ASSERT_EQ(entry.event_db->setLocalFilteredEvent(
                  FileEventDB::ToFilteredEvent(context.GetEvent(), FilteredEvent::FILTERED_ACL)),
              0);
    // The record was removed after the event had been put into the context, so the context has to
    // catch up before the handler relies on it.
    context.Update();
    EXPECT_EQ(remove.Handle(), ERR_OK);
    EXPECT_TRUE(LocalFiltered().empty());

    // Back on disk: a folder is looked at again for what went below it.
    Deleted("/d", true);
    // The folder comes back empty, without its "inner" file. The folder's own removal no longer
    // applies, but that of its contents still may.
    ASSERT_EQ(::mkdir(Full("/d").c_str(), 0755), 0);
    EXPECT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    const auto* expand = dynamic_cast<const CreateEventCallback*>(controller.GetErrorCallback());
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->GetType(), CreateEventCallback::EV_EXPAND_LOCAL_DELETE);

    // A read-only session sends nothing and reports success, and the record stays as it was.
    entry.read_only = true;
    Deleted("/a.txt");
    EXPECT_EQ(remove.Handle(), ERR_OK);
    // No step was planned in this test, and the check covers all three situations above.
    EXPECT_TRUE(server.requests.empty());
    DBFileInfo record;
    EXPECT_EQ(entry.event_db->getEventInfo("/a.txt", record), 1);
}

// A sync folder renamed away or unmounted looks like a folder whose every
// entry was deleted: none of that may reach the server.
class MissingRootTest : public RemoveRemoteHandlerTest {
protected:
    void SetUp() override
    {
        RemoveRemoteHandlerTest::SetUp();
        conf["ui_socket_path"] = conf / "ui.sock";
        // The listener is set up on the socket path before the settings that name it are loaded,
        // so it is there for the first notice.
        ui = std::make_unique<dvtest::NoticeListener>(conf / "ui.sock");
        Settings::getInstance().restoreDefaults();
        ASSERT_EQ(Settings::getInstance().loadConfigSettings(conf.Write()), 0);
        entry.conn_id = 3;
    }
    void TearDown() override
    {
        // Waits for notices still on their way before the settings are reset and the listener is
        // destroyed with the fixture.
        UI_IPC::Flush(std::chrono::seconds(5));
        // The settings are one shared instance, so this socket path would otherwise carry over
        // into later tests.
        Settings::getInstance().restoreDefaults();
        RemoveRemoteHandlerTest::TearDown();
    }

    dvtest::DaemonConfig conf;
    std::unique_ptr<dvtest::NoticeListener> ui;
};

TEST_F(MissingRootTest, NoRemovalIsSentAndTheDesktopClientHearsTheFolderIsMissing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* path;
        int code;
    };
    const std::string moved = dir / "moved";
    // The cases build on each other and must keep their order: the first moves the root away, the
    // second finds it still missing, and the third puts an empty folder in its place.
    const Case cases[] = {
        {"root renamed away", [&] { ASSERT_EQ(::rename(root.c_str(), moved.c_str()), 0); }, "/a.txt",
         ERR_SYNCFOLDER_MISS},
        {"the sync folder itself, missing", [] {}, "/", ERR_SYNCFOLDER_MISS},
        // What an unmount leaves: the mount point without the working folder.
        {"an empty folder in its place", [&] { ASSERT_EQ(::mkdir(root.c_str(), 0755), 0); }, "/a.txt",
         ERR_WATCH_VOL_UMOUNT},
    };
    // Needs the root on disk, so it runs once before the cases; after that, only the event is made
    // anew.
    Deleted("/a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        LocalRemoval(c.path, std::string(c.path) == "/");
        EXPECT_EQ(remove.Handle(), c.code);
        EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
        // The notice is sent in the background, so it has to be out before the listener is asked
        // for it.
        ASSERT_TRUE(UI_IPC::Flush(std::chrono::seconds(5)));
        PObject notice;
        ASSERT_TRUE(ui->Next(notice));
        EXPECT_EQ(notice["notify"].asString(), "error");
        EXPECT_EQ(notice["sess_id"].asUInt64(), entry.sess_id);
        EXPECT_EQ(static_cast<int>(notice["error_type"].asUInt64()), c.code);
    }
    EXPECT_TRUE(server.requests.empty());
    DBFileInfo record;
    // The record survives all three cases, so the file still counts as synced once the folder is
    // back.
    EXPECT_EQ(entry.event_db->getEventInfo("/a.txt", record), 1);
}

} // namespace
