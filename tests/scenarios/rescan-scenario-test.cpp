// Rescans end to end: the real daemon and test server, a tree compared with
// its records after a restart or an explicit rescan. What is unchanged
// transfers nothing; a sync folder that is gone or unmounted removes
// nothing on the server and is reported to the desktop client.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

// The transfers ("upload", "download") from index `from` on that name the
// path.
size_t Transfers(const SyncScenario& s, const std::string& path, size_t from)
{
    const auto requests = s.Requests();
    size_t n = 0;
    for (size_t i = from; i < requests.size(); ++i) {
        const bool transfer = requests[i].name == "upload" || requests[i].name == "download";
        n += transfer && requests[i].line.find(path) != std::string::npos ? 1 : 0;
    }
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
