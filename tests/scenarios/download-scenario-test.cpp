// Server changes landing in the sync folder, through the real daemon and the
// real test server: new trees and their modes, deltas, content found
// locally, attribute-only changes, conflicts, kind changes, resumed and
// corrupted transfers, the access gate, old servers and hostile paths. After
// each row the trees are compared, and the request log shows the exchange.

#include "tests/support/sync-scenario.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::FolderNames;
using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::WaitFor;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1 << 20;

// Bytes that differ everywhere, from a seed.
std::string Seeded(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

uint32_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The file content bytes the server sent since the log had log_size bytes.
uint64_t SentSince(SyncScenario& s, size_t log_size)
{
    const std::string log = dvtest::ReadFile(s.RequestLogPath());
    const std::string key = " sent_bytes=";
    uint64_t bytes = 0;
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1))
        bytes += std::strtoull(log.c_str() + at + key.size(), nullptr, 10);
    return bytes;
}

// A member of a logged request's JSON text: the text after "key": up to the
// next comma or brace.
std::string Member(const std::string& line, const std::string& key)
{
    const std::string k = "\"" + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + k.size();
    return line.substr(from, line.find_first_of(",}", from) - from);
}

// The first column of the first row of a query with one text value bound
// (-1 when there is none).
int QueryNumber(const std::string& db_path, const char* sql, const std::string& value)
{
    sqlite3* db = nullptr;
    int number = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                number = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return number;
}

size_t LogSize(SyncScenario& s)
{
    return dvtest::ReadFile(s.RequestLogPath()).size();
}

// The names in the sync folder's top level that hold "_Conflict".
std::vector<std::string> ConflictCopies(SyncScenario& s, const std::string& folder = "")
{
    std::vector<std::string> names;
    for (const auto& [path, entry] : s.LocalTree())
        if (path.find("_Conflict") != std::string::npos && path.rfind(folder + "/", 0) == 0 &&
            path.find('/', folder.size() + 1) == std::string::npos)
            names.push_back(path);
    return names;
}

TEST(DownloadScenario, NewFilesAndFoldersArriveWithTheModesOfTheUmask)
{
    const struct {
        mode_t umask;
        uint32_t file, exec, folder;
    } cases[] = {{022, 0644, 0755, 0755}, {077, 0600, 0700, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        SyncScenario s;
        s.Write(Side::Server, "/empty", "");
        s.Write(Side::Server, "/one", "1");
        s.Write(Side::Server, "/big.bin", Seeded(3 * kMiB, 1));
        s.Write(Side::Server, "/tools/run.sh", "#!/bin/sh\necho hi\n");
        s.SetExec(Side::Server, "/tools/run.sh");
        s.Write(Side::Server, "/a/b/c/deep.txt", "deep");
        s.Mkdir(Side::Server, "/a/empty folder");
        // The daemon takes the umask of the desktop client that starts it.
        const mode_t old = ::umask(c.umask);
        const bool started = s.Start();
        ::umask(old);
        ASSERT_TRUE(started);
        ASSERT_TRUE(s.Settle());
        dvtest::CompareOptions compare;
        compare.mtimes = true;
        EXPECT_TRUE(s.ExpectEqual(compare));
        for (const char* file : {"/empty", "/one", "/big.bin", "/a/b/c/deep.txt"})
            EXPECT_EQ(ModeOf(s.folder() + file), c.file) << file;
        EXPECT_EQ(ModeOf(s.folder() + "/tools/run.sh"), c.exec);
        for (const char* folder : {"/tools", "/a", "/a/b", "/a/b/c", "/a/empty folder"})
            EXPECT_EQ(ModeOf(s.folder() + folder), c.folder) << folder;
    }
}

// Folders the server made carry no exec bit; making them here raises local
// events, which must not go back as uploads.
TEST(DownloadScenario, FoldersThatCameDownAreNotSentBack)
{
    SyncScenario s;
    s.Mkdir(Side::Server, "/empty folder");
    s.Write(Side::Server, "/a/b/deep.txt", "deep");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    // And while the daemon watches the folder.
    s.Mkdir(Side::Server, "/later/inner");
    s.Write(Side::Server, "/a/c/file.txt", "file");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    for (const char* name : {"upload", "resume_upload"})
        for (const dvtest::LoggedRequest& r : s.Requests(name))
            ADD_FAILURE() << "sent back: " << r.line;
}

TEST(DownloadScenario, AnEditOfALargeFileTravelsAsADelta)
{
    dvtest::TempDir tmp;
    std::string bytes = Seeded(64 * kMiB, 2);
    dvtest::WriteFile(tmp / "old", bytes);
    SyncScenario s;
    s.WriteFrom(Side::Server, "/big.bin", tmp / "old");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    bytes.replace(32 * kMiB + 100, 4096, Seeded(4096, 3));
    dvtest::WriteFile(tmp / "new", bytes);
    const std::string reference = "rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature '" + (tmp / "old") +
                                  "' '" + (tmp / "sig") + "' && rdiff -f delta '" + (tmp / "sig") + "' '" +
                                  (tmp / "new") + "' '" + (tmp / "delta") + "'";
    ASSERT_EQ(std::system(reference.c_str()), 0);
    const uint64_t rdiff = dvtest::ReadFile(tmp / "delta").size();

    const size_t mark = s.Requests().size(), log_size = LogSize(s);
    const size_t daemon_log = dvtest::ReadFile(s.DaemonLog()).size();
    s.WriteFrom(Side::Server, "/big.bin", tmp / "new");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.Requests("resume_download", mark).size(), 1u);
    // The reply carried a delta ("is_delta" 1), which the daemon patched.
    EXPECT_NE(dvtest::ReadFile(s.DaemonLog()).find("Download patch file.", daemon_log), std::string::npos);
    const uint64_t sent = SentSince(s, log_size);
    EXPECT_GT(sent, 0u);
    EXPECT_LE(sent * 100, rdiff * 105) << "sent " << sent << ", rdiff's delta " << rdiff;
}

