// Removals and renames end to end, through the real daemon and test
// server: what is deleted on one side goes on the other (into the recycle
// bin when the server removed it), what the user changed survives a
// removal on the server, content already at hand is never sent again, and
// a local rename is one "rename" or, where the server cannot take it, an
// upload of the destination and a removal of the source.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/pobject.h"
#include "testclient/test-client.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;

constexpr Side L = Side::Local;
constexpr Side S = Side::Server;

// Every column of a query's rows as text, through a connection of its own.
std::vector<std::vector<std::string>> Query(const std::string& db, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db;
        sqlite3_close(raw);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const unsigned char* text = sqlite3_column_text(stmt, c);
                row.push_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
            }
            rows.push_back(row);
        }
    } else {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return rows;
}

size_t EventRowsBelow(SyncScenario& s, const std::string& path)
{
    return Query(s.EventDbPath(),
                 "SELECT path FROM event_table WHERE path = '" + path + "' OR path LIKE '" + path + "/%'")
        .size();
}

// Content the requests since from carried to the server, and downloads
// since from that asked for the file's bytes.
uint64_t ContentSent(SyncScenario& s, size_t from)
{
    uint64_t bytes = 0;
    for (const dvtest::LoggedRequest& r : s.Requests("upload", from))
        bytes += r.content_bytes;
    for (const dvtest::LoggedRequest& r : s.Requests("download", from))
        if (r.line.find("\"file\": {\"offset\"") != std::string::npos)
            ++bytes;
    return bytes;
}

// Whether an "upload" of path (itself, not a path below it) was asked.
bool UploadAsked(const SyncScenario& s, const std::string& path)
{
    for (const dvtest::LoggedRequest& r : s.Requests("upload"))
        if (r.line.find("\"path\": \"" + path + "\"") != std::string::npos)
            return true;
    return false;
}

std::string Files(int count, const std::string& folder, SyncScenario& s, Side side)
{
    for (int i = 0; i < count; ++i)
        s.Write(side, folder + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    return folder;
}

std::string Big(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 4096) & 0xff);
    return bytes;
}

TEST(RemoveRenameScenario, LocalDeletesOfAFileAndOfAFolderOf1000FilesReachTheServer)
{
    SyncScenario s;
    s.Write(S, "/a.txt", "a");
    s.Write(S, "/stay.txt", "stay");
    Files(1000, "/many", s, S);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());

    s.Remove(L, "/a.txt");
    s.Remove(L, "/many");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerTree().count("/a.txt"), 0u);
    EXPECT_EQ(s.ServerTree().count("/many"), 0u);
    EXPECT_EQ(EventRowsBelow(s, "/a.txt"), 0u);
    EXPECT_EQ(EventRowsBelow(s, "/many"), 0u);
    EXPECT_FALSE(s.Requests("remove").empty());
}

TEST(RemoveRenameScenario, ServerDeletesGoToTheRecycleBin)
{
    SyncScenario s;
    s.Write(S, "/keep.txt", "keep");
    s.Write(S, "/gone.txt", "gone");
    s.Write(S, "/dir/x.txt", "x");
    s.Write(S, "/dir/sub/y.txt", "y");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.Remove(S, "/gone.txt");
    s.Remove(S, "/dir");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const auto rows =
        Query(s.EventDbPath(), "SELECT relPath, path, time FROM recycle_bin_table ORDER BY relPath");
    std::set<std::string> recycled;
    for (const auto& row : rows) {
        recycled.insert(row[0]);
        EXPECT_NE(row[2], "0") << row[0];
        // The item, or a file of a recycled folder, lies in the bin under
        // its 8-character name.
        EXPECT_EQ(row[1].find('/', 1) == std::string::npos ? row[1].size() : row[1].find('/', 1), 9u)
            << row[1];
    }
    // However the server's removals were merged, every file has its row.
    for (const char* path : {"/dir", "/dir/sub/y.txt", "/dir/x.txt", "/gone.txt"})
        EXPECT_EQ(recycled.count(path), 1u) << path;
    EXPECT_EQ(recycled.count("/keep.txt"), 0u);
    const std::string bin = s.folder() + dvtest::WorkingPath() + "/#QuilRecycle";
    for (const auto& row : rows) {
        if (row[0] == "/gone.txt") {
            EXPECT_EQ(dvtest::ReadFile(bin + row[1]), "gone");
        }
    }

    // A restart keeps the bin and its rows: the user can still take the
    // files back until the cleaner's time.
    ASSERT_EQ(s.StopDaemon(), 0);
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(Query(s.EventDbPath(), "SELECT relPath, path, time FROM recycle_bin_table ORDER BY relPath"),
              rows);
    for (const auto& row : rows) {
        if (row[0] == "/gone.txt") {
            EXPECT_EQ(dvtest::ReadFile(bin + row[1]), "gone");
        }
    }
}

