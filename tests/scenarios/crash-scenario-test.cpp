// The daemon killed (SIGKILL) at random moments of a two-way sync of
// writes, removals and renames, then restarted until the folder settles.
// Every path ends with the last content the harness gave it on one of the
// two sides, the very last one at the path or in one of its conflict
// copies (an older version at the path with the last content in a copy is
// a revert, counted and failed as such); a path whose last change was a removal
// may be gone, and so may one written again after the other side removed
// it, whose last content is then its conflict copy. A removal takes only
// what its side held: a write of the other side it never saw stays, at the
// path, in a conflict copy or in the recycle bin. Every other file is a
// conflict copy of a version written, no file is lost, the daemon's working
// folder holds nothing but its recycle bin, every database passes its
// integrity check and the trees end equal.
//
// CI runs a bounded form; scripts/crash-suite runs the full one through
// DV_CRASH_KILL_POINTS, DV_CRASH_FILES and DV_CRASH_SEED.

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/crypto/digest.h"
#include "tests/support/random-content.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::RandomContent;
using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::Tree;

unsigned long EnvNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// Mostly small files, some of a megabyte, a few up to 8 MiB.
size_t PickSize(std::mt19937_64& random)
{
    const unsigned kind = random() % 100;
    if (kind < 90)
        return random() % (64 << 10);
    if (kind < 99)
        return random() % (1 << 20);
    return random() % (8 << 20);
}

std::string FileName(size_t n)
{
    char name[64];
    std::snprintf(name, sizeof name, "/set%02zu/f%05zu.dat", n % 20, n);
    return name;
}

// What the harness last did to a path on one side, and when (a global
// count; 0: nothing yet).
struct LastChange {
    uint64_t when = 0;
    bool removed = false;
    // The digests of the last write: the one written, or every version of a
    // renamed file's source. A removal keeps them: a path removed while the
    // daemon is down comes back from the server (unless "sync_mode" says
    // otherwise), with what the daemon carried up before.
    std::set<std::string> contents;
    // What a removal took away: the content the side held at that moment
    // (empty for a rename, which takes nothing away).
    std::string took;
};

struct History {
    // Every content ever given to the path, for its conflict copies.
    std::set<std::string> versions;
    std::array<LastChange, 2> last;
    // When each side last wrote it (0: never).
    std::array<uint64_t, 2> written{};
    // What happened to it, in order, for a failure's message.
    std::string story;
};

using Histories = std::map<std::string, History>;

size_t SideIndex(Side side)
{
    return side == Side::Local ? 0 : 1;
}

// The original of a conflict copy "<stem>_<client>_<time>_<reason>[_n]<ext>"
// among the known paths, or empty.
std::string OriginalOf(const std::string& path, const Histories& paths)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < slash)
        return "";
    const size_t underscore = path.find('_', slash);
    if (underscore == std::string::npos || underscore > dot)
        return "";
    const std::string original = path.substr(0, underscore) + path.substr(dot);
    return paths.count(original) ? original : "";
}

using Row = std::vector<std::string>;

// The rows a query of the database file gives, read-only; false when it
// cannot be opened or read.
bool Query(const std::string& path, const char* sql, std::vector<Row>& rows)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return false;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    return sqlite3_exec(
               db.get(), sql,
               [](void* out, int columns, char** values, char**) {
                   Row row;
                   for (int i = 0; i < columns; ++i)
                       row.push_back(values[i] ? values[i] : "");
                   static_cast<std::vector<Row>*>(out)->push_back(std::move(row));
                   return 0;
               },
               &rows, nullptr) == SQLITE_OK;
}

// "ok", or what PRAGMA integrity_check reported.
std::string IntegrityOf(const std::string& path)
{
    std::vector<Row> rows;
    if (!Query(path, "PRAGMA integrity_check", rows))
        return "cannot open";
    std::string result;
    for (const Row& row : rows)
        result += row[0];
    return result;
}

// The digests of the files in the session's recycle bin, by the path each
// was removed from.
std::map<std::string, std::set<std::string>> Recycled(const std::string& event_db)
{
    std::vector<Row> rows;
    EXPECT_TRUE(Query(event_db, "SELECT relPath, fileCheckSum FROM recycle_bin_table", rows)) << event_db;
    std::map<std::string, std::set<std::string>> recycled;
    for (const Row& row : rows)
        recycled[row[0]].insert(row[1]);
    return recycled;
}