// A small file costs one "download" and no resume token; only a file above
// the limit travels resumable, with one token.
TEST(DownloadScenario, ASmallFileComesInOneRequest)
{
    SyncScenario s;
    for (int i = 0; i < 12; ++i)
        s.Write(Side::Server, "/small/" + std::to_string(i) + ".txt", Seeded(4096 + i, 20 + i));
    s.Write(Side::Server, "/small/limit.bin", Seeded(512 * 1024, 40));
    s.Write(Side::Server, "/above.bin", Seeded(512 * 1024 + 1, 41));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.Requests("download").size(), 13u);
    EXPECT_EQ(s.Requests("resume_get_token").size(), 1u);
    ASSERT_EQ(s.Requests("resume_download").size(), 1u);
    EXPECT_NE(s.Requests("resume_download")[0].line.find("/above.bin"), std::string::npos);
}

// Content of the same digest that the folder already holds is copied, not
// downloaded.
TEST(DownloadScenario, ContentHeldLocallyIsNotDownloadedAgain)
{
    SyncScenario s;
    const std::string bytes = Seeded(200000, 4);
    s.Write(Side::Server, "/docs/a.bin", bytes);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const size_t mark = s.Requests().size(), log_size = LogSize(s);
    s.Write(Side::Server, "/copy/of-a.bin", bytes);
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/copy/of-a.bin"), bytes);
    EXPECT_TRUE(s.Requests("download", mark).empty());
    EXPECT_TRUE(s.Requests("resume_download", mark).empty());
    EXPECT_EQ(SentSince(s, log_size), 0u);
}

TEST(DownloadScenario, AnExecBitOrTimeAloneSendsNoContent)
{
    SyncScenario s;
    s.Write(Side::Server, "/run.sh", "#!/bin/sh\n");
    s.Write(Side::Server, "/notes.txt", "notes");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const size_t mark = s.Requests().size(), log_size = LogSize(s);
    s.SetExec(Side::Server, "/run.sh");
    s.SetMtime(Side::Server, "/notes.txt", 1500000000);
    ASSERT_TRUE(s.Settle());
    dvtest::CompareOptions compare;
    compare.mtimes = true;
    EXPECT_TRUE(s.ExpectEqual(compare));
    EXPECT_EQ(ModeOf(s.folder() + "/run.sh") & 0100, 0100u);
    EXPECT_TRUE(s.Requests("download", mark).empty());
    EXPECT_TRUE(s.Requests("resume_download", mark).empty());
    EXPECT_EQ(SentSince(s, log_size), 0u);
}

