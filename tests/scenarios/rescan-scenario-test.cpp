// Rescans end to end: the real daemon and test server, a tree compared with
// its records after a restart or an explicit rescan. What is unchanged
// transfers nothing; a sync folder that is gone or unmounted removes
// nothing on the server and is reported to the desktop client.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/pobject.h"
#include "testclient/test-client.h"
#include "tests/support/private-mounts.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;
using namespace std::chrono_literals;

constexpr Side L = Side::Local;
constexpr Side S = Side::Server;

// Before any thread is started: what a test mounts stays inside this
// process and the daemons it starts.
const bool g_private_mounts = dvtest::EnterPrivateMounts();

constexpr char kFilterHead[] = "[Version]\nmajor = 1\nminor = 1\n[Common]\n";

bool IsResume(const std::string& name)
{
    return name.compare(0, 7, "resume_") == 0;
}

// The transfers from index `from` on: "upload", "download" and every
// "resume_*" request.
std::vector<dvtest::LoggedRequest> AllTransfers(const SyncScenario& s, size_t from)
{
    const auto requests = s.Requests();
    std::vector<dvtest::LoggedRequest> out;
    for (size_t i = from; i < requests.size(); ++i) {
        const std::string& name = requests[i].name;
        if (name == "upload" || name == "download" || IsResume(name))
            out.push_back(requests[i]);
    }
    return out;
}

// The transfers from index `from` on that name the path.
size_t Transfers(const SyncScenario& s, const std::string& path, size_t from)
{
    size_t n = 0;
    for (const dvtest::LoggedRequest& r : AllTransfers(s, from))
        n += r.line.find(path) != std::string::npos ? 1 : 0;
    return n;
}

// The paths of a tree, in order.
std::vector<std::string> Paths(const dvtest::Tree& tree)
{
    std::vector<std::string> paths;
    for (const auto& [path, entry] : tree)
        paths.push_back(path);
    return paths;
}

// The lines of the daemon's log at that level that hold the text.
size_t LogLines(const SyncScenario& s, const std::string& level, const std::string& text)
{
    std::istringstream log(s.DaemonLogText());
    size_t n = 0;
    for (std::string line; std::getline(log, line);)
        n +=
            line.find("[" + level + "]") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A rescan of the whole sync folder without merge, as the detector asks for
// one after a queue overflow: what the disk lacks is removed on the server.
void Rescan(SyncScenario& s)
{
    PObject request;
    request["action"] = "add_watch_session";
    request["session_id"] = static_cast<uint64_t>(1);
    request["merge_mode"] = false;
    PObject reply;
    ASSERT_EQ(s.client()->Command(request, reply), CommandResult::kReplied);
    EXPECT_FALSE(reply.hasMember("error")) << reply.toString().str();
}

// Waits for an "error" notice of the session with that code.
bool ErrorNotice(SyncScenario& s, int code)
{
    return dvtest::WaitFor(
        [&] {
            for (const PObject& notice : s.client()->TakeNotices())
                if (notice["notify"].asString() == "error" && notice["error_type"].asInt32() == code)
                    return true;
            return false;
        },
        60s, 100ms);
}

TEST(RescanScenario, AnUnchangedTreeTransfersNothingAndLocalChangesMadeWhileStoppedAreCarried)
{
    SyncScenario s;
    s.Write(S, "/keep.txt", "keep");
    s.Write(S, "/edit.txt", "old");
    s.Write(S, "/gone.txt", "gone");
    s.Write(S, "/docs/deep.txt", "deep");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());

    size_t mark = s.Requests().size();
    Rescan(s);
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.Requests("upload", mark).size(), 0u);
    EXPECT_EQ(s.Requests("download", mark).size(), 0u);
    EXPECT_EQ(s.Requests("remove", mark).size(), 0u);

    // Stopped: created, edited and deleted locally; the restart's rescan
    // merges, so the deleted file comes back and the rest goes up.
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Write(L, "/new.txt", "new");
    s.Write(L, "/edit.txt", "edited");
    s.Remove(L, "/gone.txt");
    mark = s.Requests().size();
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/new.txt"), "new");
    EXPECT_EQ(s.ServerBytes("/edit.txt"), "edited");
    EXPECT_EQ(s.LocalBytes("/gone.txt"), "gone");
    EXPECT_EQ(s.LocalBytes("/keep.txt"), "keep");
    EXPECT_EQ(s.Requests("remove", mark).size(), 0u);
    EXPECT_EQ(Transfers(s, "/keep.txt", mark), 0u) << "only what changed travels";
    EXPECT_EQ(Transfers(s, "/docs/deep.txt", mark), 0u);
    EXPECT_GT(Transfers(s, "/new.txt", mark), 0u);
}

