/*
 * Runs the download handler meant for servers of old builds and pins down where it parts from the
 * current one: which events it takes, no access check, no owner or ACL records, no record for the
 * root folder and fewer filtered events kept. The fixture sets up a session of such a build and
 * lends the handler a scripted server. The tests set an event, script the replies, call the
 * handler and then look at the disk, the event database, the controller and the requests that were
 * sent. Two tests lend the same context to a current handler for comparison.
 */
#include "client/core/handlers/internal/download-remote-handler-v0.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/handlers/internal/download-remote-handler.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::FolderNames;
using dvtest::ReadFile;
using dvtest::ScriptedServer;
using dvtest::WriteFile;

class DownloadRemoteHandlerV0Test : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // Not an admin, and no record of any ancestor: the access gate of
        // current servers could not judge a single path.
        ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "0"), 0);
        // 3111 is the highest build this handler takes; the first test shows 3112 being refused.
        UseServerBuild(3111);
        server.working = Working();
        Lend(old_server);
    }

    // Takes the base class, so a test can wire up a current handler to the same context,
    // controller and server.
    void Lend(DownloadHandlerBase& handler)
    {
        handler.SetContext(context);
        handler.SetWorkerController(controller);
        // Passed by reference: with a copy, steps scripted later would not reach the handler and
        // its requests would not show up in the fixture's server.
        handler.SetTransport(std::ref(server));
    }

    std::vector<FilteredEvent> ServerFiltered()
    {
        std::vector<FilteredEvent> rows;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(entry.event_db->getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                                         FileEventDB::FILTER_FLAG_INCLUDE_CHILD, rows),
                  0);
        return rows;
    }

    // Declared before the handler that refers to it, so it is destroyed after it.
    ScriptedServer server;
    DownloadRemoteHandlerV0 old_server;
};

TEST_F(DownloadRemoteHandlerV0Test, TakesServerChangesOfBuild3111AndBelow)
{
    // The limit is a plain upper bound: builds 0 and -1 count as old too.
    const struct {
        long build;
        bool server_event;
        bool taken;
    } cases[] = {
        {3111, true, true}, {3112, true, false}, {0, true, true}, {-1, true, true}, {3111, false, false},
    };
    // This handler does not look at the build and accepts the 3111 event as well, so old servers
    // reach the V0 handler only if that one is asked first.
    DownloadRemoteHandler current;
    Lend(current);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        UseServerBuild(c.build);
        Use("/a.txt");
        Event event = context.GetEvent();
        // A mode of 0 has no F_SERVER bit, and then neither handler takes the event, even at build
        // 3111.
        if (!c.server_event)
            event.m_mode = 0;
        context.SetEvent(event);
        EXPECT_EQ(old_server.TakesEvent(), c.taken);
        // The current handler, asked after this one, takes what is left.
        EXPECT_EQ(current.TakesEvent(), c.server_event);
    }
}

