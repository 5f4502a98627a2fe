// The watch tree on real inotify in temporary folders, with the kernel's
// calls scripted where a test needs a failure or a synthetic record.

#include "client/core/inotify/inotify.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"
#include "tests/support/scripted-inotify-kernel.h"
#include "tests/support/temp-dir.h"

namespace {

namespace fs = std::filesystem;
using dvtest::CountOf;

// The mask given to each tree here; the test with the swapped link checks which flags the tree
// adds to it.
constexpr uint32_t kMask = 0x2FCC;

// Tests build a tree with Make(), change the folders, then call Settle(). The tree takes up new,
// moved and deleted folders while its records are read, so watch counts are right only after that.
class INotifyTest : public ::testing::Test {
protected:
    std::unique_ptr<INotify> Make()
    {
        // Takes the kernel held at this moment, so a test that wants another one must replace it
        // before calling Make().
        auto tree = std::make_unique<INotify>(kMask, kernel);
        // A short wait for each read lets loops check their own deadline.
        tree->SetTimeout(timeval{0, 200000});
        return tree;
    }

    // Writes a marker file at the top of the root and reads until its
    // record: every record of what the test did before has been read then.
    std::vector<INotifyEvent> Settle(INotify& tree)
    {
        // A new number each time, so a late record of an earlier marker cannot end this call.
        const std::string name = ".settle" + std::to_string(++markers);
        dvtest::WriteFile(root / name, "");
        std::vector<INotifyEvent> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            INotifyEvent event;
            // No event for the caller: the wait ran out or the record was dropped. Reading goes on
            // until the deadline.
            if (tree.ReadEvent(event) != 1)
                continue;
            // Closing is the last thing done to the marker, and inotify keeps the order of
            // records, so all earlier ones have been read by now.
            if (event.GetType() == IN_CLOSE_WRITE && event.GetEventPath() == "/" + name)
                return seen;
            // rfind() from position 0 tests for the prefix. It keeps the markers' own records out
            // of the result.
            if (event.GetName().rfind(".settle", 0) != 0)
                seen.push_back(event);
        }
        ADD_FAILURE() << "no record of " << name;
        return seen;
    }

    dvtest::LogCapture log{"detector_debug=7\n"};
    dvtest::TempDir root;
    dvtest::TempDir outside;
    // Shared with the tree, so that a test can still script failures and records after the tree is
    // made.
    std::shared_ptr<dvtest::ScriptedINotifyKernel> kernel = std::make_shared<dvtest::ScriptedINotifyKernel>();
    int markers = 0;
};

TEST_F(INotifyTest, RootsAreAddedOnceAndNeverInsideEachOther)
{
    fs::create_directories(root / "a/b");
    auto tree = Make();
    const int id = tree->Add(root.path());
    ASSERT_GE(id, 0);
    // The root, a and a/b.
    EXPECT_EQ(tree->WatchCount(), 3u);
    EXPECT_EQ(tree->Add(root.path()), id);
    EXPECT_TRUE(log.Has("has already been added watch."));
    EXPECT_EQ(tree->Add(root / "a"), -1);
    EXPECT_TRUE(log.Has("'" + (root / "a") + "' is already in watch but not a root"));
    EXPECT_EQ(tree->Add(root / "missing"), -1);
    EXPECT_TRUE(log.Has("stat(" + (root / "missing") + ")"));
    // The same folder by another spelling shares no tree.
    EXPECT_EQ(tree->Add(root.path() + "/."), -1);
    EXPECT_EQ(tree->WatchCount(), 3u);

    tree->Remove(id);
    EXPECT_EQ(tree->WatchCount(), 0u);
    EXPECT_GE(tree->Add(root / "a"), 0) << "a folder of no root any more is a root of its own";
}