std::vector<std::string> Databases(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".sqlite")
            out.push_back(entry.path().string());
    return out;
}

// The last stop: the daemon ends as asked, its working folder holds nothing
// but its recycle bin, and every database passes its integrity check.
void ExpectStoppedWhole(SyncScenario& s)
{
    EXPECT_EQ(s.StopDaemon(), 0);
    EXPECT_EQ(dvtest::WorkingLeftovers(s.folder()), std::vector<std::string>{})
        << "the daemon's working folder after the last stop";
    for (const std::string& db : Databases(s.home()))
        EXPECT_EQ(IntegrityOf(db), "ok") << db;
}

TEST(CrashScenario, KilledAtRandomMomentsTheFolderEndsWhole)
{
    const unsigned long kill_points = EnvNumber("DV_CRASH_KILL_POINTS", 10);
    const unsigned long files = EnvNumber("DV_CRASH_FILES", 150);
    const unsigned long seed = EnvNumber("DV_CRASH_SEED", static_cast<unsigned long>(time(nullptr)));
    std::printf("crash suite: %lu kill points over %lu files, seed %lu\n", kill_points, files, seed);
    std::mt19937_64 random(seed);

    dvtest::ScenarioOptions options;
    options.settle_limit_ms = 600000;
    SyncScenario s(options);
    Histories paths;
    uint64_t clock = 0;
    // The server takes a server write in when its journal line is applied,
    // which a loaded machine can put off until after the daemon's upload of
    // a later local write of the path: the server then holds the server
    // write over the local one, as the newer change it is there. So a local
    // change of a path waits until the server has applied every server
    // change made before it, and the order the clock gives is the server's.
    std::set<std::string> unapplied;
    const auto server_applied = [&](Side side, const std::string& path) {
        if (side == Side::Local && unapplied.count(path)) {
            s.ServerTree();
            unapplied.clear();
        }
    };
    const auto write = [&](Side side, const std::string& path, const std::string& bytes) {
        server_applied(side, path);
        s.Write(side, path, bytes);
        if (side == Side::Server)
            unapplied.insert(path);
        const std::string digest = Digest::HexOf(Digest::MD4, bytes.data(), bytes.size());
        History& h = paths[path];
        h.versions.insert(digest);
        h.last[SideIndex(side)] = {++clock, false, {digest}, ""};
        h.written[SideIndex(side)] = clock;
        h.story += "\n  " + std::to_string(clock) + " " + dvtest::SideName(side) + " write " + digest;
    };
    // A removal or a rename to a new name of a file the side holds now;
    // none when it holds no such file (the daemon may have taken it away).
    size_t renamed = 0;
    // A local removal moves the file out of the sync folder first, so that
    // what it took is known exactly, whatever the daemon placed just before.
    const std::string taken_out = s.folder() + "/../removed";
    const auto remove_or_rename = [&](Side side, const std::string& path, bool rename) {
        const std::string to = FileName(files + renamed);
        std::string took;
        server_applied(side, path);
        if (side == Side::Local) {
            const std::string full = s.folder() + path;
            const int r = ::rename(full.c_str(), (rename ? s.folder() + to : taken_out).c_str());
            if (r != 0) {
                EXPECT_EQ(errno, ENOENT) << path << ": " << strerror(errno);
                return;
            }
            if (!rename) {
                const std::string bytes = dvtest::ReadFile(taken_out);
                took = Digest::HexOf(Digest::MD4, bytes.data(), bytes.size());
                ::unlink(taken_out.c_str());
            }
        } else {
            const Tree server = s.ServerTree();
            unapplied.clear();
            const auto it = server.find(path);
            if (it == server.end() || it->second.is_dir)
                return;
            unapplied.insert(path);
            if (rename) {
                s.Rename(side, path, to);
                unapplied.insert(to);
            } else {
                s.Remove(side, path);
                took = it->second.hash;
            }
        }
        History& h = paths[path];
        LastChange& last = h.last[SideIndex(side)];
        last.when = ++clock;
        last.removed = true;
        last.took = took;
        h.story += "\n  " + std::to_string(clock) + " " + dvtest::SideName(side) +
                   (rename ? " rename to " + to : " remove");
        if (rename) {
            ++renamed;
            History& moved = paths[to];
            moved.versions = h.versions;
            moved.last[SideIndex(side)] = {++clock, false, h.versions, ""};
            moved.story = h.story + "\n  " + std::to_string(clock) + " renamed here";
        }
    };
    const auto known = [&] {
        auto it = paths.begin();
        std::advance(it, random() % paths.size());
        return it->first;
    };

    // Both sides start with the same files.
    for (size_t n = 0; n < files; ++n)
        write(Side::Server, FileName(n), RandomContent(random, PickSize(random)));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());

    // A third is edited on both sides, more is changed on one side at each
    // kill point, so that there is work to interrupt every time.
    for (size_t n = 0; n < files; n += 3) {
        write(Side::Local, FileName(n), RandomContent(random, PickSize(random)));
        write(Side::Server, FileName(n), RandomContent(random, PickSize(random)));
    }
    for (unsigned long k = 0; k < kill_points; ++k) {
        ASSERT_TRUE(s.StartDaemon()) << "kill point " << k;
        for (int i = 0; i < 5; ++i) {
            const Side side = random() % 2 ? Side::Local : Side::Server;
            const unsigned kind = random() % 10;
            if (kind < 7)
                write(side, known(), RandomContent(random, PickSize(random)));
            else
                remove_or_rename(side, known(), kind == 9);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 2500));
        s.KillDaemon();
    }
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());

    size_t lost = 0;
    size_t corrupted = 0;
    size_t reverted = 0;
    size_t checked = 0;
    const Tree local = s.LocalTree();
    std::map<std::string, std::set<std::string>> copies;
    for (const auto& [path, entry] : local) {
        if (entry.is_dir || paths.count(path))
            continue;
        const std::string original = OriginalOf(path, paths);
        if (original.empty()) {
            ADD_FAILURE() << "a file nobody wrote: " << path;
            ++corrupted;
        } else if (!paths[original].versions.count(entry.hash)) {
            ADD_FAILURE() << "corrupted: conflict copy " << path << " holds none of the versions of "
                          << original;
            ++corrupted;
        }
        copies[original].insert(entry.hash);
    }
    const std::map<std::string, std::set<std::string>> recycled = Recycled(s.EventDbPath());
    for (const auto& [path, h] : paths) {
        const size_t latest_side = h.last[0].when > h.last[1].when ? 0 : 1;
        const LastChange& latest = h.last[latest_side];
        const auto found = local.find(path);
        // A local write that meets a removal from the server is kept as a
        // conflict copy: the path may then be gone, the content must not.
        const auto in_a_copy = [&](const std::string& digest) { return copies[path].count(digest) > 0; };
        // A removal takes away what its side had seen. A write of the other
        // side made after that side last wrote, and not what the removal
        // took, met it unseen and is owed: at the path, in a conflict copy,
        // or, where the daemon took it for synced, in the recycle bin.
        const LastChange& other = h.last[1 - latest_side];
        if (latest.removed && !latest.took.empty() && other.when != 0 && !other.removed &&
            other.when > h.written[latest_side] && !other.contents.count(latest.took)) {
            const auto kept = [&](const std::string& digest) {
                const auto bin = recycled.find(path);
                return (found != local.end() && found->second.hash == digest) || in_a_copy(digest) ||
                       (bin != recycled.end() && bin->second.count(digest));
            };
            if (std::none_of(other.contents.begin(), other.contents.end(), kept)) {
                ++lost;
                ADD_FAILURE() << "lost: a write of " << path
                              << " the removal did not see, neither at the path, in a conflict copy nor in "
                                 "the recycle bin"
                              << h.story;
            }
        }
        if (found == local.end()) {
            if (!latest.removed && std::none_of(latest.contents.begin(), latest.contents.end(), in_a_copy)) {
                ++lost;
                ADD_FAILURE() << "lost: " << path << ", neither at the path nor in a conflict copy"
                              << h.story;
            }
            continue;
        }
        ++checked;
        const std::string& hash = found->second.hash;
        const bool last_of_a_side = h.last[0].contents.count(hash) || h.last[1].contents.count(hash);
        // A local removal the daemon had not carried out when it was killed
        // is undone by the merge of the next start: the server's copy comes
        // back, whichever earlier version the daemon had carried up.
        const bool restored =
            latest.removed && latest_side == SideIndex(Side::Local) && h.versions.count(hash) > 0;
        // An older version at the path with the last content in a conflict
        // copy: the path reverted, as when a start took its own upload's
        // echo for another client's change over a newer local write.
        const bool reverted_here = !latest.removed && h.versions.count(hash) > 0 &&
                                   std::any_of(latest.contents.begin(), latest.contents.end(), in_a_copy);
        if (reverted_here && !last_of_a_side) {
            ++reverted;
            ADD_FAILURE() << "reverted: " << path << " holds an older version, its last content is in a "
                          << "conflict copy" << h.story;
            continue;
        }
        if (!last_of_a_side && !restored) {
            ++corrupted;
            ADD_FAILURE() << path << " holds " << found->second.size << " bytes " << hash
                          << (h.versions.count(hash) ? ", an older version"
                                                     : ", a content never written to it")
                          << h.story;
            continue;
        }
        const bool latest_kept = latest.removed || latest.contents.count(hash) ||
                                 std::any_of(latest.contents.begin(), latest.contents.end(), in_a_copy);
        if (!latest_kept) {
            ++lost;
            ADD_FAILURE() << "lost: the last content of " << path
                          << ", neither at the path nor in a conflict copy" << h.story;
        }
    }
    if (!s.ExpectEqual()) {
        const Tree server = s.ServerTree();
        for (const auto& [path, h] : paths) {
            const auto at_local = local.find(path);
            const auto at_server = server.find(path);
            const bool local_has = at_local != local.end(), server_has = at_server != server.end();
            if (local_has != server_has || (local_has && at_local->second.hash != at_server->second.hash))
                ADD_FAILURE() << "the sides differ at " << path << h.story;
        }
    }
    ExpectStoppedWhole(s);
    std::printf(
        "kill points: %lu, files checked: %zu, renamed: %zu, lost: %zu, corrupted: %zu, reverted: %zu\n",
        kill_points, checked, renamed, lost, corrupted, reverted);
}