TEST(RemoveRenameScenario, StoppedLocalEditsSurviveARemovalOnTheServer)
{
    SyncScenario s;
    s.Write(S, "/edited.txt", "base");
    s.Write(S, "/f/old.txt", "old");
    s.Write(S, "/f/edit.txt", "edit me");
    s.Write(S, "/f/sub/s.txt", "s");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);

    s.Write(L, "/edited.txt", "edited while the daemon was stopped");
    s.Remove(S, "/edited.txt");
    s.Write(L, "/f/new.txt", "new");
    s.Write(L, "/f/edit.txt", "edited, and longer than before");
    s.Remove(S, "/f");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());

    // The edited files stay, under their name or a conflict name beside it.
    const dvtest::Tree tree = s.ServerTree();
    bool conflict_copy = false;
    bool edit_kept = false;
    for (const auto& [path, entry] : tree) {
        if (entry.is_dir)
            continue;
        const std::string bytes = s.ServerBytes(path);
        conflict_copy |= path.find("_Conflict") != std::string::npos &&
                         path.find('/', 1) == std::string::npos &&
                         bytes == "edited while the daemon was stopped";
        edit_kept |= path.rfind("/f/", 0) == 0 && bytes == "edited, and longer than before";
    }
    EXPECT_TRUE(conflict_copy);
    EXPECT_TRUE(edit_kept);
    EXPECT_EQ(s.ServerBytes("/f/new.txt"), "new");
    EXPECT_EQ(tree.count("/f/old.txt"), 0u);
    EXPECT_EQ(tree.count("/f/sub"), 0u);
    std::set<std::string> recycled;
    for (const auto& row : Query(s.EventDbPath(), "SELECT relPath FROM recycle_bin_table"))
        recycled.insert(row[0]);
    EXPECT_EQ(recycled.count("/f/old.txt"), 1u);
    EXPECT_EQ(recycled.count("/f/sub/s.txt"), 1u);
    EXPECT_EQ(recycled.count("/f/edit.txt") + recycled.count("/f/new.txt") + recycled.count("/edited.txt"),
              0u);
}

// The server removes a folder while the daemon runs and its new work there
// is still refused: the folder stays with that work, its sub-folders too,
// and all of it goes up again once the server takes uploads.
TEST(RemoveRenameScenario, ALiveRemovalOfAFolderHoldingUnsyncedWorkKeepsAndUploadsIt)
{
    SyncScenario s;
    s.Write(S, "/f/old.txt", "old");
    s.Write(S, "/f/sub/s.txt", "s");
    s.Write(S, "/f/sub/deep/d.txt", "d");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.SetFaults({"command=upload error=-7"});
    s.Write(L, "/f/sub/deep/new.txt", "new work");
    ASSERT_TRUE(dvtest::WaitFor([&] { return !s.Requests("upload").empty(); }));
    s.Remove(S, "/f");
    // The kept folder goes up again; the old records took its upload for no
    // change, and it never did. Its upload may come only once work set aside
    // meanwhile has waited out its first 30 s, so the deadline leaves room
    // for that on a loaded machine.
    ASSERT_TRUE(dvtest::WaitFor([&] { return UploadAsked(s, "/f"); }, std::chrono::seconds(120),
                                std::chrono::milliseconds(200)));
    s.SetFaults({});
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/f/sub/deep/new.txt"), "new work");
    EXPECT_EQ(s.ServerTree().count("/f/old.txt"), 0u);
}

