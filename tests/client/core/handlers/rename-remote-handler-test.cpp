/*
 * Checks how a rename on the local disk becomes a single rename request to the server, and when it
 * is replaced by a creation of the destination plus a removal of the source. Moved sets up the
 * records, renames on disk and puts the event into the context; Handle then runs against a
 * scripted server. On success the records move to the new path with the ids from the reply. In a
 * fallback the source's records stay, the creation is queued at once and the removal waits in the
 * controller as a callback.
 */
#include "client/core/handlers/internal/rename-remote-handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/client/core/handlers/queued-events.h"
#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using dvtest::Refusal;
using dvtest::ScriptedServer;
using dvtest::SessionEvent;
using dvtest::UseEvent;
using dvtest::WriteFile;
using eventdbtest::RawDb;

// A successful reply, giving the version the item has on the server after the rename.
PObject Renamed(uint64_t sync_id, uint64_t max_id)
{
    PObject reply;
    reply["sync_id"] = sync_id;
    reply["max_id"] = max_id;
    return reply;
}

class RenameRemoteHandlerTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // 3400 is a build for which the handler sends renames; the fallback tests use 3399 for a
        // server that is too old.
        Build(3400);
        queue = std::make_unique<dvtest::QueuedEvents>(entry);
        rename.SetContext(context);
        rename.SetWorkerController(controller);
        rename.SetTransport(std::ref(server));
    }

    // The build number is part of the connection, so changing it means giving the context a new
    // one. The session text set here is what a request must carry.
    void Build(long build)
    {
        ConnectionInfo info;
        info.computer_name = "pc";
        info.session = "token";
        info.version_info.build_number = build;
        context.SetConnection(Connection(info, nullptr, nullptr));
    }

    // A synced file (or a folder holding two files) at from, moved on disk
    // to to: the detector's rename event.
    void Moved(const std::string& from, const std::string& to, bool is_dir = false)
    {
        // The records below the folder are stored under the old path and no event is made for
        // them: the one event for the folder has to cover them.
        if (is_dir) {
            ASSERT_EQ(::mkdir(Full(from).c_str(), 0755), 0);
            Store(Record(from));
            for (const char* name : {"/a", "/b"}) {
                WriteFile(Full(from + name), name);
                Store(Record(from + name));
            }
        } else {
            WriteFile(Full(from), "bytes");
            DBFileInfo record = Record(from);
            // Differs from the folder branch, whose records keep the fixture's sync id 10, so the
            // ids in a request can be traced to the stored record.
            record.syncID = 12;
            record.maxSyncID = 13;
            record.fileSize = 5;
            Store(record);
        }
        // The disk changes before the event exists, as with a detector: by the time the handler
        // runs, the source is gone and the destination is there.
        ASSERT_EQ(::rename(Full(from).c_str(), Full(to).c_str()), 0);
        Event event = SessionEvent(entry, Event::EV_RENAME, is_dir ? Event::F_DIR : 0u, from);
        // A rename event holds the source as its path and the destination in this field.
        event.m_opt = to.c_str();
        UseEvent(context, entry, event);
        controller.Reset();
    }

    // One string for each record, path and sync id, such as "/e 50", so that a single comparison
    // shows both where records are and which version they have.
    std::vector<std::string> EventRows() const
    {
        std::vector<std::string> rows;
        for (const auto& row :
             RawDb(dir / "event.sqlite").Query("SELECT path, syncID FROM event_table ORDER BY path"))
            rows.push_back(row[0] + " " + row[1]);
        return rows;
    }

    ScriptedServer server;
    std::unique_ptr<dvtest::QueuedEvents> queue;
    RenameRemoteHandler rename;
};

TEST_F(RenameRemoteHandlerTest, AFileRenameIsOneRequestAndMovesTheRecordWithTheNewIds)
{
    struct Case {
        const char* remote;
        std::string from;
        std::string to;
        const char* src;
        const char* dst;
    };
    // Each case has its own pair of names, because the record moved by the first case stays in the
    // database.
    for (const Case& c : {Case{"/", "/a.txt", "/b.txt", "/a.txt", "/b.txt"},
                          Case{"/team", "/c.txt", "/d.txt", "/team/c.txt", "/team/d.txt"}}) {
        SCOPED_TRACE(c.remote);
        entry.remote_path = c.remote;
        server.requests.clear();
        server.commands.clear();
        server.steps = {{0, Renamed(40, 41), ""}};
        const std::string& from = c.from;
        const std::string& to = c.to;
        Moved(from, to);
        ASSERT_EQ(rename.Handle(), ERR_OK);
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.commands[0], 33);
        const PObject& request = server.requests[0];
        EXPECT_EQ(request["_action"].asString(), "rename");
        EXPECT_EQ(request["src_path"].asString(), c.src);
        EXPECT_EQ(request["dst_path"].asString(), c.dst);
        // The ids sent are those of the version the client last knew, 12 and 13; the reply's 40
        // and 41 replace them in the moved record.
        EXPECT_EQ(request["sync_id"].asUInt64(), 12u);
        EXPECT_EQ(request["max_id"].asUInt64(), 13u);
        EXPECT_EQ(request["session"].asString(), "token");
        DBFileInfo record;
        ASSERT_EQ(entry.event_db->getEventInfo(to.c_str(), record), 1);
        EXPECT_EQ(record.syncID, 40u);
        EXPECT_EQ(record.maxSyncID, 41u);
        // The record is moved, not copied: a leftover at the source would look like a file still
        // synced there.
        EXPECT_EQ(entry.event_db->getEventInfo(from.c_str(), record), 0);
        EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_CLIENT_RENAME);
        EXPECT_TRUE(queue->Lines().empty());
    }
}

