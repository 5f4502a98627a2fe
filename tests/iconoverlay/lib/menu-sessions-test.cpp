/*
 * Checks how a path is matched to a sync session and how the sessions are read from the system
 * database. The path tests use session lists built in memory, so they need no files. The database
 * tests build a real database in a temporary home and open it through SystemDB, which has to leave
 * the file and its folder untouched, must not create a missing database, and has to give up soon
 * when another process holds the lock.
 */
#include "iconoverlay/lib/menu-sessions.h"

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/util/home-dir.h"
#include "tests/support/emblem-home.h"
#include "tests/support/exec-sql.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/temp-dir.h"
#include "tests/support/writer-lock.h"

namespace {

using dvtest::EmblemHome;
using IconOverlay::SessionInfo;

// Numbers the sessions from 1 in the order given, which leaves 0 free to mean that no session was
// found.
std::vector<SessionInfo> Sessions(std::initializer_list<const char*> folders)
{
    std::vector<SessionInfo> sessions;
    uint64_t id = 0;
    for (const char* folder : folders) {
        SessionInfo info;
        info.sessionId = ++id;
        info.syncFolder = folder;
        sessions.push_back(info);
    }
    return sessions;
}

// The session id holding path, 0 for none.
uint64_t SessionOf(const std::vector<SessionInfo>& sessions, const std::string& path)
{
    const SessionInfo* found = IconOverlay::GetSessionForPath(sessions, path);
    return found != nullptr ? found->sessionId : 0;
}

TEST(MenuPathsTest, APathBelongsToTheFirstFolderHoldingIt)
{
    // Nested sessions: the first in row order wins, not the innermost.
    const auto sessions = Sessions({"/home/u/S/", "/home/u/S/in/", "/home/u/T/", "/home/u/a%_[*?/"});
    // "/home/u/S" belongs to session 1 although the stored folder ends in a slash, while
    // "/home/u/Sx" merely shares the letters and gets 0. Case counts here, so "/home/u/s/a" gets 0
    // as well. The characters %, _, [, * and ? stand for themselves: "/home/u/ab_[*?/f" would
    // match the fourth folder if % were a wildcard.
    for (const auto& [path, id] : std::vector<std::pair<std::string, uint64_t>>{{"/home/u/S", 1},
                                                                                {"/home/u/S/", 1},
                                                                                {"/home/u/S/in/x", 1},
                                                                                {"/home/u/Sx", 0},
                                                                                {"/home/u/s/a", 0},
                                                                                {"/home/u/T/b", 3},
                                                                                {"/home/u/a%_[*?/f", 4},
                                                                                {"/home/u/ab_[*?/f", 0},
                                                                                {"", 0}})
        EXPECT_EQ(SessionOf(sessions, path), id) << path;
    // No paths means no common session. The result points into the vector passed in, so it is
    // usable only while that vector lives unchanged.
    EXPECT_EQ(IconOverlay::GetCommonSessionForPaths(sessions, {}), nullptr);
    EXPECT_EQ(IconOverlay::GetCommonSessionForPaths(sessions, {"/home/u/S/a", "/home/u/S/in/b"}),
              &sessions[0]);
    EXPECT_EQ(IconOverlay::GetCommonSessionForPaths(sessions, {"/home/u/S/a", "/home/u/T/b"}), nullptr);
    // Two paths that both lie outside the sessions do not count as sharing one.
    EXPECT_EQ(IconOverlay::GetCommonSessionForPaths(sessions, {"/x", "/y"}), nullptr);
}

TEST(MenuPathsTest, RelativePathsAndBaseNames)
{
    struct Case {
        const char* path;
        const char* folder;
        int rc;
        const char* relative;
    };
    // The folder may come with or without its last slash, and a slash ending the path is dropped:
    // "/home/u/S/a/b/" gives "a/b". The folder itself succeeds with an empty result, so callers
    // must tell it from a failure by the return code and not by the text.
    for (const Case& c : std::vector<Case>{{"/home/u/S/a/b", "/home/u/S/", 0, "a/b"},
                                           {"/home/u/S/a/b/", "/home/u/S", 0, "a/b"},
                                           {"/home/u/S", "/home/u/S/", 0, ""},
                                           {"/home/u/Sa", "/home/u/S/", -1, ""},
                                           {"/other", "/home/u/S/", -1, ""}}) {
        std::string out;
        EXPECT_EQ(IconOverlay::GetRelativePathUnderSession(c.path, c.folder, out), c.rc) << c.path;
        EXPECT_EQ(out, c.relative) << c.path;
    }
    // Backslashes separate names as slashes do, and several at the end are skipped together. A
    // path made only of separators has an empty base name.
    for (const auto& [path, base] :
         std::vector<std::pair<std::string, std::string>>{{"/home/u/Photos/", "Photos"},
                                                          {"/home/u/Photos", "Photos"},
                                                          {"C:\\u\\Music\\\\", "Music"},
                                                          {"Photos", "Photos"},
                                                          {"///", ""},
                                                          {"", ""}})
        EXPECT_EQ(IconOverlay::GetPathBaseName(path), base) << path;
}

TEST(MenuPathsTest, SessionPredicates)
{
    // Only these two fields are set; the error and connection fields keep their defaults, which
    // have to count as healthy for the first check to pass.
    SessionInfo good;
    good.sessionStatus = 1;
    good.package_version = 3100;
    EXPECT_TRUE(IconOverlay::IsSessionGood(good));
    EXPECT_FALSE(IconOverlay::IsSessionSupportFolderSharing(good));
    // Each function spoils one field of a fresh copy, so a failure points at a single condition.
    // Version 3099 against the good 3100 marks the lowest version accepted.
    for (auto spoil : std::vector<void (*)(SessionInfo&)>{
             [](SessionInfo& s) { s.sessionStatus = 3; }, [](SessionInfo& s) { s.sessionStatus = 0; },
             [](SessionInfo& s) { s.sessionError = -1; }, [](SessionInfo& s) { s.connectionError = -2; },
             [](SessionInfo& s) { s.connectionStatus = 2; },
             [](SessionInfo& s) { s.package_version = 3099; }}) {
        SessionInfo session = good;
        spoil(session);
        EXPECT_FALSE(IconOverlay::IsSessionGood(session));
    }
    // Folder sharing needs a newer package than a good session does: 3100 is refused above and
    // 3450 is accepted.
    good.package_version = 3450;
    EXPECT_TRUE(IconOverlay::IsSessionSupportFolderSharing(good));
}

class MenuSystemDbTest : public ::testing::Test {
protected:
    MenuSystemDbTest() : override_(home_.path()) {}