// A kill after the server took an upload and before the daemon recorded
// it: the next start knows the server's new version for its own upload, so
// a later local write of the file goes up over it rather than aside as a
// conflict copy, and the path keeps the user's last content.
TEST(CrashScenario, AKillBetweenTheServersTakingAnUploadAndItsRecordKeepsTheLatestWrite)
{
    SyncScenario s;
    s.Write(Side::Server, "/docs/a.txt", "first");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    // The server takes the upload as it arrives and answers only much later.
    s.SetFaults({"command=upload path=/docs/a.txt delay_ms=120000 times=1"});
    s.Write(Side::Local, "/docs/a.txt", "second, uploaded");
    ASSERT_TRUE(dvtest::WaitFor([&] { return !s.Requests("upload").empty(); }, std::chrono::seconds(60),
                                std::chrono::milliseconds(50)));
    s.Write(Side::Local, "/docs/a.txt", "third, written during the upload");
    s.KillDaemon();
    s.SetFaults({});
    std::string error;
    EXPECT_EQ(s.UploadsInFlight(&error), std::vector<std::string>{"/docs/a.txt"})
        << "the upload was not recorded before it went " << error;
    // Each look reads the server's tree afresh: ServerBytes answers from the
    // tree last read, and the server may take the upload a moment after it
    // logged the request.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            s.ServerTree();
            return s.ServerBytes("/docs/a.txt") == "second, uploaded";
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100)));

    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/docs/a.txt"), "third, written during the upload");
    for (const auto& [path, entry] : s.LocalTree())
        EXPECT_EQ(path.find("Conflict"), std::string::npos) << "a conflict copy: " << path;
    EXPECT_TRUE(s.UploadsInFlight(&error).empty()) << "a stale upload in flight " << error;
    ExpectStoppedWhole(s);
}

