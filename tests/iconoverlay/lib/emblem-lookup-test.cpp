/*
 * Checks which emblem a path gets, working on a temporary home with real databases, filter files
 * and folders. The lookup combines the session that owns the path, the state of that session and
 * its connection, the cached status, and the filter rules when the option for them is on. EmblemOf
 * reduces each lookup to one string for comparison. PathCache is shared by the whole process, so
 * the fixture empties it before and after each test.
 */
#include "iconoverlay/lib/emblem-lookup.h"

#include <sqlite3.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "iconoverlay/lib/path-cache.h"
#include "lib/filestatus/file-status-info.h"
#include "lib/util/home-dir.h"
#include "tests/support/emblem-home.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/temp-dir.h"
#include "tests/support/writer-lock.h"

namespace {

using dvtest::EmblemHome;
using dvtest::WriteFile;

// The emblem the file manager would draw for path, "" for none, "failed"
// when the lookup fails, "busy" when the database stayed locked.
std::string EmblemOf(const std::string& path)
{
    IconOverlayInfo info;
    const int rc = GetIconOverlayInfoByPath(path, info);
    // Has to come before the general check, or a locked database would be reported as "failed".
    if (rc == EMBLEM_LOOKUP_BUSY)
        return "busy";
    if (rc != 0)
        return "failed";
    // Two ways to have no emblem: the lookup leaves enable unset, or the status has no emblem
    // name. Both end as "".
    const char* name = info.enable == 1 ? EmblemName(info.file_status) : nullptr;
    return name != nullptr ? name : "";
}

// Gives each test one connection and one session over the folder d/A in the temporary home.
class EmblemLookupTest : public ::testing::Test {
protected:
    EmblemLookupTest() : override_(home_.path()), db_(home_.path())
    {
        PathCache::GetInstance().Clear();
        conn_ = db_.AddConnection();
        root_ = home_ / "d/A";
        EmblemHome::MakeFolders(root_);
        session_ = db_.AddSession(conn_, root_);
    }
    ~EmblemLookupTest() override { PathCache::GetInstance().Clear(); }

    // Creates a file inside the session, with its parent folders, and returns the full path.
    // Cutting at the last slash leaves the folder part.
    std::string File(const std::string& rel)
    {
        const std::string path = root_ + "/" + rel;
        EmblemHome::MakeFolders(path.substr(0, path.rfind('/')));
        WriteFile(path, "x");
        return path;
    }