TEST_F(DownloadRemoteHandlerV0Test, DownloadsWithoutAskingForAccessRights)
{
    dvtest::LogCapture log("worker_debug=4\n");
    NewFile("/sub/a.txt", "hello world");
    server.steps = {{0, ReplyWithContent("hello world"), "hello world"}};
    ASSERT_EQ(old_server.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/sub/a.txt")), "hello world");
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_SERVER_MODIFY);
    // No access check ran, so there is no callback to queue held-back local changes again.
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
    DBFileInfo record;
    ASSERT_EQ(entry.event_db->getEventInfo("/sub/a.txt", record), 1);
    EXPECT_EQ(record.syncID, 20u);
    EXPECT_TRUE(ServerFiltered().empty());
    EXPECT_TRUE(Leftovers().empty());

    // An echo is taken too, and named at ERROR like every event.
    context.Update();
    // The record just committed has sync id 20, the same as the event, so the handler has nothing
    // to fetch and needs no second scripted reply.
    EXPECT_EQ(old_server.Handle(), 0);
    const std::string text = log.Text();
    // 23 is the length of the class name, which GCC and Clang put in front of it in
    // type_info::name(). Renaming the class changes this text.
    const std::string line = "Handle event by '23DownloadRemoteHandlerV0'";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from first + 1 finds a second line, one for each of the two Handle() calls.
    EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

// Content, time and exec bit all found locally: no request, and the commit
// carries owner, mode and ACL only as a current server's event sends them.
TEST_F(DownloadRemoteHandlerV0Test, ThePreparedReplyHasNoOwnerOrAclRecords)
{
    // Lets the current handler pass its access check, which the fixture's missing ancestor records
    // would otherwise stop.
    ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", "1"), 0);
    DownloadRemoteHandler current;
    Lend(current);
    const struct {
        const char* name;
        DownloadHandlerBase* handler;
        uint32_t uid;
        const char* acl;
    } cases[] = {
        {"old server", &old_server, 0, ""},
        {"current server", &current, 1026, "1 0 1 1 1026 8191 0 1 0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record committed by the previous case has to go, or this event could pass for an
        // echo and nothing would be committed.
        entry.event_db->rmLocalEventInfo("/a.txt");
        WriteFile(Full("/a.txt"), "held here");
        NewFile("/a.txt", "held here");
        Event event = context.GetEvent();
        // With the time read back from the file itself, no attribute is left to fetch, which is
        // why no reply is scripted.
        event.m_time = dvtest::MtimeOf(Full("/a.txt"));
        event.m_privilege.unix_mode.uid = 1026;
        event.m_privilege.unix_mode.mode = 0644;
        event.m_privilege.quil_acl.quil_acl = "1 0 1 1 1026 8191 0 1 0 ";
        context.SetEvent(event);
        ASSERT_EQ(c.handler->Handle(), 0);
        EXPECT_TRUE(server.requests.empty());
        DBFileInfo server_view;
        ASSERT_EQ(entry.event_db->getServerEventByPath("/a.txt", server_view), 1);
        EXPECT_EQ(server_view.privilege.unix_mode.uid, c.uid);
        EXPECT_EQ(server_view.privilege.quil_acl.quil_acl, c.acl);
    }
}

TEST_F(DownloadRemoteHandlerV0Test, TheRootFolderIsLeftUnrecorded)
{
    dvtest::LogCapture log("worker_debug=6\n");
    Use("/", true);
    EXPECT_EQ(old_server.Handle(), 0);
    DBFileInfo record;
    // 0 means that no row was found; a hit returns 1, as in the tests above.
    EXPECT_EQ(entry.event_db->getEventInfo("/", record), 0);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_NE(log.Text().find("Commit server root folder event and abort."), std::string::npos);

    // An expansion or rescan of the root is no root-folder event.
    for (uint32_t mode : {Event::F_EXPAND, Event::F_RESCAN}) {
        // The path is still "/" and F_DIR is still set, so the added bit alone turns the answer to
        // false.
        Event event = context.GetEvent();
        event.m_mode = Event::F_SERVER | Event::F_DIR | mode;
        context.SetEvent(event);
        EXPECT_FALSE(old_server.HandleDownloadRootFolder());
    }
}

// A system rule's code is dropped unrecorded, even one the current
// handler keeps; a session rule's is recorded as by the current handler.
TEST_F(DownloadRemoteHandlerV0Test, FilteredEventsOfSystemRulesAreDropped)
{
    dvtest::LogCapture log("worker_debug=4\n");
    WriteFile(dir / "black.filter", "[File]\nblack_ext = \"tmp\"\n");
    ASSERT_EQ(entry.black_list->Load((dir / "black.filter").c_str()), 0);
    entry.isMSDOS = true;
    // The last column is the total number of rows so far, not the rows of that case, so the order
    // matters: the dropped event comes first and leaves 0.
    const struct {
        const char* path;
        uint64_t size;
        size_t recorded;
    } cases[] = {
        {"/huge.bin", 4294967295ULL, 0},
        {"/a.tmp", 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        controller.Reset();
        Use(c.path);
        Event event = context.GetEvent();
        event.m_data_size = c.size;
        context.SetEvent(event);
        EXPECT_EQ(old_server.Handle(), 0);
        EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_FILTERED);
        EXPECT_EQ(ServerFiltered().size(), c.recorded);
    }
    // Given directly to the method, this code is accepted with 0 and adds no row; the one counted
    // below is still that of /a.tmp.
    EXPECT_EQ(old_server.HandleFilteredEvent(-0x10000 - 0xB00), 0);
    EXPECT_EQ(ServerFiltered().size(), 1u);
    EXPECT_EQ(log.Text().find("do not preserve"), std::string::npos);
    EXPECT_TRUE(server.requests.empty());
}

TEST_F(DownloadRemoteHandlerV0Test, HostilePathsAreRefusedAndALinkedParentMovedAside)
{
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), Full("/link").c_str()), 0);
    for (const char* path : {"/../x", "/a/./b", "/a//b"}) {
        SCOPED_TRACE(path);
        controller.Reset();
        NewFile(path, "bytes");
        // A complete reply is ready, so a handler that went on past the path check would place a
        // file instead of failing for want of an answer.
        server.steps = {{0, ReplyWithContent("bytes"), "bytes"}};
        EXPECT_EQ(old_server.Handle(), ERR_INVAL);
        EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    }
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(IsFileExist((dir / "x").c_str()));

    controller.Reset();
    NewFile("/link/a", "bytes");
    server.steps = {{0, ReplyWithContent("bytes"), "bytes"}};
    ASSERT_EQ(old_server.Handle(), 0);
    EXPECT_EQ(ReadFile(Full("/link/a")), "bytes");
    // Reading /link/a would succeed through the link as well; only the empty folder outside proves
    // that the link was not followed.
    EXPECT_TRUE(FolderNames(outside).empty());
}

} // namespace