TEST(DownloadScenario, ACutTransferResumesAtTheBytesHeld)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "big", Seeded(64 * kMiB, 5));
    SyncScenario s;
    s.SetFaults({"command=resume_download cut_after=33554432 times=1"});
    s.WriteFrom(Side::Server, "/big.bin", tmp / "big");
    const size_t log_size = LogSize(s);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const std::vector<dvtest::LoggedRequest> sends = s.Requests("resume_download");
    ASSERT_GE(sends.size(), 2u);
    const std::string token = Member(sends[0].line, "resume_token");
    EXPECT_FALSE(token.empty()) << sends[0].line;
    EXPECT_EQ(Member(sends[1].line, "resume_token"), token) << sends[1].line;
    const uint64_t offset = std::strtoull(Member(sends[1].line, "offset").c_str(), nullptr, 10);
    EXPECT_GT(offset, 0u) << sends[1].line;
    EXPECT_LE(offset, 32 * kMiB);
    EXPECT_LE(SentSince(s, log_size), 65 * kMiB);
}

// Corrupted content is retried; corrupted four times the download is given
// up and the synced file stays as it was.
TEST(DownloadScenario, CorruptContentIsRetriedThenGivenUp)
{
    const struct {
        int times;
        bool arrives;
    } cases[] = {{1, true}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.times);
        SyncScenario s;
        s.Write(Side::Server, "/a.txt", "the synced version");
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        s.SetFaults({"command=download corrupt=1 times=" + std::to_string(c.times)});
        s.Write(Side::Server, "/a.txt", "the server's new version");
        ASSERT_TRUE(s.Settle());
        EXPECT_EQ(s.LocalBytes("/a.txt"), c.arrives ? "the server's new version" : "the synced version");
        EXPECT_TRUE(ConflictCopies(s).empty());
        if (c.arrives) {
            EXPECT_TRUE(s.ExpectEqual());
        }
    }
}

// A local edit of a file the server changed too is kept under a conflict
// name beside the server's version. The daemon is stopped meanwhile, so that
// the download meets the edit.
TEST(DownloadScenario, ALocalEditMeetsAServerEditAsAConflictCopy)
{
    SyncScenario s;
    s.Write(Side::Server, "/docs/report.txt", "synced");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Write(Side::Local, "/docs/report.txt", "the user's edit");
    s.Write(Side::Server, "/docs/report.txt", "the server's edit");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(WaitFor(
        [&] {
            return s.LocalBytes("/docs/report.txt") == "the server's edit" &&
                   !ConflictCopies(s, "/docs").empty();
        },
        2min, 100ms))
        << s.Describe();
    const std::vector<std::string> copies = ConflictCopies(s, "/docs");
    ASSERT_EQ(copies.size(), 1u);
    // The test client names the computer by its host name.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::regex name("/docs/report_" + std::string(host) +
                          "_[A-Z][a-z]{2}-[0-9]{2}-[0-9]{6}-[0-9]{4}_Conflict\\.txt");
    EXPECT_TRUE(std::regex_match(copies[0], name)) << copies[0];
    EXPECT_EQ(s.LocalBytes(copies[0]), "the user's edit");
}