    // Declared first because the next two members are built from its path. Members are destroyed
    // in reverse order, so the folder also outlives them.
    dvtest::TempDir home_;
    HomePathOverride override_;
    EmblemHome db_;
    uint64_t conn_ = 0;
    uint64_t session_ = 0;
    std::string root_;
};

TEST_F(EmblemLookupTest, CachedStatusPicksTheEmblem)
{
    const struct {
        int status;
        const char* emblem;
    } cases[] = {
        {FSTAT_UNKNOWN, ""},
        {FSTAT_SYNCED, "driftvale-uptodate"},
        {FSTAT_SYNCING, "driftvale-syncing"},
        {FSTAT_UNSUPPORT, "driftvale-unsyncable"},
        {FSTAT_READ_ONLY, "driftvale-readonly"},
        {FSTAT_NO_PERM, "driftvale-unsyncable"},
        {99, ""},
    };
    const std::string path = File("f.txt");
    for (const auto& c : cases) {
        PathCache::GetInstance().Update(path, c.status);
        EXPECT_EQ(EmblemOf(path), c.emblem) << "status " << c.status;
    }
    // In a usable session, a path without a cache entry counts as up to date.
    PathCache::GetInstance().Remove(path);
    EXPECT_EQ(EmblemOf(path), "driftvale-uptodate") << "not cached";
    // This file was never created, so its cached "syncing" is not used.
    PathCache::GetInstance().Update(root_ + "/gone.txt", FSTAT_SYNCING);
    EXPECT_EQ(EmblemOf(root_ + "/gone.txt"), "driftvale-uptodate") << "vanished";
}

TEST_F(EmblemLookupTest, UnusableSessionsShowNothing)
{
    const std::string path = File("f.txt");
    PathCache::GetInstance().Update(path, FSTAT_SYNCING);
    // Shows that the emblem appears while nothing is in the way, so an empty answer below comes
    // from the obstacle in that row.
    ASSERT_EQ(EmblemOf(path), "driftvale-syncing");
    // One obstacle and its reversal. The lambdas capture nothing, so they convert to plain
    // function pointers, and the database and ids are passed in.
    struct Case {
        const char* what;
        void (*apply)(EmblemHome&, uint64_t conn, uint64_t session);
        void (*undo)(EmblemHome&, uint64_t conn, uint64_t session);
    };
    const Case cases[] = {
        {"emblems off", [](EmblemHome& db, uint64_t, uint64_t) { db.SetOptions(false, true); },
         [](EmblemHome& db, uint64_t, uint64_t) { db.SetOptions(true, false); }},
        {"paused", [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionStatus(s, 3); },
         [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionStatus(s, 1); }},
        {"stopped", [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionStatus(s, 0); },
         [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionStatus(s, 1); }},
        {"session error", [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionErr(s, -2); },
         [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::setSessionErr(s, 0); }},
        {"not connected", [](EmblemHome&, uint64_t c, uint64_t) { SystemDB::setConnectionStatus(c, 1); },
         [](EmblemHome&, uint64_t c, uint64_t) { SystemDB::setConnectionStatus(c, 0); }},
        {"connection error", [](EmblemHome&, uint64_t c, uint64_t) { SystemDB::setConnectionErr(c, -6); },
         [](EmblemHome&, uint64_t c, uint64_t) { SystemDB::setConnectionErr(c, 0); }},
        {"no enabled session", [](EmblemHome&, uint64_t, uint64_t s) { SystemDB::deleteSession(s); },
         [](EmblemHome&, uint64_t, uint64_t) {}},
    };
    // Each obstacle is undone before the next is applied. The deleted session is not restored, so
    // that row has to stay last.
    for (const Case& c : cases) {
        c.apply(db_, conn_, session_);
        EXPECT_EQ(EmblemOf(path), "") << c.what;
        c.undo(db_, conn_, session_);
    }
}

TEST_F(EmblemLookupTest, TheClientsOwnFolderIsNeverDecorated)
{
    // Even a session over the whole home folder does not reach it.
    db_.AddSession(conn_, home_.path());
    // The lookup fails here, which differs from finding no emblem. The next path shows that names
    // that merely begin with ".Driftvale" are treated alike.
    EXPECT_EQ(EmblemOf(home_ / ".Driftvale/data/db/sys.sqlite"), "failed");
    EXPECT_EQ(EmblemOf(home_ / ".DriftvaleX"), "failed");
    EXPECT_EQ(EmblemOf(home_ / "d"), "driftvale-uptodate");
}

TEST_F(EmblemLookupTest, TheInnermostSessionOwnsAPath)
{
    // Status 3 is paused, as in the table of unusable sessions. The up-to-date outer session must
    // not stand in for the inner one.
    const uint64_t inner = db_.AddSession(conn_, root_ + "/B", 3);
    const std::string outer_file = File("g");
    const std::string inner_file = File("B/f");
    EXPECT_EQ(EmblemOf(outer_file), "driftvale-uptodate");
    EXPECT_EQ(EmblemOf(inner_file), "") << "the paused inner session owns it";
    // Status 2 is usable as well as status 1.
    SystemDB::setSessionStatus(inner, 2);
    EXPECT_EQ(EmblemOf(inner_file), "driftvale-uptodate");
    // Without a slash the path becomes d/AB/x, which lies beside d/A.
    EXPECT_EQ(EmblemOf(root_ + "B/x"), "") << "a sibling that merely shares the name's start";
}

// The folder names contain characters that are wildcards in globs or in SQL LIKE. Each must match
// itself in the first loop, and the second loop tries names the pattern would cover: "x1" for
// "x[1]", "qq" for "q*", "pz" for "p%".
TEST_F(EmblemLookupTest, FolderNamesMatchOnlyThemselves)
{
    for (const char* name : {"x[1]", "q*", "w?", "p%", "u_"}) {
        const std::string folder = home_ / ("d/" + std::string(name));
        EmblemHome::MakeFolders(folder);
        db_.AddSession(conn_, folder);
        WriteFile(folder + "/f", "x");
        EXPECT_EQ(EmblemOf(folder + "/f"), "driftvale-uptodate") << name;
    }
    for (const char* other : {"x1", "qq", "wa", "pz", "uv"}) {
        const std::string folder = home_ / ("d/" + std::string(other));
        EmblemHome::MakeFolders(folder);
        WriteFile(folder + "/f", "x");
        EXPECT_EQ(EmblemOf(folder + "/f"), "") << other;
    }
}

TEST_F(EmblemLookupTest, AFolderShowsTheSyncingBelowIt)
{
    const std::string deep = File("a/b/c.txt");
    const std::string folder = root_ + "/a";
    PathCache& cache = PathCache::GetInstance();
    cache.Update(deep, FSTAT_READ_ONLY);
    EXPECT_EQ(EmblemOf(folder), "driftvale-uptodate") << "read-only below does not count";
    cache.Update(folder, FSTAT_READ_ONLY);
    EXPECT_EQ(EmblemOf(folder), "driftvale-readonly");
    // Syncing below a folder outranks the folder's own status, here read-only.
    cache.Update(deep, FSTAT_SYNCING);
    EXPECT_EQ(EmblemOf(folder), "driftvale-syncing");
    EXPECT_EQ(EmblemOf(deep), "driftvale-syncing");
    cache.Update(root_ + "/ab", FSTAT_SYNCING);
    // With the deep file gone from the cache, the only syncing entry left is "ab", whose path
    // begins with the same text as the folder's.
    cache.Remove(deep);
    EXPECT_EQ(EmblemOf(folder), "driftvale-readonly") << "/ab is not below /a";
}

TEST_F(EmblemLookupTest, RejectedFilesAreUnsyncableOnlyWhenAsked)
{
    // Three sources can reject a file: a filter in the session's profile folder, the session's
    // black list and the system filter. Each has one file of its own below, so a source that is
    // not consulted shows up by name.
    WriteFile(db_.ProfileFolder(session_) + "/p1",
              "[Version]\nmajor = 1\nminor = 0\n[File]\nblack_ext = \"tmp\"\n");
    WriteFile(db_.Blacklist(session_), "[Version]\nmajor = 1\nminor = 0\n[File]\nblack_name = \"core\"\n");
    WriteFile(db_.SystemFilter(), "[Version]\nmajor = 1\nminor = 0\n[File]\nblack_ext = \"swp\"\n");
    const std::string rejected[] = {File("a.tmp"), File("core"), File("b.swp")};
    const std::string kept = File("a.txt");
    for (const std::string& path : rejected)
        EXPECT_EQ(EmblemOf(path), "") << path;
    // The second option asks for the unsyncable emblem on rejected files. Without it they get no
    // emblem at all.
    db_.SetOptions(true, true);
    for (const std::string& path : rejected)
        EXPECT_EQ(EmblemOf(path), "driftvale-unsyncable") << path;
    EXPECT_EQ(EmblemOf(kept), "driftvale-uptodate");
}

TEST_F(EmblemLookupTest, BrokenFiltersNeverHideAnEmblem)
{
    const std::string path = File("a.tmp");
    // With the option on, a rule that took effect would turn the answer into unsyncable. The last
    // text names "tmp" without quotes, so accepting it loosely would hit "a.tmp".
    db_.SetOptions(true, true);
    for (const char* garbage :
         {"", "[Version]\nmajor = x\n", "\x01\x02[[[", "[Version]\nmajor = 1\n[File]\nblack_ext = tmp\n"}) {
        WriteFile(db_.Blacklist(session_), garbage);
        WriteFile(db_.ProfileFolder(session_) + "/p1", garbage);
        EXPECT_EQ(EmblemOf(path), "driftvale-uptodate") << garbage;
    }
}

// Does without the fixture, which would create the database. The lookup must fail for a missing
// file, for an empty one, which SQLite accepts as a database without tables, and for one that is
// not a database.
TEST(EmblemLookupFiles, MissingOrBrokenSystemDatabaseFailsWithoutCreatingIt)
{
    dvtest::TempDir home;
    const HomePathOverride override(home.path());
    const std::string db = home / ".Driftvale/data/db/sys.sqlite";
    EXPECT_EQ(EmblemOf(home / "f"), "failed");
    EXPECT_NE(access(db.c_str(), F_OK), 0) << "never created";
    EmblemHome::MakeFolders(home / ".Driftvale/data/db");
    WriteFile(db, "");
    EXPECT_EQ(EmblemOf(home / "f"), "failed") << "no tables";
    WriteFile(db, "not a database at all, just text that is long enough to be a header");
    EXPECT_EQ(EmblemOf(home / "f"), "failed");
}

TEST(EmblemLookupFiles, NullFoldersMatchNothing)
{
    dvtest::TempDir home;
    const HomePathOverride override(home.path());
    {
        // The scope ends the helper's life before the file is opened directly below.
        EmblemHome db(home.path());
        db.AddSession(db.AddConnection(), home / "d");
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((home / ".Driftvale/data/db/sys.sqlite").c_str(), &raw), SQLITE_OK);
    // A session without a folder owns no path, and the lookup still succeeds: the answer is no
    // emblem, not "failed".
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE session_table SET sync_folder = NULL", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(EmblemOf(home / "d/f"), "");
}

TEST_F(EmblemLookupTest, ALockedDatabaseGivesUpQuickly)
{
    const std::string path = File("f.txt");
    // Taken after the file and the session exist, since the fixture itself writes to this
    // database.
    dvtest::WriterLock writer(db_.DbFolder() + "/sys.sqlite");
    ASSERT_TRUE(writer.locked());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EmblemOf(path), "busy");
    // The wait is bounded by kBusyWaitMs; the slack allows for a slow scheduler. Once the lock is
    // released the same lookup works again.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kBusyWaitMs) + dvtest::kSchedulingSlack);
    writer.Release();
    EXPECT_EQ(EmblemOf(path), "driftvale-uptodate");
}