    std::string DbPath() const { return home_.path() + "/.Driftvale/data/db/sys.sqlite"; }

    // Declared before override_, which is built from its path and has to be gone before the folder
    // is removed.
    dvtest::TempDir home_;
    HomePathOverride override_;
};

TEST_F(MenuSystemDbTest, SessionsAreReadWithoutChangingTheFile)
{
    EmblemHome db(home_.path());
    const uint64_t conn = db.AddConnection();
    // Of the four sessions added, two must come back: "/off" is added with false as its last
    // argument, and "/none" loses its folder in the update below. "/B" carries the error -5 and is
    // still listed, so an error alone does not hide a session.
    const uint64_t a = db.AddSession(conn, home_.path() + "/A", 2);
    db.AddSession(conn, home_.path() + "/off", 1, 0, false);
    const uint64_t b = db.AddSession(conn, home_.path() + "/B", 3, -5);
    db.AddSession(conn, home_.path() + "/none");
    // 99999999999 does not fit an int, and the reader has to clamp it to INT_MAX instead of
    // letting it wrap.
    dvtest::ExecSql(DbPath(),
                    "UPDATE connection_table SET package_version = 99999999999, server_name = 'A';"
                    "UPDATE session_table SET sync_folder = NULL WHERE sync_folder LIKE '%/none/';");
    // Taken after the last write of the test itself. The folder listing is compared as well
    // because SQLite can leave journal or shared memory files beside a database whose own bytes
    // are unchanged.
    const std::string before = dvtest::ReadFile(DbPath());
    const auto names = dvtest::FolderNames(db.DbFolder());

    IconOverlay::SystemDB reader;
    ASSERT_EQ(reader.OpenDatabase(), 0);
    std::vector<SessionInfo> sessions;
    ASSERT_EQ(reader.GetSessionsInfo(sessions), 0);
    reader.CloseDatabase();

    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].sessionId, a);
    EXPECT_EQ(sessions[0].sessionStatus, 2);
    EXPECT_EQ(sessions[0].syncFolder, home_.path() + "/A/");
    EXPECT_EQ(sessions[0].serverName, "A");
    EXPECT_EQ(sessions[0].package_version, INT_MAX);
    EXPECT_EQ(sessions[1].sessionId, b);
    EXPECT_EQ(sessions[1].sessionError, -5);
    EXPECT_EQ(dvtest::ReadFile(DbPath()), before);
    EXPECT_EQ(dvtest::FolderNames(db.DbFolder()), names);
}

TEST_F(MenuSystemDbTest, AMissingDatabaseIsNeverCreated)
{
    // The folder exists, so the database file is the one thing missing and a careless open could
    // create it.
    EmblemHome::MakeFolders(home_.path() + "/.Driftvale/data/db");
    IconOverlay::SystemDB reader;
    EXPECT_EQ(reader.OpenDatabase(), -1);
    EXPECT_TRUE(dvtest::FolderNames(home_.path() + "/.Driftvale/data/db").empty());
}

TEST_F(MenuSystemDbTest, AWriterHoldingTheDatabaseIsNotWaitedOut)
{
    EmblemHome db(home_.path());
    db.AddSession(db.AddConnection(), home_.path() + "/A");
    // Holds the lock until the end of the test, so the reader cannot succeed by waiting. The clock
    // starts once the lock is known to be held.
    const dvtest::WriterLock writer(DbPath());
    ASSERT_TRUE(writer.locked());
    const auto start = std::chrono::steady_clock::now();
    IconOverlay::SystemDB reader;
    std::vector<SessionInfo> sessions;
    // Either step may be the one that fails. When opening fails, -1 stands in and the read is not
    // tried on a database that is not open.
    EXPECT_NE(reader.OpenDatabase() == 0 ? reader.GetSessionsInfo(sessions) : -1, 0);
    // The limit is one busy wait plus slack for a loaded machine, so waiting the full time in both
    // steps could exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(IconOverlay::SystemDB::kBusyWaitMs) + dvtest::kSchedulingSlack);
}

} // namespace