// Whether the working folder (a receive folder in it) holds a received file
// of size bytes: the new content is in, its checks and placement are next.
bool Received(SyncScenario& s, uint64_t size)
{
    const std::string working = s.folder() + dvtest::WorkingPath();
    for (const std::string& folder : FolderNames(working)) {
        if (!dvtest::IsReceiveFolder(folder))
            continue;
        for (const std::string& name : FolderNames(working + "/" + folder)) {
            struct stat st;
            if (::lstat((working + "/" + folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) == size)
                return true;
        }
    }
    return false;
}

// The user starts editing a large synced file in place just as the server's
// new version of it has come down, at a different moment of the checks and
// placement each round: whenever the placement happens, the last edit
// written into the user's file survives, at its path or as a conflict copy,
// on both sides.
TEST(DownloadScenario, EditsDuringThePlacementOfALargeFileAreNeverLost)
{
    struct Round {
        uint64_t size;
        int delay_ms;
    };
    const Round rounds[] = {{4 * kMiB, 0}, {4 * kMiB, 15}, {40 * kMiB, 0}, {40 * kMiB, 60}, {40 * kMiB, 150}};
    SyncScenario s;
    for (const uint64_t size : {4 * kMiB, 40 * kMiB})
        s.Write(Side::Server, "/big-" + std::to_string(size) + ".bin", Seeded(size, 0));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    uint32_t version = 0;
    for (const Round& round : rounds) {
        const std::string path = "/big-" + std::to_string(round.size) + ".bin";
        SCOPED_TRACE(path + " edited " + std::to_string(round.delay_ms) + " ms after it came down");
        const std::string full = s.folder() + path;
        struct stat st;
        ASSERT_EQ(::stat(full.c_str(), &st), 0);
        const ino_t original = st.st_ino;
        s.Write(Side::Server, path, Seeded(round.size, ++version));
        // The new content in the working folder, or already placed: its
        // moment there can fall between two looks on a busy machine, and the
        // round then edits after the placement.
        const auto placed = [&] { return ::stat(full.c_str(), &st) == 0 && st.st_ino != original; };
        ASSERT_TRUE(WaitFor([&] { return Received(s, round.size) || placed(); }, 60s, 1ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(round.delay_ms));
        // Edits go into the user's file for as long as it stands at its path.
        std::string last;
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            const int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            const bool same = ::fstat(fd, &st) == 0 && st.st_ino == original;
            const std::string marker = "edit-" + std::to_string(version) + "-" + std::to_string(i) + ";";
            if (same && ::pwrite(fd, marker.data(), marker.size(), 0) == static_cast<ssize_t>(marker.size()))
                last = marker;
            ::close(fd);
            if (!same)
                break;
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(s.Settle());
        EXPECT_TRUE(s.ExpectEqual());
        if (last.empty())
            continue;
        bool kept = false;
        for (const auto& [name, entry] : s.ServerTree())
            if (!entry.is_dir && entry.size == round.size && s.ServerBytes(name).rfind(last, 0) == 0)
                kept = true;
        EXPECT_TRUE(kept) << "the last edit " << last << " is lost";
    }
}

// A path that changes kind on the server changes kind locally; a folder that
// holds a file the server never saw is kept under a conflict name.
TEST(DownloadScenario, AChangeOfKindFollowsTheServerAndKeepsUnsyncedWork)
{
    SyncScenario s;
    s.Write(Side::Server, "/x", "a file first");
    s.Write(Side::Server, "/d/f.txt", "synced");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.Remove(Side::Server, "/x");
    s.Write(Side::Server, "/x/inner.txt", "now a folder");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/x/inner.txt"), "now a folder");

    ASSERT_EQ(s.StopDaemon(), 0);
    s.Write(Side::Local, "/d/unsynced.txt", "the user's work");
    s.Remove(Side::Server, "/d");
    s.Write(Side::Server, "/d", "now a file");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(WaitFor([&] { return s.LocalBytes("/d") == "now a file" && !ConflictCopies(s).empty(); },
                        2min, 100ms))
        << s.Describe();
    const std::vector<std::string> copies = ConflictCopies(s);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(s.LocalBytes(copies[0] + "/unsynced.txt"), "the user's work");

    // The other way round: a file of the user's where the server has a
    // folder with a new file in it. The user's file goes aside, the
    // server's file arrives.
    ASSERT_TRUE(s.Settle());
    s.Write(Side::Server, "/p/old.txt", "synced");
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Remove(Side::Local, "/p");
    s.Write(Side::Local, "/p", "the user's file");
    s.Write(Side::Server, "/p/new.txt", "from the server");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(WaitFor([&] { return s.LocalBytes("/p/new.txt") == "from the server"; }, 2min, 100ms))
        << s.Describe();
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    bool kept = false;
    for (const std::string& copy : ConflictCopies(s))
        kept |= copy.rfind("/p_", 0) == 0 && s.LocalBytes(copy) == "the user's file";
    EXPECT_TRUE(kept);
}

// ACL texts: a count, then per entry "type id perm inherit allow level".
std::string AclChange(const std::string& path, bool is_dir, const std::string& acl, const std::string& bytes)
{
    std::string change = "{\"path\": \"" + path + "\", ";
    change += is_dir ? std::string("\"is_dir\": 1") : "\"content\": \"" + bytes + "\"";
    change += ", \"quillmar_acl\": {\"acl\": \"" + acl + "\", \"hash\": \"h-" + path + "\"}}";
    return "{\"view_id\": 1, \"change\": " + change + "}\n";
}

TEST(DownloadScenario, AccessRightsHoldAFileBackUntilTheyAreGranted)
{
    const std::string full = "1 0 1 1 1026 8191 0 1 0 ";
    const std::string other = "1 0 1 1 2000 8191 0 1 0 ";
    SyncScenario s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    dvtest::AppendFile(s.JournalPath(), "{\"view_id\": 1, \"user\": {\"is_admin\": false, \"uid\": 1026}}\n" +
                                            AclChange("/", true, full, "") +
                                            AclChange("/secret.txt", false, other, "hidden"));
    ASSERT_TRUE(s.Settle());
    EXPECT_FALSE(Exists(s.folder() + "/secret.txt"));
    // Held back as filtered by access rights (filter type 1), and shown to
    // the file manager as a path without permission (status 5).
    EXPECT_EQ(QueryNumber(s.EventDbPath(),
                          "SELECT count(*) FROM server_filter_table WHERE path = ? AND filterType = 1;",
                          "/secret.txt"),
              1);
    EXPECT_EQ(QueryNumber(s.home() + "/file-status.sqlite",
                          "SELECT syncStatus FROM fstatinfo WHERE path = ?;", s.folder() + "/secret.txt"),
              5);

    dvtest::AppendFile(s.JournalPath(), AclChange("/secret.txt", false, full, "now yours"));
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.LocalBytes("/secret.txt"), "now yours");
}

// Build 3111 is served by the old-server download handler, which names
// itself in the log; 3112 by the current one. Both land the file.
TEST(DownloadScenario, TheServersBuildChoosesTheDownloadHandler)
{
    for (const auto& [version, old_server] :
         std::vector<std::pair<std::string, bool>>{{"3.2.3111", true}, {"3.2.3112", false}}) {
        SCOPED_TRACE(version);
        dvtest::ScenarioOptions options;
        options.server_args = {"--server-version", version};
        SyncScenario s(options);
        s.Write(Side::Server, "/a.txt", "content");
        ASSERT_TRUE(s.Start());
        // Below build 3400 the daemon pulls every few seconds instead of a
        // long poll, so the folder never looks idle to Settle.
        ASSERT_TRUE(WaitFor([&] { return s.LocalBytes("/a.txt") == "content"; }, 2min, 100ms));
        const bool named =
            dvtest::ReadFile(s.DaemonLog()).find("Handle event by '23DownloadRemoteHandlerV0'") !=
            std::string::npos;
        EXPECT_EQ(named, old_server);
    }
}

// Hostile records and links in the sync folder: nothing outside the root is
// written or renamed.
TEST(DownloadScenario, NothingOutsideTheRootIsTouched)
{
    dvtest::TempDir outside;
    dvtest::WriteFile(outside / "kept.txt", "outside");
    SyncScenario s;
    s.Write(Side::Server, "/plain.txt", "plain");
    // A link at a target, and a link as a target's parent.
    ASSERT_EQ(::symlink((outside / "kept.txt").c_str(), (s.folder() + "/target.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (s.folder() + "/parent").c_str()), 0);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    for (const char* path : {"/../x", "/a/./b", "/a//b", "/target.txt", "/parent/f.txt"})
        dvtest::AppendFile(s.JournalPath(), "{\"view_id\": 1, \"change\": {\"path\": \"" + std::string(path) +
                                                "\", \"content\": \"server bytes\"}}\n");
    s.Write(Side::Server, "/last.txt", "last");
    ASSERT_TRUE(WaitFor([&] { return Exists(s.folder() + "/last.txt"); }, 2min, 100ms));
    EXPECT_EQ(dvtest::ReadFile(outside / "kept.txt"), "outside");
    EXPECT_EQ(FolderNames(outside.path()), std::vector<std::string>{"kept.txt"});
    EXPECT_FALSE(Exists(s.folder() + "/../x"));
    EXPECT_EQ(s.LocalBytes("/plain.txt"), "plain");
}

} // namespace
