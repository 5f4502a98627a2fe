// Server change records of one session turned into server events: the
// fields, the echoes of the daemon's own work, and the paths that must never
// reach the disk.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon/internal/server-change-record.h"
#include "tests/client/core/daemon/session-fixture.h"
#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"

namespace {

// The smallest record the tests use: without flags it reads as a file that was created, and max_id
// is one above sync_id so that the two cannot be mixed up unnoticed. Tests add further members to
// the result.
PObject Record(const char* path, uint64_t sync_id)
{
    PObject record;
    record["path"] = path;
    record["sync_id"] = sync_id;
    record["max_id"] = sync_id + 1;
    return record;
}

// Adds nothing of its own: the session entry, its folder, Row and TakeEvents come from
// SessionFixture, and the subclass only gives these tests a suite name.
class ServerChangeRecordTest : public dvtest::SessionFixture {};

// The bare record shows what an event holds when members are absent, the full one that each member
// lands in its own field; the values differ so that a swap would show.
TEST_F(ServerChangeRecordTest, EveryFieldOfARecordReachesTheEvent)
{
    PObject bare = Record("/a.txt", 4);
    ASSERT_EQ(PushEvent(entry, bare), RECORD_QUEUED);
    // A known folder, so that its removal is not taken for an echo.
    Row("/dir", 1, 1);
    PObject full = Record("/dir", 5);
    full["is_dir"] = uint64_t{1};
    full["is_removed"] = uint64_t{1};
    full["file"]["hash"] = "h1";
    full["file"]["size"] = uint64_t{12};
    full["mtime"]["mtime"] = uint64_t{1700000000};
    full["mac_attribute"]["hash"] = "m1";
    full["mac_attribute"]["size"] = uint64_t{3};
    full["exec_bit"]["exec_bit"] = uint64_t{1};
    full["unix_perm"]["uid"] = uint64_t{1000};
    full["unix_perm"]["gid"] = uint64_t{100};
    full["unix_perm"]["mode"] = uint64_t{0644};
    full["quillmar_acl"]["acl"] = "acl-text";
    full["quillmar_acl"]["hash"] = "acl-hash";
    full["share_priv"]["disabled"] = uint64_t{1};
    full["share_priv"]["deny_list"] = "d";
    full["share_priv"]["ro_list"] = "r";
    full["share_priv"]["rw_list"] = "w";
    full["share_priv"]["hash"] = "s";
    // A member the reader does not know must not make it refuse the record.
    full["unknown"] = "ignored";
    ASSERT_EQ(PushEvent(entry, full), RECORD_QUEUED);

    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The events are told apart by path, so the test does not depend on the order in which they
    // are taken.
    const Event& a = events[0].m_path == "/a.txt" ? events[0] : events[1];
    const Event& d = events[0].m_path == "/a.txt" ? events[1] : events[0];
    EXPECT_EQ(a.m_type, Event::EV_CREATE);
    // Compared as a whole, so a stray extra flag fails as well as a missing one.
    EXPECT_EQ(a.m_mode, static_cast<uint32_t>(Event::F_SERVER));
    EXPECT_EQ(a.m_sync_id, 4u);
    EXPECT_EQ(a.m_max_id, 5u);
    EXPECT_EQ(a.m_sess_id, kSession);
    EXPECT_TRUE(a.m_data_hash.empty());
    EXPECT_EQ(a.m_data_size, 0u);
    EXPECT_EQ(a.m_time, 0u);

    EXPECT_EQ(d.m_type, Event::EV_REMOVE);
    EXPECT_EQ(d.m_mode, static_cast<uint32_t>(Event::F_DIR | Event::F_SERVER));
    EXPECT_EQ(d.m_data_hash, ustring("h1"));
    EXPECT_EQ(d.m_data_size, 12u);
    EXPECT_EQ(d.m_time, 1700000000u);
    EXPECT_EQ(d.m_mac_attr_hash, ustring("m1"));
    EXPECT_EQ(d.m_mac_attr_size, 3u);
    EXPECT_EQ(d.m_exec_bit, 1u);
    EXPECT_EQ(d.m_privilege.unix_mode.uid, 1000u);
    EXPECT_EQ(d.m_privilege.unix_mode.gid, 100u);
    EXPECT_EQ(d.m_privilege.unix_mode.mode, 0644u);
    EXPECT_EQ(d.m_privilege.quil_acl.quil_acl, ustring("acl-text"));
    EXPECT_EQ(d.m_privilege.quil_acl.quil_acl_hash, ustring("acl-hash"));
    EXPECT_EQ(d.m_privilege.share_priv.share_priv_disabled, 1);
    EXPECT_EQ(d.m_privilege.share_priv.share_priv_deny_list, ustring("d"));
    EXPECT_EQ(d.m_privilege.share_priv.share_priv_ro_list, ustring("r"));
    EXPECT_EQ(d.m_privilege.share_priv.share_priv_rw_list, ustring("w"));
    EXPECT_EQ(d.m_privilege.share_priv.share_priv_hash, ustring("s"));
    EXPECT_TRUE(d.m_opt.empty());
}

// A record is an echo if its id is not above the row's and the path is there on disk. With rows at
// id 10, ids 9 and 10 are echoes for /held.txt and 11 is queued, while /gone.txt is queued even at
// 10, since its file is missing.
TEST_F(ServerChangeRecordTest, EchoesOfWhatTheFolderHoldsQueueNothing)
{
    dvtest::WriteFile(dir / "Drift/held.txt", "x");
    // The target is missing on purpose: a check that followed the link would take /dangling for
    // gone and queue the record.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "Drift/dangling").c_str()), 0);
    for (const char* path : {"/held.txt", "/gone.txt", "/dangling", "/"})
        Row(path, 10);
    struct Case {
        const char* name;
        PObject record;
        int result;
    };
    // This path has no row, so there is nothing to delete, and the result differs from that of an
    // echo.
    PObject remove_unknown = Record("/never-seen", 3);
    remove_unknown["is_removed"] = uint64_t{1};
    PObject remove_held = Record("/held.txt", 10);
    remove_held["is_removed"] = uint64_t{1};
    const Case cases[] = {
        {"the row's id, file present", Record("/held.txt", 10), RECORD_ECHO},
        {"an older id, file present", Record("/held.txt", 9), RECORD_ECHO},
        {"one higher", Record("/held.txt", 11), RECORD_QUEUED},
        {"row but no file", Record("/gone.txt", 10), RECORD_QUEUED},
        {"a dangling link exists", Record("/dangling", 10), RECORD_ECHO},
        {"the root is the folder itself", Record("/", 10), RECORD_ECHO},
        {"a new path", Record("/new.txt", 1), RECORD_QUEUED},
        {"delete of an unknown path", remove_unknown, RECORD_UNKNOWN_DELETE},
        {"delete not newer, file present", remove_held, RECORD_ECHO},
    };
    size_t queued = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(PushEvent(entry, c.record), c.result) << c.name;
        queued += c.result == RECORD_QUEUED ? 1 : 0;
        // Taking the events inside the loop empties the queue, so each case counts only its own.
        EXPECT_EQ(TakeEvents().size(), c.result == RECORD_QUEUED ? 1u : 0u) << c.name;
    }
    // Guards the table itself: the three are the higher id, the row without a file and the new
    // path.
    EXPECT_EQ(queued, 3u);
}