TEST_F(INotifyTest, NamedFoldersAndExceptionsStayOutOfTheTree)
{
    // Upper and lower case do not matter for the special names: neither "#Recycle" nor "#SNAPSHOT"
    // gets a watch.
    for (const char* dir : {"#Recycle/in", "#SNAPSHOT", "@EADIR/inner", "plain/inner", "home/.Driftvale/db"})
        fs::create_directories(root / dir);
    auto tree = Make();
    tree->SetExceptionList({root / "home/.Driftvale"});
    EXPECT_EQ(tree->Add(root / "home/.Driftvale"), -1);
    // The refused Add() above may have logged the name already, so only text from here on is
    // searched.
    const size_t quiet = log.Text().size();
    ASSERT_GE(tree->Add(root.path()), 0);
    EXPECT_EQ(log.Text().find("Driftvale", quiet), std::string::npos) << "excluded without a word";
    // The root, "@EADIR" (not entered), "plain", "plain/inner", "home".
    EXPECT_EQ(tree->WatchCount(), 5u);

    fs::create_directories(root / "@EADIR/later");
    // Made after the walk, so the name must be checked again when its record is read.
    fs::create_directories(root / "plain/#recycle");
    Settle(*tree);
    EXPECT_EQ(tree->WatchCount(), 5u);
    dvtest::WriteFile(root / "@EADIR/inner/f", "x");
    dvtest::WriteFile(root / "plain/#recycle/f", "x");
    dvtest::WriteFile(root / "plain/inner/f", "x");
    // Shows that records do arrive, so the two missing ones are not missing just because nothing
    // was read.
    bool inner = false;
    for (const INotifyEvent& event : Settle(*tree)) {
        EXPECT_NE(event.GetEventPath(), "/@EADIR/inner/f");
        EXPECT_NE(event.GetEventPath(), "/plain/#recycle/f");
        inner = inner || event.GetEventPath() == "/plain/inner/f";
    }
    EXPECT_TRUE(inner);
}

TEST_F(INotifyTest, NestedFoldersMadeAtOnceAreAllWatched)
{
    auto tree = Make();
    const int id = tree->Add(root.path());
    // The inner folders may exist before a has its watch and then send no record of their own. The
    // tree has to look into each new folder to find them.
    fs::create_directories(root / "a/b/c");
    Settle(*tree);
    EXPECT_EQ(tree->WatchCount(), 4u);
    dvtest::WriteFile(root / "a/b/c/f", "x");
    const std::vector<INotifyEvent> seen = Settle(*tree);
    ASSERT_FALSE(seen.empty());
    const INotifyEvent& last = seen.back();
    EXPECT_EQ(last.GetType(), static_cast<uint32_t>(IN_CLOSE_WRITE));
    EXPECT_EQ(last.GetPath(), "/a/b/c");
    EXPECT_EQ(last.GetName(), "f");
    EXPECT_EQ(last.GetRoot(), id);
}

// Folders without sub-folders are walked by their link count where the file
// system keeps it (ext4 under /tmp, tmpfs), and by their listing elsewhere:
// either way a sub-folder made while the walk reaches its folder, before its
// watch is there, is watched, and so is one made after the walk.
TEST_F(INotifyTest, SubFoldersMadeWhileTheWalkReachesTheirFolderAreWatched)
{
    // Without a writable /dev/shm both rounds run in the same default place.
    const std::string shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
    for (const std::string& base : {std::string(), shm}) {
        dvtest::TempDir top(base);
        SCOPED_TRACE("under " + top.path());
        // Each innermost folder holds a file but no sub-folder, so its link count and its listing
        // say different things about being empty.
        for (const char* leaf : {"a", "b", "c/d"}) {
            fs::create_directories(top / leaf);
            dvtest::WriteFile(top / leaf + "/file", "x");
        }
        // Runs when the tree is about to watch a path, which puts the new sub-folder just ahead of
        // its parent's watch.
        kernel->SetHook([&top](const std::string& path) {
            if (path == top / "a" || path == top / "c/d")
                fs::create_directory(path + "/made");
        });
        auto tree = Make();
        ASSERT_GE(tree->Add(top.path()), 0);
        // The hook refers to top, which ends with this round, and later watches must not trigger
        // it.
        kernel->SetHook(nullptr);
        // The top, a, b, c, c/d and the two made during the walk.
        EXPECT_EQ(tree->WatchCount(), 7u);
        EXPECT_GE(kernel->WatchOf(top / "a/made"), 0);
        EXPECT_GE(kernel->WatchOf(top / "c/d/made"), 0);

        fs::create_directory(top / "b/later");
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Settle() is of no use here: it writes its marker into root, while this tree watches top.
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            INotifyEvent event;
            seen = tree->ReadEvent(event) == 1 && event.GetEventPath() == "/b/later";
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(tree->WatchCount(), 8u);
        EXPECT_GE(kernel->WatchOf(top / "b/later"), 0);
    }
}