// Stopped: a file created, one edited, a file and a folder deleted. The
// restart's "add_session" decides what the deletions mean: with
// "sync_mode" 1 they are carried to the server, without it the rescan
// merges and the deleted ones come back.
TEST(RescanScenario, ChangesMadeWhileStoppedFollowTheSyncModeOfTheRestart)
{
    struct Case {
        const char* name;
        std::optional<bool> sync_mode;
        bool deleted_come_back;
    };
    for (const Case& c : {Case{"sync_mode 1", true, false}, Case{"without sync_mode", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        SyncScenario s;
        s.Write(S, "/keep.txt", "keep");
        s.Write(S, "/edit.txt", "old");
        s.Write(S, "/gone.txt", "gone");
        s.Write(S, "/old/x.txt", "x");
        s.Write(S, "/old/deep/y.txt", "y");
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        ASSERT_EQ(s.StopDaemon(), 0);
        s.Write(L, "/new.txt", "new");
        s.Write(L, "/edit.txt", "edited");
        s.Remove(L, "/gone.txt");
        s.Remove(L, "/old");
        const size_t mark = s.Requests().size();
        ASSERT_TRUE(s.StartDaemon(c.sync_mode));
        ASSERT_TRUE(s.Settle());
        EXPECT_TRUE(s.ExpectEqual());
        EXPECT_EQ(s.ServerBytes("/new.txt"), "new");
        EXPECT_EQ(s.ServerBytes("/edit.txt"), "edited");
        const dvtest::Tree server = s.ServerTree();
        for (const char* path : {"/gone.txt", "/old", "/old/x.txt", "/old/deep", "/old/deep/y.txt"})
            EXPECT_EQ(server.count(path), c.deleted_come_back ? 1u : 0u) << path;
        if (c.deleted_come_back) {
            EXPECT_EQ(s.LocalBytes("/old/deep/y.txt"), "y");
            EXPECT_EQ(s.Requests("remove", mark).size(), 0u);
        } else {
            EXPECT_GT(s.Requests("remove", mark).size(), 0u);
        }
        EXPECT_EQ(Transfers(s, "/keep.txt", mark), 0u) << "only what changed travels";
    }
}

// A file deleted while the daemon was stopped comes back through the
// restart's merging rescan even when that daemon is killed in the middle
// of the download: the next one still knows the file is owed.
TEST(RescanScenario, AFileDeletedWhileStoppedComesBackThoughTheRestartDiesMidDownload)
{
    SyncScenario s;
    s.Write(S, "/gone.txt", "gone");
    s.Write(S, "/keep.txt", "keep");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Remove(L, "/gone.txt");

    s.SetFaults({"command=resume_download path=/gone.txt delay_ms=60000"});
    const size_t mark = s.Requests().size();
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(dvtest::WaitFor([&] { return Transfers(s, "/gone.txt", mark) > 0; }, 60s, 100ms))
        << s.DaemonLogText();
    s.KillDaemon();

    s.SetFaults({});
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.LocalBytes("/gone.txt"), "gone");
    EXPECT_TRUE(s.ExpectEqual());
}

// A burst of changes overflows the detector's kernel queue: the rescan
// that follows finds the change whose records the full queue dropped and
// transfers nothing for what did not change.
TEST(RescanScenario, AQueueOverflowRescansAndTransfersOnlyWhatChanged)
{
    SyncScenario s;
    s.Write(S, "/keep.txt", "keep");
    s.Write(S, "/edit.txt", "old");
    s.Write(S, "/docs/a.txt", "a");
    s.Write(S, "/docs/sub/b.txt", "b");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());
    const std::string rescan = "Rescan directory '" + s.folder() + "'";
    const size_t rescans = LogLines(s, "INFO", rescan);
    const size_t mark = s.Requests().size();
    // Queued before the flood; the new file comes when the queue is full.
    s.Write(L, "/edit.txt", "edited");
    ASSERT_TRUE(s.OverflowChangeQueue([&] { s.Write(L, "/docs/late.txt", "late"); }));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_GT(LogLines(s, "INFO", rescan), rescans);
    EXPECT_EQ(s.ServerBytes("/edit.txt"), "edited");
    EXPECT_EQ(s.ServerBytes("/docs/late.txt"), "late");
    EXPECT_EQ(s.Requests("remove", mark).size(), 0u);
    for (const dvtest::LoggedRequest& r : AllTransfers(s, mark)) {
        const bool changed = r.line.find("/edit.txt") != std::string::npos ||
                             r.line.find("/docs/late.txt") != std::string::npos;
        EXPECT_TRUE(changed && !IsResume(r.name)) << r.line;
    }
}