// New work and an edit in a folder the server removes while it refuses
// uploads: once it takes them again the kept folder and both files go up,
// and until they have, the daemon does not say it is up to date.
TEST(RemoveRenameScenario, WorkKeptFromARemovalWhileUploadsAreRefusedGoesUpOnceTheyAreTaken)
{
    SyncScenario s;
    s.Write(S, "/f/old.txt", "old");
    s.Write(S, "/f/sub/e.txt", "e");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.SetFaults({"command=upload error=-7"});
    s.Write(L, "/f/new.txt", "new work, written while refused");
    s.Write(L, "/f/sub/e.txt", "edited while the server refuses uploads");
    ASSERT_TRUE(
        dvtest::WaitFor([&] { return UploadAsked(s, "/f/new.txt") && UploadAsked(s, "/f/sub/e.txt"); },
                        std::chrono::seconds(60), std::chrono::milliseconds(200)));
    s.Remove(S, "/f");
    // The removal is applied: what the user did not touch goes.
    ASSERT_TRUE(dvtest::WaitFor([&] { return s.LocalTree().count("/f/old.txt") == 0; },
                                std::chrono::seconds(60), std::chrono::milliseconds(200)));
    // Refused again and again, the new file is set aside for a while: the
    // daemon is not up to date meanwhile.
    ASSERT_TRUE(
        dvtest::WaitFor([&] { return s.DaemonLogText().find("'/f/new.txt' failed") != std::string::npos; },
                        std::chrono::seconds(90), std::chrono::milliseconds(200)));
    PObject status;
    ASSERT_EQ(s.client()->Status(status), 0);
    EXPECT_EQ(status["session_list"][size_t{0}]["status"].asString(), "syncing");
    EXPECT_GE(status["session_list"][size_t{0}]["unfinished_files"].asUInt64(), 1u);
    s.SetFaults({});
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/f/new.txt"), "new work, written while refused");
    EXPECT_EQ(s.ServerBytes("/f/sub/e.txt"), "edited while the server refuses uploads");
    EXPECT_EQ(s.ServerTree().count("/f/old.txt"), 0u);
}

// Every worker is busy with a refused upload when the server's removal of
// the folder comes, and uploads are taken again before it is carried out:
// the kept files go up first, and their new records are newer than the
// removal. The folders are still gone from the server and go up again too,
// rather than being taken for synced by their old records.
TEST(RemoveRenameScenario, KeptFilesThatGoUpBeforeTheirFoldersRemovalBringTheFoldersBackToo)
{
    dvtest::ScenarioOptions options;
    options.workers = 3;
    SyncScenario s(options);
    const std::vector<std::string> edited = {"/f/a.txt", "/f/b.txt", "/f/sub/e.txt"};
    for (const std::string& path : edited)
        s.Write(S, path, "synced");
    s.Write(S, "/f/old.txt", "old");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.SetFaults({"command=upload error=-7"});
    for (const std::string& path : edited)
        s.Write(L, path, "edited while the server refuses uploads: " + path);
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            for (const std::string& path : edited)
                if (!UploadAsked(s, path))
                    return false;
            return true;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100)));
    const size_t from = s.Requests().size();
    s.Remove(S, "/f");
    ASSERT_TRUE(dvtest::WaitFor([&] { return !s.Requests("pull_event", from).empty(); },
                                std::chrono::seconds(60), std::chrono::milliseconds(50)));
    s.SetFaults({});
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const dvtest::Tree tree = s.ServerTree();
    EXPECT_EQ(tree.count("/f"), 1u);
    EXPECT_EQ(tree.count("/f/sub"), 1u);
    for (const std::string& path : edited)
        EXPECT_EQ(s.ServerBytes(path), "edited while the server refuses uploads: " + path);
    EXPECT_EQ(tree.count("/f/old.txt"), 0u);
}