TEST_F(INotifyTest, RenamedFoldersKeepTheirWatchesAndMovedOnesFollow)
{
    fs::create_directories(root / "x/y");
    fs::create_directories(outside / "in/deep");
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    ASSERT_EQ(tree->WatchCount(), 3u);

    // A watch belongs to the folder and not to its name. The count stays at 3, and only the paths
    // kept by the tree must change.
    ASSERT_EQ(rename((root / "x").c_str(), (root / "z").c_str()), 0);
    Settle(*tree);
    EXPECT_EQ(tree->WatchCount(), 3u);
    dvtest::WriteFile(root / "z/y/f", "x");
    std::vector<INotifyEvent> seen = Settle(*tree);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().GetEventPath(), "/z/y/f");

    // Out of every tree: the folder and all below lose their watches.
    ASSERT_EQ(rename((root / "z").c_str(), (outside / "z").c_str()), 0);
    Settle(*tree);
    EXPECT_EQ(tree->WatchCount(), 1u);
    // In from outside: watched with its whole subtree.
    ASSERT_EQ(rename((outside / "in").c_str(), (root / "in").c_str()), 0);
    Settle(*tree);
    // The root, in and in/deep.
    EXPECT_EQ(tree->WatchCount(), 3u);
    dvtest::WriteFile(root / "in/deep/f", "x");
    seen = Settle(*tree);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().GetEventPath(), "/in/deep/f");

    // A folder that had no watch is watched where it lands.
    fs::create_directories(root / "#recycle/kept");
    // Reads the records of the making first, so that the rename below is met by itself.
    Settle(*tree);
    ASSERT_EQ(rename((root / "#recycle").c_str(), (root / "back").c_str()), 0);
    Settle(*tree);
    // The three from before, and back with its sub-folder kept.
    EXPECT_EQ(tree->WatchCount(), 5u);
}

TEST_F(INotifyTest, AFolderMovedToAnotherRootJoinsItsTree)
{
    fs::create_directories(root / "x/y");
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    const int second = tree->Add(outside.path());
    ASSERT_GE(second, 0);
    ASSERT_EQ(rename((root / "x").c_str(), (outside / "x").c_str()), 0);
    // Both roots share one inotify instance, so a marker in the first also follows the records of
    // the second.
    Settle(*tree);
    // The two roots, x and x/y: the watches are neither lost nor doubled.
    EXPECT_EQ(tree->WatchCount(), 4u);
    dvtest::WriteFile(outside / "x/y/f", "x");
    const std::vector<INotifyEvent> seen = Settle(*tree);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().GetRoot(), second);
    EXPECT_EQ(seen.back().GetEventPath(), "/x/y/f");
}

TEST_F(INotifyTest, DeletedTreesLoseTheirWatches)
{
    fs::create_directories(root / "d/e/f");
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    fs::remove_all(root / "d");
    Settle(*tree);
    // The watches of d, e and f are gone and the root's is left.
    EXPECT_EQ(tree->WatchCount(), 1u);
}