TEST_F(EmblemLookupTest, CacheLoadsEveryRowAsStored)
{
    EmblemHome::SetStatus(root_ + "/a", FSTAT_SYNCING);
    EmblemHome::SetStatus(root_ + "/b", FSTAT_UNKNOWN);
    EmblemHome::SetStatus(root_ + "/c", FSTAT_SYNCED);
    sqlite3* raw = nullptr;
    // The table is rebuilt with CREATE TABLE AS, which copies the three rows but not the
    // constraints, so that the odd rows can be inserted.
    ASSERT_EQ(sqlite3_open((db_.DbFolder() + "/file-status.sqlite").c_str(), &raw), SQLITE_OK);
    // The daemon's schema refuses a NULL path; an older or damaged file may not.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE loose AS SELECT * FROM fstatinfo; DROP TABLE fstatinfo; "
                           "ALTER TABLE loose RENAME TO fstatinfo; "
                           "INSERT INTO fstatinfo (path, fileType, syncStatus) "
                           "VALUES (NULL, 0, 2), ('/t', 0, 'text'), ('/n', 0, 99)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    PrepareCacheTable();
    PathCache::Entry entry;
    PathCache& cache = PathCache::GetInstance();
    ASSERT_EQ(cache.Find(root_ + "/a", entry), 0);
    EXPECT_EQ(entry.file_status, FSTAT_SYNCING);
    ASSERT_EQ(cache.Find(root_ + "/b", entry), 0);
    EXPECT_EQ(entry.file_status, FSTAT_UNKNOWN);
    // An unknown status number is kept as stored; choosing no emblem for it is left to the lookup.
    ASSERT_EQ(cache.Find("/n", entry), 0);
    EXPECT_EQ(entry.file_status, 99);
    // Text that is no number is loaded as 0.
    ASSERT_EQ(cache.Find("/t", entry), 0);
    EXPECT_EQ(entry.file_status, 0);
    // Three rows from SetStatus and three inserted ones, less the one whose path is NULL, make 5.
    EXPECT_EQ(cache.Size(), 5u) << "the row without a path is skipped";
}

} // namespace