// A kill after an upload was recorded in flight, before its content went:
// the server keeps the version it had, the next start uploads the file
// again, and its record ends the row.
TEST(CrashScenario, AKillBetweenTheRecordOfAnUploadAndItsSendLosesNothing)
{
    std::mt19937_64 random(EnvNumber("DV_CRASH_SEED", static_cast<unsigned long>(time(nullptr))));
    // Large enough to go by a resumable upload, whose token request
    // follows the record and comes before the content.
    const std::string first = RandomContent(random, 600000);
    const std::string second = RandomContent(random, 700000);
    SyncScenario s;
    s.Write(Side::Server, "/docs/big.bin", first);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    // The download of the first version asked for a token too.
    const size_t downloaded = s.Requests().size();
    s.SetFaults({"command=resume_get_token delay_ms=120000 times=1"});
    s.Write(Side::Local, "/docs/big.bin", second);
    ASSERT_TRUE(dvtest::WaitFor([&] { return !s.Requests("resume_get_token", downloaded).empty(); },
                                std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << s.Describe();
    std::string error;
    EXPECT_EQ(s.UploadsInFlight(&error), std::vector<std::string>{"/docs/big.bin"})
        << "the upload was not recorded before it went " << error;
    s.KillDaemon();
    s.SetFaults({});
    s.ServerTree();
    EXPECT_EQ(s.ServerBytes("/docs/big.bin"), first) << "the content went before the kill";

    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/docs/big.bin"), second);
    for (const auto& [path, entry] : s.LocalTree())
        EXPECT_EQ(path.find("Conflict"), std::string::npos) << "a conflict copy: " << path;
    EXPECT_TRUE(s.UploadsInFlight(&error).empty()) << "a stale upload in flight " << error;
    ExpectStoppedWhole(s);
}

// A crash point of the daemon's file-system seam: the daemon killed at a
// chosen call of a download's placement. The file it was placing is the old
// version or the whole new one, and after a start without the fault the
// folder settles equal.
struct CrashPointRow {
    const char* name;
    const char* rules;
};

void PrintTo(const CrashPointRow& row, std::ostream* out)
{
    *out << row.name;
}

const CrashPointRow kCrashPoints[] = {
    {"AtTheFinalMove", "op=rename path=/docs/ flags=set crash"},
    {"AfterTheMoveBeforeTheRecord", "op=fsync path=/docs crash"},
    {"InTheMiddleOfASignature", "op=write path=/db/sign/ skip=1 crash"},
};

class CrashPoint : public ::testing::TestWithParam<CrashPointRow> {};

TEST_P(CrashPoint, TheFileIsOldOrWholeAndTheFolderSettles)
{
    std::mt19937_64 random(EnvNumber("DV_CRASH_SEED", static_cast<unsigned long>(time(nullptr))));
    const std::string first = RandomContent(random, 200000);
    const std::string second = RandomContent(random, 300000);
    SyncScenario s;
    s.Write(Side::Server, "/docs/a.bin", first);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);

    s.SetLocalFaults(GetParam().rules);
    s.Write(Side::Server, "/docs/a.bin", second);
    s.Write(Side::Server, "/docs/new.bin", second);
    s.StartDaemon();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !s.DaemonRunning(); }, std::chrono::seconds(60),
                                std::chrono::milliseconds(50)))
        << "the crash point was never reached\n"
        << s.Describe();
    const std::string a = s.LocalBytes("/docs/a.bin");
    EXPECT_TRUE(a == first || a == second) << "a.bin is neither version whole (" << a.size() << " bytes)";
    const std::string added = s.LocalBytes("/docs/new.bin");
    EXPECT_TRUE(added.empty() || added == second) << "new.bin is not whole (" << added.size() << " bytes)";

    s.SetLocalFaults("");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.LocalBytes("/docs/a.bin") == second);
    ExpectStoppedWhole(s);
}

INSTANTIATE_TEST_SUITE_P(CrashScenario, CrashPoint, ::testing::ValuesIn(kCrashPoints),
                         [](const ::testing::TestParamInfo<CrashPointRow>& info) { return info.param.name; });

} // namespace