TEST_F(INotifyTest, SyntheticRecordsOverflowUnknownAndBroken)
{
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    // The kernel reports an overflow with descriptor -1. It belongs to no root, so the caller gets
    // root -1 and the path "/".
    kernel->AddRecord(-1, IN_Q_OVERFLOW);
    INotifyEvent event;
    ASSERT_EQ(tree->ReadEvent(event), 1);
    EXPECT_EQ(event.GetDescriptor(), -1);
    EXPECT_EQ(event.GetRoot(), -1);
    EXPECT_EQ(event.GetPath(), "/");
    EXPECT_EQ(event.GetType(), static_cast<uint32_t>(IN_Q_OVERFLOW));

    // No watch has this descriptor, so the record is dropped and the read gives 0.
    kernel->AddRecord(99999, IN_CLOSE_WRITE, 0, "ghost");
    EXPECT_EQ(tree->ReadEvent(event), 0);
    EXPECT_TRUE(log.Has("watch is NULL"));

    // A header that promises more name than there is.
    std::vector<char> broken(sizeof(inotify_event), '\0');
    inotify_event header{};
    // A real descriptor, so that the length is the only thing wrong with the record.
    header.wd = kernel->WatchOf(root.path());
    header.len = 64;
    memcpy(broken.data(), &header, sizeof header);
    kernel->AddBytes(broken);
    EXPECT_EQ(tree->ReadEvent(event), 0);
    EXPECT_TRUE(log.Has("broken record dropped"));
    dvtest::WriteFile(root / "after", "");
    // Fails if the tree no longer reads real records after the broken one.
    Settle(*tree);
}

TEST_F(INotifyTest, AnInstanceThatCannotBeMadeReadsNothingAtOnce)
{
    // Replaced before Make(), with a kernel that refuses to create the instance.
    kernel = std::make_shared<dvtest::ScriptedINotifyKernel>(true);
    auto tree = Make();
    EXPECT_FALSE(tree->IsValid());
    EXPECT_TRUE(log.Has("fatal: inotify_init: Too many open files (24)"));
    // Longer than the 20 seconds allowed below, so a read that waited for its timeout would fail
    // the test.
    tree->SetTimeout(timeval{30, 0});
    INotifyEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tree->ReadEvent(event), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "it must not wait";
    EXPECT_EQ(tree->Add(root.path()), -1);
}

TEST_F(INotifyTest, TheWatchLimitIsCountedWarnedAndRetried)
{
    fs::create_directories(root / "big/in");
    fs::create_directories(root / "other/deep/er");
    fs::create_directories(root / "fine");
    // From here on the kernel refuses a watch for this path, as it does when the user's limit is
    // reached.
    kernel->SetFull(root / "big", true);
    kernel->SetFull(root / "other/deep", true);
    auto tree = Make();
    const int id = tree->Add(root.path());
    ASSERT_GE(id, 0);
    // The root, other and fine.
    EXPECT_EQ(tree->WatchCount(), 3u);
    // Only the folders refused are counted. Their sub-folders in and er are not, since the walk
    // does not go below a folder without a watch.
    EXPECT_EQ(tree->UnwatchedCount(), 2u);
    EXPECT_EQ(CountOf(log.Text(), "[WARNING]"), 1u);
    EXPECT_EQ(CountOf(log.Text(), "2 folders are not watched"), 1u);
    EXPECT_TRUE(log.Has("fs.inotify.max_user_watches"));
    EXPECT_EQ(CountOf(log.Text(), "[ERROR]"), 0u) << "one warning, not a line per folder";

    // A retry while the limit holds changes nothing and warns again.
    std::vector<std::pair<int, std::string>> added;
    tree->RetryUnwatched(added);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(tree->UnwatchedCount(), 2u);
    EXPECT_EQ(CountOf(log.Text(), "[WARNING]"), 2u);

    kernel->SetFull(root / "big", false);
    kernel->SetFull(root / "other/deep", false);
    tree->RetryUnwatched(added);
    // Each folder taken up is named by its root's ID and its path below that root. Sub-folders are
    // watched too but not listed, as the caller gets only the top of each subtree.
    EXPECT_EQ(added, (std::vector<std::pair<int, std::string>>{{id, "/big"}, {id, "/other/deep"}}));
    EXPECT_EQ(tree->UnwatchedCount(), 0u);
    // The three from before, then big, big/in, other/deep and other/deep/er.
    EXPECT_EQ(tree->WatchCount(), 7u);
}

TEST_F(INotifyTest, FoldersKeptOutFollowRenamesAndDeletes)
{
    fs::create_directories(root / "big");
    fs::create_directories(root / "gone");
    kernel->SetFull(root / "big", true);
    kernel->SetFull(root / "gone", true);
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    ASSERT_EQ(tree->UnwatchedCount(), 2u);
    // The folder has no watch of its own, so its deletion is known only through the record of its
    // parent.
    fs::remove(root / "gone");
    // Under its new name the limit no longer holds it.
    ASSERT_EQ(rename((root / "big").c_str(), (root / "big2").c_str()), 0);
    Settle(*tree);
    // The deleted folder leaves the list of unwatched ones, and the renamed one leaves it by
    // getting its watch.
    EXPECT_EQ(tree->UnwatchedCount(), 0u);
    EXPECT_EQ(tree->WatchCount(), 2u);
}

