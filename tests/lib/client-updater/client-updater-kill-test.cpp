/*
 * Builds a home folder, runs the real upgrade program on it in a child process, kills that
 * process, runs the program again and compares the resulting tree with the one an undisturbed run
 * leaves. The undisturbed run comes first: it supplies both the expected snapshot and the number
 * of kill points the program reports on its standard output. That number bounds a loop that stops
 * the program at each point in turn; a few kills after pseudo-random delays follow. Homes are
 * built anew for each attempt, so just the snapshot and the count pass from one attempt to the
 * next.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

namespace fs = std::filesystem;
using clientdbtest::RawDb;

// The defaults stand for a run that told nothing: a child that dies from a signal keeps exit_code
// at -1, and one killed before it prints its count keeps points at 0.
struct RunResult {
    bool killed = false;
    int exit_code = -1;
    long points = 0;
};

// Runs the upgrade program for the home; kill_at > 0 stops it at that
// point, delay_us > 0 kills it after that long.
RunResult RunUpdater(const UpdaterHome& home, long kill_at, long delay_us = 0)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        setenv("HOME", fs::path(home.Root()).parent_path().c_str(), 1);
        if (kill_at > 0)
            setenv("DV_KILL_AT_POINT", std::to_string(kill_at).c_str(), 1);
        execl(DV_UPDATER_RUN, DV_UPDATER_RUN, static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, and 127 then fails the callers' check for exit code 0.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(out[1]);
    if (delay_us > 0) {
        // The delay counts from the fork, so a short one can hit the child before it has started
        // the program. A late kill does no harm: the child is not yet waited for, so its pid
        // cannot belong to another process.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill(pid, SIGKILL);
    }
    std::string text;
    char buf[256];
    ssize_t n;
    // Draining the pipe before waitpid keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // For "points=12" the number starts 7 characters on, and stol stops at the first character
    // that is not a digit.
    const size_t at = text.find("points=");
    if (at != std::string::npos)
        r.points = std::stol(text.substr(at + 7));
    return r;
}

// Every file under the root folder, with the rows of every database's
// tables and the bytes of every other file.
typedef std::map<std::string, std::string> Snap;

Snap Snapshot(const UpdaterHome& home)
{
    Snap entries;
    for (const auto& entry : fs::recursive_directory_iterator(home.Root())) {
        const std::string rel = entry.path().string().substr(home.Root().size());
        if (entry.is_directory()) {
            // Folders get an entry too, so a missing or left-over empty folder shows up as a
            // difference.
            entries[rel] = "dir";
        } else if (entry.path().extension() == ".sqlite") {
            // Databases are compared by content because equal rows can lie in different pages of
            // the file. A left-over "x.sqlite-wal" has another extension and goes to the byte
            // comparison below.
            const RawDb db(entry.path().string());
            std::string dump;
            for (const auto& table : db.Query("SELECT name, sql FROM sqlite_master ORDER BY name;")) {
                dump += table[0] + ": " + table[1] + "\n";
                // Indexes and triggers count by their SQL alone, as they have no rows to select.
                if (table[1].rfind("CREATE TABLE", 0) != 0)
                    continue;
                for (const auto& row : db.Query("SELECT * FROM \"" + table[0] + "\" ORDER BY 1;")) {
                    for (const std::string& value : row)
                        dump += value + "|";
                    dump += "\n";
                }
            }
            // The old releases store sync folders under the home folder,
            // which is another one in every run.
            const std::string real_home = RealHome(home);
            for (size_t at = dump.find(real_home); at != std::string::npos; at = dump.find(real_home, at))
                dump.replace(at, real_home.size(), "~");
            entries[rel] = dump;
        } else {
            entries[rel] = dvtest::ReadFile(entry.path().string());
        }
    }
    return entries;
}

// The entries that differ, by name only: the contents are too long to show.
std::string Differences(const Snap& a, const Snap& b)
{
    std::string diff;
    for (const auto& [rel, content] : a) {
        const auto it = b.find(rel);
        if (it == b.end())
            diff += "only before: " + rel + "\n";
        else if (it->second != content)
            diff += "differs: " + rel + "\n";
    }
    // The first loop found changed and missing entries, so this one has to look just for extra
    // ones. An empty result means that the snapshots are equal.
    for (const auto& [rel, content] : b) {
        if (a.count(rel) == 0)
            diff += "only after: " + rel + "\n";
    }
    return diff;
}

// Called once per attempt, since an upgrade changes the home in place.
typedef void (*Builder)(const UpdaterHome&);

// A kill loses nothing that reached the page cache, so the homes live in
// memory where one is available: the many runs then cost no disk syncs.
std::string FastBase()
{
    return fs::is_directory("/dev/shm") ? "/dev/shm" : "";
}

void ExpectEveryKillRecovers(Builder build)
{
    Snap expected;
    long points = 0;
    {
        UpdaterHome home(FastBase());
        build(home);
        const RunResult r = RunUpdater(home, 0);
        ASSERT_EQ(r.exit_code, 0);
        points = r.points;
        expected = Snapshot(home);
    }
    // Without this check a program that reports no points would leave the loop below with nothing
    // to do, and the test would pass.
    ASSERT_GT(points, 3);
    for (long at = 1; at <= points; ++at) {
        SCOPED_TRACE("killed at point " + std::to_string(at));
        UpdaterHome home(FastBase());
        build(home);
        // A run that ends normally here never reached the point, so recovery from it would go
        // untested.
        ASSERT_TRUE(RunUpdater(home, at).killed);
        ASSERT_EQ(RunUpdater(home, 0).exit_code, 0);
        EXPECT_EQ(Differences(expected, Snapshot(home)), "");
    }
    // The fixed seed repeats the same delays from run to run with the same standard library, and
    // the trace names the delay that failed.
    std::mt19937 random(20261217);
    for (int i = 0; i < 4; ++i) {
        const long delay_us = std::uniform_int_distribution<long>(1, 60000)(random);
        SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
        UpdaterHome home(FastBase());
        build(home);
        // The result is ignored because the program may finish before the delay is over. Either
        // way the next run must succeed and give the expected tree.
        RunUpdater(home, 0, delay_us);
        ASSERT_EQ(RunUpdater(home, 0).exit_code, 0);
        EXPECT_EQ(Differences(expected, Snapshot(home)), "");
    }
}

TEST(ClientUpdaterKillTest, Release12RecoversFromAKillAnywhere)
{
    ExpectEveryKillRecovers(BuildRelease12);
}

TEST(ClientUpdaterKillTest, Release5RecoversFromAKillAnywhere)
{
    ExpectEveryKillRecovers(BuildRelease5);
}

TEST(ClientUpdaterKillTest, Release10RecoversFromAKillAnywhere)
{
    ExpectEveryKillRecovers(BuildRelease10);
}

TEST(ClientUpdaterKillTest, Release15RecoversFromAKillAnywhere)
{
    ExpectEveryKillRecovers(BuildRelease15);
}

} // namespace
} // namespace updatertest