// Refusing one record leaves the session usable: the four harmless paths are pushed through the
// same entry afterwards and all are queued.
TEST_F(ServerChangeRecordTest, PathsThatLeaveTheFolderAreRefusedAndTheBatchGoesOn)
{
    const dvtest::LogCapture log("worker_debug=7\n");
    // Something to stat at the far end of each escape.
    dvtest::WriteFile(dir / "outside", "x");
    // The length is given because a string built from the bare literal would end at the zero byte
    // and be just "/a".
    const std::string nul("/a\0b", 4);
    // In order: no leading slash, empty and dot parts, climbing with "..", an embedded zero byte,
    // and the daemon's own working folder with what lies below it.
    const std::vector<std::string> hostile = {
        "",
        "a.txt",
        "/a//b",
        "/a/",
        "/./a",
        "/a/.",
        "/..",
        "/../outside",
        "/a/../../outside",
        nul,
        "/.QuillmarWorkingDirectory",
        "/.QuillmarWorkingDirectory/#QuilRecycle/x",
    };
    for (const std::string& path : hostile) {
        PObject record = Record("/", 1);
        // Set again from the full string, since the const char* that Record takes would cut the
        // path at a zero byte.
        record["path"] = ustring(path);
        EXPECT_EQ(PushEvent(entry, record), RECORD_REFUSED) << path;
    }
    EXPECT_TRUE(TakeEvents().empty());
    // No path got as far as the comparison with the folder: the refusal comes before the echo
    // check.
    EXPECT_FALSE(log.Has("already up-to-date"));
    // One warning for each refused path, twelve in all.
    EXPECT_EQ(dvtest::CountOf(log.Text(), "[WARNING]"), hostile.size());

    // Near misses: a longer name, the working folder's name further down, three dots, and a name
    // that merely starts with a dot.
    for (const char* fine : {"/.QuillmarWorkingDirectoryX", "/x/.QuillmarWorkingDirectory", "/...", "/.a"})
        EXPECT_EQ(PushEvent(entry, Record(fine, 1)), RECORD_QUEUED) << fine;
    EXPECT_EQ(TakeEvents().size(), 4u);
}

} // namespace