TEST(RemoveRenameScenario, ContentAtHandIsNotSentAgain)
{
    SyncScenario s;
    s.Write(S, "/again.txt", "the same bytes again");
    s.Write(S, "/big.bin", Big(50u << 20));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    // Re-created from the recycle bin; renamed from the synced copy.
    s.Remove(S, "/again.txt");
    ASSERT_TRUE(s.Settle());
    size_t from = s.Requests().size();
    s.Write(S, "/again.txt", "the same bytes again");
    s.Rename(S, "/big.bin", "/moved/big.bin");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(ContentSent(s, from), 0u);
}

TEST(RemoveRenameScenario, ALocalRenameIsOneRenameAndNoContent)
{
    SyncScenario s;
    s.Write(S, "/a.txt", "a");
    Files(1000, "/folder", s, S);
    s.Mkdir(S, "/elsewhere");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    const size_t from = s.Requests().size();
    s.Rename(L, "/a.txt", "/b.txt");
    s.Rename(L, "/folder", "/elsewhere/folder");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.Requests("rename", from).size(), 2u);
    EXPECT_EQ(ContentSent(s, from), 0u);
    EXPECT_EQ(EventRowsBelow(s, "/folder"), 0u);
    EXPECT_EQ(EventRowsBelow(s, "/elsewhere/folder"), 1001u);
}

// Where the server cannot take the rename, the destination is uploaded
// and the source removed; the trees end equal either way.
TEST(RemoveRenameScenario, AnOldServerFallsBack)
{
    dvtest::ScenarioOptions options;
    options.server_args = {"--server-version", "3.2.3399"};
    SyncScenario s(options);
    s.Write(S, "/a.txt", "a");
    s.Write(S, "/d/x.txt", "x");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.WaitForServer([&s](const dvtest::Tree&) { return s.LocalTree().count("/d/x.txt") == 1; }));
    const size_t from = s.Requests().size();
    s.Rename(L, "/a.txt", "/b.txt");
    s.Rename(L, "/d", "/e");
    ASSERT_TRUE(s.WaitForServer([](const dvtest::Tree& tree) {
        return tree.count("/b.txt") == 1 && tree.count("/e/x.txt") == 1 && tree.count("/a.txt") == 0 &&
               tree.count("/d") == 0;
    }));
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.Requests("rename", from).empty());
    EXPECT_EQ(s.ServerBytes("/e/x.txt"), "x");
    EXPECT_EQ(s.ServerTree().count("/d"), 0u);
}

TEST(RemoveRenameScenario, ADotEndingOrRefusedRenameFallsBack)
{
    SyncScenario s;
    s.Write(S, "/dot.txt", "dot");
    const std::vector<std::string> codes = {"0xA001", "0xA002", "0xA003", "0xA004", "0xA005",
                                            "0x7000", "0x9000", "0x9004", "0x6001"};
    for (const std::string& code : codes)
        s.Write(S, "/r" + code + ".txt", code);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    size_t from = s.Requests().size();
    s.Rename(L, "/dot.txt", "/dot.");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.Requests("rename", from).empty());
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        s.SetFaults({"command=rename error=" + code + " times=1"});
        from = s.Requests().size();
        s.Rename(L, "/r" + code + ".txt", "/moved" + code + ".txt");
        ASSERT_TRUE(s.Settle());
        EXPECT_TRUE(s.ExpectEqual());
        EXPECT_EQ(s.Requests("rename", from).size(), 1u);
        EXPECT_EQ(s.ServerBytes("/moved" + code + ".txt"), code);
        EXPECT_EQ(s.ServerTree().count("/r" + code + ".txt"), 0u);
    }
}

} // namespace
