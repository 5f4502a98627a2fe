// "add_session" through the command thread of the app in process: the
// session's folders, its event database and lists, the file-status rows of
// what the server keeps from the user, and what set-up asks of the tasks.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/recycle-cleaner.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filestatus/file-status-db.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/client/core/daemon/wait-for.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::CountOf;
using dvtest::FolderNames;
using dvtest::IsBareAck;
using dvtest::Request;

// Sends "add_session" to an app that has a link and compares its effects in several places: the
// reply, the folders on disk, the file-status rows, the registry entry and the shared log. The
// fixture lays out the filters and the sync folder, and AddSession() builds the smallest accepted
// request, which the tests send as it is or alter. "link" has to come first, or the command is
// refused. Tests that need an earlier run's state write it to disk and to the event database
// before sending the command. Work done by other threads is observed through the log, so those
// checks wait for a line to appear.
constexpr char kSetupFilter[] = "[Version]\nmajor = 1\nminor = 1\n";

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits: a folder with st_mode 040700 gives 0700. A path that can't be read gives 0,
// which fails a comparison with 0700 instead of passing unnoticed.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Prepares what the command needs to find, but leaves out "config/db". A test can then check
// whether the command makes that folder, or create it first to plant records.
class SessionSetupTest : public dvtest::DriftvaleAppTest {
protected:
    void SetUp() override
    {
        DriftvaleAppTest::SetUp();
        // mkdir makes one level at a time, so "config" has to exist before "config/conf".
        ASSERT_EQ(mkdir((conf / "config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((conf / "config/conf").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((conf / "Drift").c_str(), 0700), 0);
        // Set-up loads these lists from disk. Without the white list the whole command fails, as
        // the refusal tests show by deleting that file.
        for (const char* list : {"blacklist", "whitelist", "force-hash-check-list"})
            dvtest::WriteFile(conf / "config/conf/" + list + ".filter", kSetupFilter);
    }

    // Carries the five required members besides the action. Each call returns a new object, so a
    // test can change or erase members without affecting the next request.
    PObject AddSession() const
    {
        PObject request;
        request["action"] = "add_session";
        request["connection_id"] = uint64_t{2};
        request["session_id"] = uint64_t{7};
        request["view_id"] = uint64_t{11};
        request["config_path"] = conf / "config";
        request["sync_folder"] = conf / "Drift";
        return request;
    }
};

// Sends the request with no "link" before it. The missing "config/db" shows that the refusal comes
// before any folder is created.
TEST_F(SessionSetupTest, CommandsOnSessionsWantALinkedDaemon)
{
    const PObject reply = Command(AddSession());
    EXPECT_EQ(reply["error"].asString(), "Not linked");
    EXPECT_EQ(Registry::getInstance().Size(), 0u);
    EXPECT_FALSE(DriftvaleApp::is_dir(conf / "config/db"));
}

// Plants leftovers and filter records, sends the minimal request, then checks the result from disk
// to registry to log. Values not in the request show the defaults.
TEST_F(SessionSetupTest, FiveMembersSetUpAPausedSessionWithItsFolders)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    // What an earlier run left behind, and what the server filtered before.
    const std::string working = conf / "Drift" + dvtest::WorkingPath();
    // Made with 0755 so that the later check for 0700 shows that set-up tightens folders it finds,
    // as well as those it makes.
    ASSERT_EQ(mkdir(working.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((working + "/#QuilRecycle").c_str(), 0755), 0);
    dvtest::WriteFile(working + "/partial", "x");
    dvtest::WriteFile(working + "/#QuilRecycle/old.txt", "x");
    {
        // The inner block closes this database handle before the command opens the same file.
        ASSERT_EQ(mkdir((conf / "config/db").c_str(), 0700), 0);
        FileEventDB db;
        ASSERT_EQ(db.initialize(conf / "config/db/event-db.sqlite"), 0);
        // "/" is the session's root and tests the path join: it must become the sync folder
        // itself, with no slash at the end.
        for (const auto& [path, type] :
             std::vector<std::pair<const char*, int>>{{"/Private", 1}, {"/", 1}, {"/a/b.txt", 0}}) {
            FilteredEvent record;
            record.is_server = true;
            record.filter_type = FilteredEvent::FILTERED_ACL;
            record.path = path;
            record.file_type = type;
            ASSERT_EQ(db.setServerFilteredEvent(record), 0);
        }
    }

    const PObject reply = Command(AddSession());
    EXPECT_TRUE(IsBareAck(reply)) << reply.toString().c_str();

    for (const char* folder : {"config/db", "config/db/sign", "config/db/profiles"})
        EXPECT_TRUE(DriftvaleApp::is_dir(conf / folder)) << folder;
    EXPECT_EQ(access((conf / "config/db/event-db.sqlite").c_str(), F_OK), 0);
    for (const std::string& folder : {conf / "config/db/sign", working, working + "/#QuilRecycle"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    // old.txt has no record in the event database, so it goes along with "partial"; the bin folder
    // itself stays.
    EXPECT_TRUE(FolderNames(working + "/#QuilRecycle").empty());
    EXPECT_EQ(FolderNames(working), std::vector<std::string>{"#QuilRecycle"});

    // The server paths from above, now under the sync folder: "/a/b.txt" becomes "Drift/a/b.txt".
    // The file type must come through unchanged.
    const struct {
        std::string path;
        int type;
    } rows[] = {{conf / "Drift/Private", 1}, {conf / "Drift", 1}, {conf / "Drift/a/b.txt", 0}};
    for (const auto& row : rows) {
        FileStatusInfo got;
        ASSERT_EQ(FileStatusDB::getFileSyncStat(row.path, &got), 1) << row.path;
        EXPECT_EQ(got.syncStatus, FSTAT_NO_PERM) << row.path;
        EXPECT_EQ(got.fileType, row.type) << row.path;
    }

    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(7, entry), 1);
    EXPECT_TRUE(entry.pause);
    EXPECT_EQ(entry.conn_id, 2u);
    EXPECT_EQ(entry.view_id, 11u);
    // The request has no node_id; the entry takes the view's 11.
    EXPECT_EQ(entry.node_id, 11u);
    EXPECT_TRUE(entry.recursive);
    EXPECT_FALSE(entry.read_only);
    EXPECT_EQ(entry.remote_path, ustring("/"));
    EXPECT_TRUE(entry.share_name.empty());
    EXPECT_EQ(entry.perm_mode, PERM_SYNC_ALL);
    // No record is in the bin, so there is no removal time to start from.
    EXPECT_EQ(entry.recycle_time, 0u);
    EXPECT_TRUE(entry.event_db && entry.black_list && entry.white_list && entry.force_hash_check_list &&
                entry.server_black_lists);

    const std::string drift = conf / "Drift";
    EXPECT_EQ(CountOf(conf.Log(), "watch of '" + drift + "' for session 7 is queued"), 1u);
    // One order across the detector, the syncer and the long poll: the log
    // they share. The syncer takes the job at once; the connection is not
    // in the table, so it drops it.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return conf.Log().find("get next job from queue. session id: 7") != std::string::npos; }));
    // One copy of the log, taken after the wait, so that the four offsets refer to the same text.
    const std::string log = conf.Log();
    const size_t watch = log.find("watch of '");
    const size_t rescan = log.find("session 7 gets one rescan (merge 1) once up to date");
    const size_t reg = log.find("Register session 7 (connection 2).");
    const size_t pull = log.find("get next job from queue. session id: 7");
    // npos is the largest size_t, so a missing rescan or pull line would satisfy the "less than"
    // checks below; these two asserts rule that out. A missing watch or register line fails the
    // comparisons by itself.
    ASSERT_NE(pull, std::string::npos) << log;
    ASSERT_NE(rescan, std::string::npos) << log;
    EXPECT_LT(watch, rescan);
    EXPECT_LT(rescan, reg);
    EXPECT_LT(reg, pull);
    // The detector's thread applies the request on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for at most 20 seconds. The check after the loop reports a timeout as a
    // count of 0 and also catches a folder added twice.
    while (CountOf(conf.Log(), "'" + drift + "' is added to watch") == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CountOf(conf.Log(), "'" + drift + "' is added to watch"), 1u);
}

// A server removal's item in the bin, then a restart: the item and its
// record stay, the cleaner's time runs from when the item went in, and only
// what no record names is cleared with the rest of the working folder.
TEST_F(SessionSetupTest, TheRecycleBinOutlivesARestartUntilTheCleanersTime)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    const std::string working = conf / "Drift" + dvtest::WorkingPath();
    const std::string bin = working + "/#QuilRecycle";
    ASSERT_EQ(mkdir(working.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    dvtest::WriteFile(working + "/partial", "x");
    dvtest::WriteFile(bin + "/Kept0001", "the user's deleted file");
    ASSERT_EQ(mkdir((bin + "/Kept0002").c_str(), 0755), 0);
    dvtest::WriteFile(bin + "/Kept0002/inner.txt", "in a deleted folder");
    dvtest::WriteFile(bin + "/Stray001", "moved in, never recorded");
    constexpr time_t kRemovedAt = 1700000000;
    {
        ASSERT_EQ(mkdir((conf / "config/db").c_str(), 0700), 0);
        FileEventDB db;
        ASSERT_EQ(db.initialize(conf / "config/db/event-db.sqlite"), 0);
        // The clock sets the time stored with a record. The first item gets kRemovedAt and the
        // next two get 60 seconds more, so the two top-level items fall due at different moments.
        db.setClock([] { return kRemovedAt; });
        ASSERT_EQ(db.addFileToRecycleBin("/Kept0001", "/docs/a.txt", 23, "h", ""), 0);
        db.setClock([] { return kRemovedAt + 60; });
        ASSERT_EQ(db.addFileToRecycleBin("/Kept0002", "/docs/old", 0, "", ""), 0);
        ASSERT_EQ(db.addFileToRecycleBin("/Kept0002/inner.txt", "/docs/old/inner.txt", 19, "h2", ""), 0);
    }

    ASSERT_TRUE(IsBareAck(Command(AddSession())));
    EXPECT_EQ(FolderNames(working), std::vector<std::string>{"#QuilRecycle"});
    // Stray001 is gone because no record names it. Kept0002 stays whole, as its inner file has a
    // record of its own.
    EXPECT_EQ(FolderNames(bin), (std::vector<std::string>{"Kept0001", "Kept0002"}));
    EXPECT_EQ(dvtest::ReadFile(bin + "/Kept0001"), "the user's deleted file");
    EXPECT_EQ(dvtest::ReadFile(bin + "/Kept0002/inner.txt"), "in a deleted folder");
    for (const std::string& folder : {working, bin})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(7, entry), 1);
    // The earliest of the recorded times, not the later one of Kept0002.
    EXPECT_EQ(entry.recycle_time, static_cast<uint32_t>(kRemovedAt));

    // The cleaner keeps the item until its half hour is over, then it goes.
    for (const auto& [now, left] : std::vector<std::pair<time_t, std::vector<std::string>>>{
             {kRemovedAt + RecycleCleaner::kKeepSeconds - 1, {"Kept0001", "Kept0002"}},
             {kRemovedAt + RecycleCleaner::kKeepSeconds, {"Kept0002"}},
             {kRemovedAt + RecycleCleaner::kKeepSeconds + 60, {}}}) {
        // A new cleaner for each moment, with a fixed clock. At kKeepSeconds exactly, Kept0001 is
        // due while Kept0002 is 60 seconds short. The moments must run forward, since removals
        // carry over to the next round. The capture is written "now = now" because C++17 can't
        // capture a structured binding by name.
        RecycleCleaner cleaner(nullptr, [now = now] { return now; });
        ASSERT_EQ(cleaner.UpdateContext(), 0);
        ASSERT_EQ(cleaner.Rotate(), 0);
        EXPECT_EQ(FolderNames(bin), left) << now - kRemovedAt;
    }
}

// Each value differs from the default seen with the minimal request, so an ignored member would
// show. sync_mode is checked through the log, where merge turns from 1 to 0.
TEST_F(SessionSetupTest, OptionalMembersReplaceTheirDefaults)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    PObject request = AddSession();
    request["node_id"] = uint64_t{12};
    request["recursive"] = false;
    request["remote_path"] = "/photos";
    request["sync_mode"] = true;
    request["read_only"] = uint64_t{1};
    request["perm_mode"] = "domain-only";
    request["share_name"] = "home";
    ASSERT_TRUE(IsBareAck(Command(request)));
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(7, entry), 1);
    EXPECT_EQ(entry.node_id, 12u);
    EXPECT_FALSE(entry.recursive);
    EXPECT_TRUE(entry.read_only);
    EXPECT_EQ(entry.remote_path, ustring("/photos"));
    EXPECT_EQ(entry.perm_mode, PERM_SYNC_DOMAIN_ONLY);
    EXPECT_EQ(entry.share_name, ustring("home"));
    EXPECT_EQ(CountOf(conf.Log(), "session 7 gets one rescan (merge 0) once up to date"), 1u)
        << "sync mode: no merge";
}

TEST_F(SessionSetupTest, RefusedRequestsRegisterNothingAndWatchNothing)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    // The folder really exists, so its name is the reason for the refusal. Likewise the link below
    // points to a usable folder and is refused for being a link.
    ASSERT_EQ(mkdir((conf / "back\\slash").c_str(), 0700), 0);
    ASSERT_EQ(symlink((conf / "Drift").c_str(), (conf / "link").c_str()), 0);
    struct Case {
        const char* name;
        const char* erase;
        std::string sync_folder;
        bool drop_whitelist;
        const char* error;
        uint64_t session_id = 7;
    };
    // The white list case must stay last: its file is not put back, so a later case would fail for
    // that reason instead of its own.
    const Case cases[] = {
        {"no session_id", "session_id", conf / "Drift", false, "Invalid parameters."},
        {"no sync_folder", "sync_folder", conf / "Drift", false, "Invalid parameters."},
        // 0 means every session to the other commands.
        {"session id 0", nullptr, conf / "Drift", false, "Invalid parameters.", 0},
        {"a backslash", nullptr, conf / "back\\slash", false, "Failed to create registry entry."},
        {"a symbolic link", nullptr, conf / "link", false, "Failed to create registry entry."},
        {"no white list", nullptr, conf / "Drift", true, "Failed to create registry entry."},
    };
    for (const Case& c : cases) {
        PObject request = AddSession();
        // Set before the erase below; the other way round, the "no session_id" case would get its
        // member back.
        request["session_id"] = c.session_id;
        if (c.erase != nullptr)
            request.asMap().erase(c.erase);
        else
            request["sync_folder"] = c.sync_folder;
        if (c.drop_whitelist)
            unlink((conf / "config/conf/whitelist.filter").c_str());
        const PObject reply = Command(request);
        EXPECT_EQ(reply["error"].asString(), c.error) << c.name;
        // A refused command still answers "ok" here, so only the "error" member tells failure from
        // success.
        EXPECT_EQ(reply["ack"].asString(), "ok") << c.name;
        EXPECT_EQ(Registry::getInstance().Size(), 0u) << c.name;
        EXPECT_EQ(CountOf(conf.Log(), "is queued"), 0u) << c.name;
    }
    // The log runs on through the whole loop, so these are totals over the six cases.
    EXPECT_EQ(CountOf(conf.Log(), "is not a directory"), 2u);
    EXPECT_EQ(CountOf(conf.Log(), "Failed to load white list filter for session 7"), 1u);
}

// A re-add that fails leaves the registered session as it was: running,
// with its folder and settings.
TEST_F(SessionSetupTest, AFailedReAddLeavesTheRegisteredSessionRunning)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    ASSERT_TRUE(IsBareAck(Command(AddSession())));
    // A new session starts paused. Resuming it makes the pause flag telling: an entry replaced by
    // the failed command would be paused again.
    PObject resume = Request("resume");
    resume["session_id"] = uint64_t{7};
    ASSERT_TRUE(IsBareAck(Command(resume)));
    ASSERT_EQ(mkdir((conf / "Other").c_str(), 0700), 0);
    // The missing folder goes first, while the white list is still there. The second round asks
    // for the valid folder, so only the deleted list can make it fail.
    for (const bool drop_whitelist : {false, true}) {
        PObject request = AddSession();
        if (drop_whitelist)
            unlink((conf / "config/conf/whitelist.filter").c_str());
        else
            request["sync_folder"] = conf / "missing";
        EXPECT_EQ(Command(request)["error"].asString(), "Failed to create registry entry.");
        Registry::Entry entry;
        ASSERT_EQ(Registry::getInstance().Find(7, entry), 1);
        EXPECT_FALSE(entry.pause) << "white list dropped: " << drop_whitelist;
        EXPECT_EQ(entry.local_path, ustring(conf / "Drift"));
    }
}

} // namespace
