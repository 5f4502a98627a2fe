/*
 * Times the same database upgrade done in two ways and prints the ratio. A template home folder is
 * built once with SQL fixtures and generated rows, and the reference is written out once as a
 * shell script with its SQL files. Each iteration then replaces the working folder with a fresh
 * copy of the template, untimed, and runs either the updater or the script on it. The paths are
 * globals because the benchmark functions take just a state; main must fill them, then build the
 * template, then the script, before it runs the benchmarks.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/client-updater/client-updater-core.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/util/password-obfuscation.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

// Upgrades a release 10 folder whose session holds 100,000 event rows and
// whose history holds 100,000 entries to release 17, against the sqlite3
// shell running the same SQL on the same files, each edit on a copy made
// with ".backup" and put back with ".restore", as the upgrade does it with
// SQLite's backup API. Both start from a fresh copy of one template.
namespace {

namespace fs = std::filesystem;

const int kRows = 100000;

std::string g_dir;      // everything the benchmark makes
std::string g_template; // the template's home folder
std::string g_work;     // the home folder each run works in
std::string g_script;   // the reference as a shell script

// Does not return, so callers can go on without checking a result.
void Fail(const std::string& what)
{
    std::fprintf(stderr, "client-updater-bench: %s\n", what.c_str());
    std::exit(1);
}

// sqlite3_open creates a missing file, which is how the template's databases come into being.
// sqlite3_exec runs the whole text, however many statements it has. When the open itself fails,
// error is still null and the message comes from the handle.
void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    char* error = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        Fail(path + ": " + (error != nullptr ? error : sqlite3_errmsg(db)));
    sqlite3_close(db);
}

std::string Fixture(const std::string& name, const std::map<std::string, std::string>& substitutions = {})
{
    std::string sql = dvtest::ReadFile(std::string(DV_UPDATER_FIXTURES) + "/" + name);
    if (sql.empty())
        Fail("no fixture " + name);
    for (const auto& [mark, value] : substitutions) {
        // The search resumes behind the inserted value, so a value that contains the mark is not
        // replaced again and the loop ends. With a mark at offset 10 and a value of 5 characters,
        // the next search starts at 15.
        for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + value.size()))
            sql.replace(at, mark.size(), value);
    }
    return sql;
}

void MakeTemplate()
{
    // Must come before fs::canonical, which fails on a path that does not exist.
    fs::create_directories(g_template);
    const std::string home = fs::canonical(g_template).string();
    for (const char* dir :
         {"/RealSync", "/Photos", "/Unused", "/.Driftvale/app/conf", "/.Driftvale/Driftvale-data/db",
          "/.Driftvale/Driftvale-data/session/1/db", "/.Driftvale/Driftvale-data/session/1/conf"})
        fs::create_directories(home + dir);
    // The link's target is an absolute path into the template, so the link in a working copy still
    // leads to the template's RealSync.
    fs::create_directory_symlink(home + "/RealSync", home + "/SyncLink");
    const std::string old = home + "/.Driftvale/Driftvale-data";
    std::string password;
    SyncPassEnc("proxy-secret", password);
    // The fixture is loaded first and its release number then overwritten with 10, while sync_mode
    // is added just where the fixture has none. The paths put in for @HOME@ name the template's
    // folders, which stay in place while the working copy is replaced.
    Exec(old + "/db/sys.sqlite",
         Fixture("release-9-sys.sql", {{"@HOME@", home}, {"@PROXY_PASS@", password}}) +
             "INSERT OR REPLACE INTO system_table VALUES ('release_version', 10);"
             "INSERT OR IGNORE INTO system_table VALUES ('sync_mode', 0);");
    Exec(old + "/db/filter.sqlite", Fixture("filter-db-old.sql"));
    const std::string n = std::to_string(kRows);
    // The recursive query counts i from 1 to kRows and spreads the files over 100 folders: i = 205
    // gives /home/u/Sync/folder5/file205.txt.
    Exec(old + "/db/history.sqlite",
         Fixture("history-old.sql") +
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
             ") INSERT INTO history_table (path) SELECT '/home/u/Sync/folder' || (i % 100) || '/file' || i" +
             " || '.txt' FROM n;");
    // Row values follow from i, so each build gives the same data. For i = 205 the id is 215, the
    // size 1435, the time 1500000205 and the path dir5/f205.txt.
    Exec(old + "/session/1/db/event-db.sqlite",
         Fixture("event-db-v7.sql") +
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
             ") INSERT INTO eventinfo (id, fileType, isExist, syncID, maxSyncID, fileSize, fileModTime," +
             " fileCheckSum, baseName, path, updateClient, macHash, inode, execBit) SELECT i + 10, 1, 1, i, "
             "i," +
             " i * 7, 1500000000 + i, printf('%032x', i * 2654435761), 'f' || i || '.txt', 'dir' || (i % "
             "100)" +
             " || '/f' || i || '.txt', 'linux', NULL, i, 0 FROM n;");
    dvtest::WriteFile(old + "/session/1/conf/blacklist.filter",
                      "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_prefix = \"~\"\n");
    dvtest::WriteFile(home + "/.Driftvale/app/conf/force-hash-check-list.filter", "[Version]\nmajor = 1\n");
}

// A run changes its folder for good, so it cannot be used twice. copy_symlinks keeps SyncLink a
// link; without it the copy would follow the link instead of recreating it.
void FreshCopy()
{
    fs::remove_all(g_work);
    fs::copy(g_template, g_work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The reference: every edit the upgrade makes, in its order, as sqlite3
// shell runs on working copies.
std::string MakeReference()
{
    // The SQL and the script are built once, before any timing. The paths under g_work are just
    // text here, so that folder need not exist yet.
    const std::string home = fs::canonical(g_template).string();
    const std::string old = g_work + "/.Driftvale/Driftvale-data";
    const std::string data = g_work + "/.Driftvale/data";
    std::vector<std::pair<std::string, std::string>> sql_files; // name, sql
    // Makes the script stop at the first command that fails and exit non-zero, which is how
    // BM_Sqlite3ShellFromRelease10 learns of it.
    std::string script = "set -e\n";
    int serial = 0;
    // One database edited through a copy; what runs on it is the SQL.
    const auto edit = [&](const std::string& db, const std::string& sql) {
        // The serial number gives each edit its own SQL file. The system database is edited
        // several times, and a name taken from the database alone would overwrite earlier SQL
        // before the script runs.
        const std::string file = g_dir + "/ref-" + std::to_string(++serial) + ".sql";
        dvtest::WriteFile(file, sql);
        script += "sqlite3 '" + db + "' \".backup '" + db + ".bak'\"\n";
        // With -bail the shell stops at the first failing statement and exits non-zero. set -e
        // then ends the script before the restore, so a half-edited copy is not put back.
        script += "sqlite3 -bail '" + db + ".bak' < '" + file + "'\n";
        script += "sqlite3 '" + db + "' \".restore '" + db + ".bak'\"\n";
        // A copy switched to WAL mode can have -wal and -shm files beside it. They go with the
        // copy, so that the next edit of this database starts without them; -f accepts that they
        // may not exist.
        script += "rm -f '" + db + ".bak' '" + db + ".bak-wal' '" + db + ".bak-shm'\n";
    };
    const std::string begin = "BEGIN IMMEDIATE;";
    // Goes in front of BEGIN because SQLite cannot change into or out of WAL mode inside a
    // transaction.
    const std::string wal = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
    const auto version = [](int v) {
        return "insert or replace into system_table values ('release_version', " + std::to_string(v) + ");";
    };
    // Step 10.
    edit(old + "/db/sys.sqlite",
         begin + "UPDATE session_table SET sync_folder = '" + home + "/RealSync/' WHERE id = 1;" +
             "UPDATE session_table SET sync_folder = '" + home + "/Photos/' WHERE id = 7;" +
             "UPDATE session_table SET sync_folder = '" + home + "/Unused/' WHERE id = 4294967299;" +
             kReleaseTenConnectionTable +
             "INSERT or IGNORE INTO system_table VALUES ('target_client_version', 0);" + version(11) +
             "COMMIT;");
    // Step 11: the event database, the filter database, the system database.
    edit(old + "/session/1/db/event-db.sqlite", wal + begin + kEventTableVersionEight + "COMMIT;");
    edit(old + "/db/filter.sqlite", wal + begin + kFilterDbSchema + kFilterDbResumeTables + "COMMIT;" +
                                        "INSERT INTO white_list_table (sess_id, sync_id, filter_type, "
                                        "filter_desc) VALUES (1, 0, -12, '*');" +
                                        "insert or replace into config_table values ('version', 2);");
    // Reads the list from the template's home and not from the working copy; the two have the same
    // content, as the working folder is a copy.
    script += "cp '" + home + "/.Driftvale/app/conf/force-hash-check-list.filter' '" + old +
              "/session/1/conf/force-hash-check-list.filter'\n";
    edit(old + "/db/sys.sqlite",
         begin + kReleaseElevenConnectionTable + kReleaseElevenSessionTable +
             "INSERT or IGNORE INTO system_table VALUES ('last_query_package_version', 0);" + version(12) +
             "COMMIT;");
    // Step 12.
    edit(old + "/db/sys.sqlite", begin + kReleaseTwelveConnectionTable +
                                     "INSERT OR REPLACE into system_table values ('open_folder', '" + home +
                                     "/RealSync');" + version(13) + "COMMIT;");
    // Step 13: the databases copied into data/db, the history and the
    // system database edited there.
    script += "mkdir -p '" + data + "/db' '" + data + "/session/1/conf'\n";
    // These backups go straight to the new place, with no restore. The folder has to exist by
    // then, since SQLite creates a missing file but not a missing directory.
    for (const char* name : {"sys.sqlite", "filter.sqlite", "history.sqlite"})
        script += "sqlite3 '" + old + "/db/" + name + "' \".backup '" + data + "/db/" + name + "'\"\n";
    // The * stands outside the quotes so that the shell expands it, while the folder names stay
    // quoted.
    script += "cp '" + old + "/session/1/conf/'*.filter '" + data + "/session/1/conf/'\n";
    const std::string history = g_dir + "/ref-history.sql";
    dvtest::WriteFile(history, "BEGIN TRANSACTION;INSERT OR IGNORE INTO config_table (key, value) VALUES "
                               "('update_cnt', '0');INSERT OR REPLACE INTO config_table VALUES "
                               "('release_version', 14);END TRANSACTION;");
    script += "sqlite3 '" + data + "/db/history.sqlite' < '" + history + "'\n";
    const std::string fourteen = g_dir + "/ref-fourteen.sql";
    dvtest::WriteFile(fourteen, version(14));
    script += "sqlite3 '" + data + "/db/sys.sqlite' < '" + fourteen + "'\n";
    // Has to come after the copies above, which read from this folder; the later steps work under
    // data alone.
    script += "rm -rf '" + old + "'\n";
    // Steps 14 to 16.
    edit(data + "/db/sys.sqlite", begin + kReleaseFourteenSchema + "COMMIT;" + version(15));
    script += "rm -f '" + data + "/db/filter.sqlite'\n";
    script += "rm -f '" + data + "/db/history.sqlite'\n";
    edit(data + "/db/sys.sqlite", begin + kReleaseFifteenSchema + "COMMIT;" + version(16));
    edit(data + "/db/sys.sqlite", begin + kReleaseSixteenSchema + "COMMIT;" + version(17));
    const std::string path = g_dir + "/reference.sh";
    dvtest::WriteFile(path, script);
    return path;
}

void BM_ClientUpdaterFromRelease10(benchmark::State& state)
{
    // Update() is given no path, so the working folder is made the home folder before the first
    // call.
    setenv("HOME", g_work.c_str(), 1);
    for (auto _ : state) {
        // Deleting and copying the folder is setup that both sides share; timing it would pull the
        // ratio towards 1.
        state.PauseTiming();
        FreshCopy();
        state.ResumeTiming();
        if (ClientUpdaterCore().Update() != 0) {
            state.SkipWithError("the upgrade failed");
            break;
        }
    }
}

void BM_Sqlite3ShellFromRelease10(benchmark::State& state)
{
    // The output is thrown away, so the exit status alone tells whether the reference worked.
    const std::string command = "sh '" + g_script + "' > /dev/null 2>&1";
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the reference failed");
            break;
        }
    }
}

// Real time is needed because the script's work happens in child processes, whose CPU time is not
// this process's own. The iteration count and the real time setting become part of the run's name,
// so main's PrintRatio arguments must change along with them.
BENCHMARK(BM_ClientUpdaterFromRelease10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Sqlite3ShellFromRelease10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::TempDir dir;
    g_dir = dir.path();
    g_template = dir.path() + "/template";
    g_work = dir.path() + "/work";
    // MakeTemplate comes before MakeReference, which resolves the template's path and would fail
    // if the folder were missing.
    MakeTemplate();
    g_script = MakeReference();
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("release 10 with 100,000 event rows and history entries to release 17, against the "
                        "sqlite3 shell running the same SQL on copies",
                        "BM_ClientUpdaterFromRelease10/iterations:5/real_time",
                        "BM_Sqlite3ShellFromRelease10/iterations:5/real_time");
    benchmark::Shutdown();
    return 0;
}