// Folders made while the change queue is full, at the top and inside a
// watched folder, are watched from the overflow on: a file written in them
// later reaches the server without another rescan.
TEST(RescanScenario, FoldersMadeDuringAnOverflowAreWatchedAfterIt)
{
    SyncScenario s;
    s.Write(S, "/docs/a.txt", "a");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.OverflowChangeQueue([&] {
        s.Write(L, "/burst/first.txt", "first");
        s.Write(L, "/docs/new/deep/first.txt", "first");
    }));
    ASSERT_TRUE(s.Settle());
    const std::string rescan = "Rescan directory '" + s.folder() + "'";
    const size_t rescans = LogLines(s, "INFO", rescan);
    s.Write(L, "/burst/later.txt", "later");
    s.Write(L, "/docs/new/deep/later.txt", "later");
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.ServerBytes("/burst/later.txt"), "later");
    EXPECT_EQ(s.ServerBytes("/docs/new/deep/later.txt"), "later");
    EXPECT_EQ(LogLines(s, "INFO", rescan), rescans) << "carried by their watches, not a rescan";
    EXPECT_TRUE(s.ExpectEqual());
}

// The daemon as a user that file modes stop: a synced folder it can no
// longer read is not taken for a deleted one by the rescan of a restart
// (in sync mode, which carries deletions) or of a queue overflow.
TEST(RescanScenario, AFolderTheDaemonCannotReadKeepsItsTreeOnTheServer)
{
    if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "needs root and a user nobody: root reads every folder whatever its mode";
    struct Case {
        const char* name;
        bool restart;
    };
    for (const Case& c : {Case{"restart in sync mode", true}, Case{"queue overflow", false}}) {
        SCOPED_TRACE(c.name);
        dvtest::ScenarioOptions options;
        options.daemon_user = "nobody";
        SyncScenario s(options);
        s.Write(S, "/top.txt", "top");
        s.Write(S, "/locked/a.txt", "a");
        s.Write(S, "/locked/sub/b.txt", "b");
        s.Write(S, "/open/c.txt", "c");
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        ASSERT_TRUE(s.ExpectEqual());
        const std::vector<std::string> before = Paths(s.ServerTree());
        const std::string locked = s.folder() + "/locked";
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0) << strerror(errno);
        // Readable again before the scenario's folders go.
        const struct Restore {
            std::string path;
            ~Restore() { ::chmod(path.c_str(), 0755); }
        } restore{locked};
        const std::string warning = "Rescan keeps the records below '/locked'";
        const size_t warned = LogLines(s, "WARNING", warning);
        const size_t mark = s.Requests().size();
        if (c.restart) {
            ASSERT_EQ(s.StopDaemon(), 0);
            ASSERT_TRUE(s.StartDaemon(true));
        } else {
            ASSERT_TRUE(s.OverflowChangeQueue());
        }
        ASSERT_TRUE(s.Settle());
        EXPECT_GT(LogLines(s, "WARNING", warning), warned);
        EXPECT_EQ(s.Requests("remove", mark).size(), 0u);
        EXPECT_EQ(Paths(s.ServerTree()), before);
        ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
        EXPECT_TRUE(s.ExpectEqual());
    }
}