TEST_F(RenameRemoteHandlerTest, AFolderRenameMovesEveryRecordBelowIt)
{
    server.steps = {{0, Renamed(50, 52), ""}};
    Moved("/d", "/e", true);
    ASSERT_EQ(rename.Handle(), ERR_OK);
    // The reply's id belongs to the folder alone. "/e" takes 50, while the files below change path
    // and keep their 10.
    EXPECT_EQ(EventRows(), (std::vector<std::string>{"/ 0", "/e 50", "/e/a 10", "/e/b 10"}));
    EXPECT_TRUE(queue->Lines().empty());
}

// A pull can bring the server's result of the rename, and record it at the
// new path, before the rename's own reply is back.
TEST_F(RenameRemoteHandlerTest, ARecordAPullWroteAtTheDestinationMeanwhileGivesWayToTheMove)
{
    server.steps = {{0, Renamed(40, 41), ""}};
    Moved("/a.txt", "/b.txt");
    // Stored between the event and Handle, this stands in for the pull, and the move then meets a
    // record already at its target.
    DBFileInfo pulled = Record("/b.txt");
    pulled.syncID = 40;
    Store(pulled);
    ASSERT_EQ(rename.Handle(), ERR_OK);
    EXPECT_EQ(server.requests.size(), 1u);
    // One row for the file and none for "/a.txt": the record in the way neither made the move fail
    // nor brought on a fallback.
    EXPECT_EQ(EventRows(), (std::vector<std::string>{"/ 0", "/b.txt 40"}));

    server.requests.clear();
    server.steps = {{0, Renamed(50, 52), ""}};
    Moved("/d", "/e", true);
    // The pull got part of the way: "/e" and "/e/a" have records at the destination and "/e/b" has
    // none. All three must end up as if the records had simply moved.
    Store(Record("/e"));
    Store(Record("/e/a"));
    ASSERT_EQ(rename.Handle(), ERR_OK);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(EventRows(), (std::vector<std::string>{"/ 0", "/b.txt 40", "/e 50", "/e/a 10", "/e/b 10"}));
    EXPECT_TRUE(queue->Lines().empty());
}