TEST_F(INotifyTest, AFolderSwappedForALinkIsNeverWatched)
{
    fs::create_directories(root / "swap");
    fs::create_directories(outside / "target");
    const std::string swap = root / "swap";
    // Swaps the folder for a link after the walk has found it and before its watch is set.
    kernel->SetHook([&](const std::string& path) {
        if (path == swap) {
            fs::remove(swap);
            fs::create_directory_symlink(outside / "target", swap);
        }
    });
    auto tree = Make();
    ASSERT_GE(tree->Add(root.path()), 0);
    EXPECT_EQ(tree->WatchCount(), 1u);
    // IN_DONT_FOLLOW makes the kernel look at the link itself, and IN_ONLYDIR then refuses it.
    // Without them the watch would land on the target outside the root.
    EXPECT_TRUE(log.Has("fatal: inotify_add_watch(" + swap + "): Not a directory"));
    for (const uint32_t mask : kernel->Masks())
        EXPECT_EQ(mask, kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
}

TEST_F(INotifyTest, PathsAddAlongAndTheLimitStopsAWalk)
{
    fs::create_directories(root / "p/q/r");
    fs::create_directories(root / "s");
    fs::create_directories(root / "t");
    auto tree = Make();
    // Room for the root and one more folder. Reaching the limit ends the walk, but Add() still
    // succeeds.
    tree->SetMaxWatch(2);
    const int id = tree->Add(root.path());
    ASSERT_GE(id, 0);
    EXPECT_EQ(tree->WatchCount(), 2u);
    EXPECT_TRUE(log.Has("max watch limit: 2"));
    // 0 lifts the limit, which the additions below need.
    tree->SetMaxWatch(0);

    EXPECT_EQ(tree->Add(id, "/"), -1);
    EXPECT_TRUE(log.Has("can't add root again"));
    EXPECT_EQ(tree->Add(id + 1000, "/p"), -1);
    EXPECT_TRUE(log.Has("root_id " + std::to_string(id + 1000) + " has not been added watch yet"));
    const size_t before = tree->WatchCount();
    // Doubled and trailing slashes are ignored, so this means /p/q/r, and each folder on the way
    // that lacks a watch gets one.
    EXPECT_EQ(tree->Add(id, "//p/q//r/"), 0);
    // Which of p, s and t the limited walk reached is not fixed. If it was p, two are added to the
    // 2 watches, otherwise three, so the count is 4 or 5.
    EXPECT_LE(tree->WatchCount(), before + 3);
    EXPECT_GE(tree->WatchCount(), 4u);
    EXPECT_EQ(tree->Add(id, "/p/none"), -1);
    EXPECT_TRUE(log.Has("Fail to add watch single path '" + (root / "p/none") + "'"));
}

TEST_F(INotifyTest, EventsPrintForDiagnostics)
{
    INotifyEvent event;
    event.wd = 3;
    // IN_CREATE is 0x100 and IN_ISDIR is 0x40000000, which gives the 0x40000100 printed below. The
    // type name leaves the folder flag out, and "(dir)" shows it at the end.
    event.mask = IN_CREATE | IN_ISDIR;
    event.name = "a";
    event.root = 1;
    event.wd_path = "/x";
    std::ostringstream out;
    out << event;
    EXPECT_EQ(out.str(), "wd: 3, type: IN_CREATE(0x40000100), cookie: 0, name: a, root: 1, wd_path: /x, "
                         "path: /x/a (dir)");
    // A bit without a name gives an empty string and not a null pointer, so the result can be
    // printed directly.
    EXPECT_STREQ(INotifyEvent::TypeName(0x1000), "");
    EXPECT_STREQ(INotifyEvent::TypeName(IN_Q_OVERFLOW), "IN_Q_OVERFLOW");
}

} // namespace
