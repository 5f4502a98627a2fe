/*
 * Checks how a status request updates the path cache and which paths the file browser is told to
 * redraw. A valid request changes the cached status of one path, then refreshes that path and the
 * folders above it, short of the sync folder. handle_request works on the one shared PathCache,
 * while a RecordingTarget takes the place of the browser and keeps what was refreshed. A malformed
 * request must leave both untouched.
 */
#include "iconoverlay/lib/refresh-request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconoverlay/lib/path-cache.h"
#include "lib/filestatus/file-status-info.h"
#include "tests/iconoverlay/lib/refresh-test-support.h"

namespace {

using dvtest::CachedStatus;
using dvtest::RecordingTarget;
using dvtest::RefreshRequest;

// The cache outlives each test, so it is emptied before and after; otherwise the size checks would
// depend on which tests ran earlier.
class RefreshRequestTest : public ::testing::Test {
protected:
    RefreshRequestTest() { PathCache::GetInstance().Clear(); }
    ~RefreshRequestTest() override { PathCache::GetInstance().Clear(); }
    RecordingTarget target;
};

TEST(RefreshList, WalksUpToTheSyncFolderAndNoFurther)
{
    // The path comes first, then its parents, and the sync folder itself is left out.
    // "/home/u/SS/x" only shares letters with "/home/u/S", so it counts as outside and is listed
    // alone. With an empty folder the walk ends below the root: "/a/b" gives "/a/b" and "/a".
    const struct {
        const char* path;
        const char* folder;
        std::vector<std::string> expected;
    } cases[] = {
        {"/home/u/S/a/b.txt", "/home/u/S", {"/home/u/S/a/b.txt", "/home/u/S/a"}},
        {"/home/u/S/a/b.txt", "/home/u/S/", {"/home/u/S/a/b.txt", "/home/u/S/a"}},
        {"/home/u/S/x", "/home/u/S", {"/home/u/S/x"}},
        {"/home/u/S/a/b/", "/home/u/S", {"/home/u/S/a/b", "/home/u/S/a"}},
        {"/home/u/SS/x", "/home/u/S", {"/home/u/SS/x"}},
        {"/elsewhere/deep/x", "/home/u/S", {"/elsewhere/deep/x"}},
        {"/home/u/S", "/home/u/S", {"/home/u/S"}},
        {"/a/b", "", {"/a/b", "/a"}},
        {"/home/u/S//", "/home/u/S", {"/home/u/S//"}},
        {"//", "//", {"//"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        GenRefreshList(c.path, c.folder, list);
        EXPECT_EQ(list, c.expected) << c.path << " in " << c.folder;
    }
}

TEST(PathCacheTest, SyncingBelowAFolderIsFoundByPrefixOnly)
{
    PathCache cache;
    // Both names start with "/a/b" without lying below it. In byte order '-' sorts before '/' and
    // 'c' after it, so they stand on either side of the real children and would catch a search
    // that looks only at neighbours.
    cache.Update("/a/bc", FSTAT_SYNCING);
    cache.Update("/a/b-x", FSTAT_SYNCING);
    cache.Update("/a/b/ro", FSTAT_READ_ONLY);
    // FSTAT_SYNCED is the answer when nothing at or below the path is syncing; the read-only child
    // does not count.
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b"), FSTAT_SYNCED);
    cache.Update("/a/b/c/d", FSTAT_SYNCING);
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b"), FSTAT_SYNCING);
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b/c/d"), FSTAT_SYNCING) << "the path itself";
    // A syncing parent says nothing about a path below it.
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b/c/d/e"), FSTAT_SYNCED);
    cache.Update("/a/b/c/d", FSTAT_READ_ONLY);
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b"), FSTAT_SYNCED) << "no longer syncing";
    cache.Update("/a/b/c/d", FSTAT_SYNCING);
    cache.Remove("/a/b/c/d");
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b"), FSTAT_SYNCED);
    cache.Update("/a/b/c/d", FSTAT_SYNCING);
    cache.Clear();
    EXPECT_EQ(cache.GetSyncingStatusByPrefix("/a/b"), FSTAT_SYNCED);
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(RefreshRequestTest, EachStatusChangesTheCacheAndRefreshesTheWay)
{
    const std::string file = "/home/u/S/a/b.txt";
    const struct {
        const char* status;
        int cached; // -1: not cached
    } cases[] = {
        {"syncing", FSTAT_SYNCING},
        {"read-only", FSTAT_READ_ONLY},
        {"no-perm", FSTAT_NO_PERM},
        {"uptodate", -1},
    };
    // The cache is not emptied between cases, so "uptodate" meets the entry left by "no-perm" and
    // the -1 proves that it was removed. The target is cleared, so each case shows its own
    // refreshes only.
    for (const auto& c : cases) {
        target.Clear();
        handle_request(RefreshRequest(c.status, file, "/home/u/S"), target);
        EXPECT_EQ(CachedStatus(file), c.cached) << c.status;
        EXPECT_EQ(target.Refreshed(), (std::vector<std::string>{file, "/home/u/S/a"})) << c.status;
    }
}

TEST_F(RefreshRequestTest, StopEmptiesTheCacheAndRefreshesNothing)
{
    // Fills the cache first, so that the size of 0 after the stop means something. The target is
    // then cleared of this request's own refresh.
    handle_request(RefreshRequest("syncing", "/S/a", "/S"), target);
    target.Clear();
    PObject stop;
    stop["command"] = "stop";
    handle_request(stop, target);
    EXPECT_EQ(PathCache::GetInstance().Size(), 0u);
    EXPECT_TRUE(target.Refreshed().empty());
    PObject all;
    all["command"] = "refresh_file_browser";
    handle_request(all, target);
    // The target records a refresh of the whole browser as "*".
    EXPECT_EQ(target.Refreshed(), std::vector<std::string>{"*"});
}

TEST_F(RefreshRequestTest, MalformedRequestsAreDropped)
{
    PObject integer_command;
    integer_command["command"] = 7;
    PObject not_a_map;
    not_a_map = "refresh_file_browser";
    PObject missing_keys;
    missing_keys["command"] = "refresh_path_single";
    PObject integer_path = RefreshRequest("syncing", "/S/a", "/S");
    integer_path["refresh_path"] = 12;
    // Most rows built with RefreshRequest change one part of an otherwise valid request, so each
    // tests one rule: known status, absolute paths, no "." or ".." parts, and a folder that is
    // neither empty nor the root.
    const PObject cases[] = {
        integer_command,
        not_a_map,
        missing_keys,
        integer_path,
        RefreshRequest("bogus", "/S/a", "/S"),
        RefreshRequest("syncing", "relative/a", "/S"),
        RefreshRequest("syncing", "/S/a", "relative"),
        RefreshRequest("syncing", "/S/../etc/a", "/S"),
        RefreshRequest("syncing", "/S/./a", "/S"),
        RefreshRequest("syncing", "/S/a", "/S/.."),
        RefreshRequest("syncing", "/S/a", ""),
        RefreshRequest("syncing", "/S/a", "/"),
        RefreshRequest("syncing", "/S/a", "//"),
        RefreshRequest("syncing", "", "/S"),
    };
    // Nothing is cleared between cases, so a request wrongly accepted makes the later ones fail
    // too; the first failure is the one to look at.
    for (const PObject& request : cases) {
        handle_request(request, target);
        EXPECT_EQ(PathCache::GetInstance().Size(), 0u) << request.toString().c_str();
        EXPECT_TRUE(target.Refreshed().empty()) << request.toString().c_str();
    }
}

TEST_F(RefreshRequestTest, APathOutsideItsFolderIsRefreshedAlone)
{
    // Lying outside the folder is no reason to drop the request: the status is cached as usual,
    // and only the walk to the parents is left out.
    handle_request(RefreshRequest("syncing", "/other/place/f", "/home/u/S"), target);
    EXPECT_EQ(target.Refreshed(), std::vector<std::string>{"/other/place/f"});
    EXPECT_EQ(CachedStatus("/other/place/f"), FSTAT_SYNCING);
}

} // namespace