// Each of these ends in a creation of the destination for the upload
// handler, the source's records untouched.
TEST_F(RenameRemoteHandlerTest, WhatTheServerCannotOrShouldNotRenameFallsBack)
{
    struct Case {
        const char* name;
        long build;
        const char* to;
        std::vector<ScriptedServer::Step> steps;
        int result;
        ErrorAction action;
        size_t requests;
    };
    // The first three cases are settled before anything is sent, hence no steps and zero requests.
    // The others send one request and fall back on the answer.
    const std::vector<Case> cases = {
        {"old server", 3399, "/b", {}, ERR_OK, ACTION_DEFAULT, 0},
        {"destination ending in a dot", 3400, "/b.", {}, ERR_OK, ACTION_DEFAULT, 0},
        {"destination ending in a blank", 3400, "/b ", {}, ERR_OK, ACTION_DEFAULT, 0},
        {"no such object", 3400, "/b", {{0, Refusal(0xA001), ""}}, ERR_INT, ACTION_DONE, 1},
        {"changed on the server", 3400, "/b", {{0, Refusal(0xA002), ""}}, ERR_INT, ACTION_DONE, 1},
        {"no access", 3400, "/b", {{0, Refusal(0xA003), ""}}, ERR_INT, ACTION_DONE, 1},
        {"no permission", 3400, "/b", {{0, Refusal(0xA004), ""}}, ERR_INT, ACTION_DONE, 1},
        {"server filter", 3400, "/b", {{0, Refusal(0xA005), ""}}, ERR_INT, ACTION_DONE, 1},
        {"internal", 3400, "/b", {{0, Refusal(0x7000), ""}}, ERR_INT, ACTION_DONE, 1},
        {"upload", 3400, "/b", {{0, Refusal(0x9000), ""}}, ERR_INT, ACTION_DONE, 1},
        {"no upload permission", 3400, "/b", {{0, Refusal(0x9004), ""}}, ERR_INT, ACTION_DONE, 1},
        {"read-only share", 3400, "/b", {{0, Refusal(0x3004), ""}}, ERR_PERMISS_READ_ONLY, ACTION_DONE, 1},
        // A refusal that converts to success renamed nothing either.
        {"converts to 0", 3400, "/b", {{0, Refusal(0x6001), ""}}, ERR_OK, ACTION_DONE, 1},
        {"an empty error",
         3400,
         "/b",
         {{0,
           [] {
               PObject r;
               r["error"] = PObject();
               return r;
           }(),
           ""}},
         ERR_OK,
         ACTION_DONE,
         1},
        {"reply without a version", 3400, "/b", {{0, Renamed(0, 9), ""}}, ERR_OK, ACTION_DONE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.build);
        server.requests.clear();
        server.steps = c.steps;
        Moved("/a", c.to);
        EXPECT_EQ(rename.Handle(), c.result);
        EXPECT_EQ(controller.GetErrorAction(), c.action);
        EXPECT_EQ(server.requests.size(), c.requests);
        // The source keeps its record with sync id 12, which the removal that follows needs in
        // order to name the stored version.
        EXPECT_EQ(EventRows(), (std::vector<std::string>{"/ 0", "/a 12"}));
        // The creation is already in the queue while the removal of the source is still an
        // unexecuted callback. Reading the lines also empties the queue for the next case.
        EXPECT_EQ(queue->Lines(), std::vector<std::string>{std::string("1 0 ") + c.to});
        const auto* removal = dynamic_cast<const CreateEventCallback*>(controller.GetErrorCallback());
        ASSERT_NE(removal, nullptr);
        EXPECT_EQ(removal->GetType(), CreateEventCallback::EV_LOCAL_REMOVE);
        EXPECT_EQ(removal->GetPath(), "/a");
        // Some fallbacks return ERR_OK, so the result alone does not tell them from a rename; the
        // user must not be told of one.
        EXPECT_NE(controller.GetUINotification(), UI_NOTIFY_CLIENT_RENAME);
        // Clears the destination for the next case. The source's record can stay, as Moved stores
        // it again.
        ASSERT_EQ(::unlink(Full(c.to).c_str()), 0);
    }
}

TEST_F(RenameRemoteHandlerTest, AFolderFallbackAlsoExpandsTheDestination)
{
    Build(3399);
    Moved("/d", "/e", true);
    ASSERT_EQ(rename.Handle(), ERR_OK);
    EXPECT_TRUE(server.requests.empty());
    // A folder needs a second event because its creation names the folder alone; the files that
    // moved with it have to be found as well.
    EXPECT_EQ(queue->Lines(), (std::vector<std::string>{"1 1 /e", "1 5 /e"}));
}

TEST_F(RenameRemoteHandlerTest, AnUnknownOrReturnedSourceFallsBackAndAFailedExchangeChangesNothing)
{
    Moved("/a", "/b");
    // Without a record there is no stored version to name in a request, so the destination is
    // handled as something new.
    ASSERT_EQ(entry.event_db->rmLocalEventInfo("/a"), 0);
    context.Update();
    EXPECT_EQ(rename.Handle(), ERR_OK);
    EXPECT_EQ(queue->Lines(), std::vector<std::string>{"1 0 /b"});

    ASSERT_EQ(::unlink(Full("/b").c_str()), 0);
    Moved("/a", "/b");
    // A new file has taken the old name. Renaming on the server now would move the item away from
    // a path that is in use again.
    WriteFile(Full("/a"), "back");
    EXPECT_EQ(rename.Handle(), ERR_OK);
    EXPECT_EQ(queue->Lines(), std::vector<std::string>{"1 0 /b"});

    // Restores the state of a plain rename: the source is gone, its record is stored, and the
    // event from the last Moved is still in the context.
    ASSERT_EQ(::unlink(Full("/a").c_str()), 0);
    server.steps = {{ERR_TIMEOUT, PObject(), ""}};
    EXPECT_EQ(rename.Handle(), ERR_TIMEOUT);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
    // A failed exchange is not a refusal. With no fallback queued and the records untouched, the
    // same rename can be tried again.
    EXPECT_TRUE(queue->Lines().empty());
    EXPECT_EQ(EventRows(), (std::vector<std::string>{"/ 0", "/a 12"}));
    // The one request is the timed-out one, so neither of the two fallbacks above sent anything.
    EXPECT_TRUE(server.requests.size() == 1);
}

} // namespace