TEST(RescanScenario, AFolderTreeMovedInIsUploadedButItsLinkAndBlockedFolder)
{
    SyncScenario s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.SetBlackList(std::string(kFilterHead) + "black_dir_prefix = \"/tree/blocked\"\n"));
    ASSERT_TRUE(s.Settle());
    dvtest::TempDir outside;
    const std::string tree = outside / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/blocked").c_str(), 0755), 0);
    dvtest::WriteFile(tree + "/a.txt", "a");
    dvtest::WriteFile(tree + "/sub/b.txt", "b");
    dvtest::WriteFile(tree + "/blocked/c.txt", "c");
    ASSERT_EQ(::symlink("a.txt", (tree + "/link").c_str()), 0);
    ASSERT_EQ(::rename(tree.c_str(), (s.folder() + "/tree").c_str()), 0);
    ASSERT_TRUE(s.Settle());
    const dvtest::Tree server = s.ServerTree();
    std::vector<std::string> paths;
    for (const auto& [path, entry] : server)
        paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/tree", "/tree/a.txt", "/tree/sub", "/tree/sub/b.txt"}));
    dvtest::CompareOptions options;
    options.exclude = {"/tree/blocked", "/tree/link"};
    EXPECT_TRUE(s.ExpectEqual(options));
}

// A synced folder swapped for a link to a folder outside, live, and a file
// then written through the link: the link is skipped like any other, and
// nothing it leads to reaches the server, neither from the change events
// nor from a full rescan.
TEST(RescanScenario, ASyncedFolderSwappedForALinkSendsNothingFromOutside)
{
    SyncScenario s;
    s.Write(S, "/d/a.txt", "a");
    s.Write(S, "/d/sub/b.txt", "b");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    dvtest::TempDir outside;
    ASSERT_EQ(::mkdir((outside / "in").c_str(), 0755), 0);
    dvtest::WriteFile(outside / "secret.txt", "not the user's sync folder");
    dvtest::WriteFile(outside / "in/secret.txt", "not the user's sync folder");
    ASSERT_EQ(::rename((s.folder() + "/d").c_str(), (outside / "old-d").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (s.folder() + "/d").c_str()), 0);
    dvtest::WriteFile(outside / "later.txt", "written through the link");
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.OverflowChangeQueue());
    ASSERT_TRUE(s.Settle());
    for (const auto& [path, entry] : s.ServerTree()) {
        EXPECT_EQ(path.find("secret"), std::string::npos) << path;
        EXPECT_EQ(path.find("later"), std::string::npos) << path;
    }
    dvtest::CompareOptions options;
    options.exclude = {"/d"};
    EXPECT_TRUE(s.ExpectEqual(options));
}

// The sync folder moved away, or its file system unmounted under it: the
// rescan finds nothing there, which must not reach the server as removals.
TEST(RescanScenario, ALostSyncFolderSendsNoRemoveAndIsReported)
{
    struct Case {
        const char* name;
        bool unmount;
        int code;
    };
    for (const Case& c : {Case{"renamed away", false, -17}, Case{"tmpfs unmounted", true, -30}}) {
        SCOPED_TRACE(c.name);
        if (c.unmount && !g_private_mounts)
            GTEST_SKIP() << "no mount namespace of our own for the tmpfs";
        SyncScenario s;
        if (c.unmount) {
            ASSERT_EQ(::mount("tmpfs", s.folder().c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
        }
        s.Write(S, "/a.txt", "a");
        s.Write(S, "/d/b.txt", "b");
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        const size_t mark = s.Requests().size();
        dvtest::TempDir elsewhere;
        if (c.unmount) {
            ASSERT_EQ(::umount2(s.folder().c_str(), MNT_DETACH), 0) << strerror(errno);
        } else {
            ASSERT_EQ(::rename(s.folder().c_str(), (elsewhere / "moved").c_str()), 0);
        }
        EXPECT_TRUE(ErrorNotice(s, c.code));
        Rescan(s);
        EXPECT_TRUE(ErrorNotice(s, c.code)) << "the rescan's own notice";
        s.Settle(20000);
        EXPECT_EQ(s.Requests("remove", mark).size(), 0u);
        EXPECT_EQ(s.ServerTree().size(), 3u);
        if (!c.unmount) {
            ASSERT_EQ(::rename((elsewhere / "moved").c_str(), s.folder().c_str()), 0);
        }
    }
}

} // namespace
