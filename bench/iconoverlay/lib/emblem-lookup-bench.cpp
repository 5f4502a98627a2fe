/*
 * Measures how fast the extension finds a path's emblem, loads its status cache and applies
 * refresh requests. Build creates two sessions, writes a status row for each file, loads the cache
 * from them and then adds 100,000 more cached paths below one folder. The lookups use that shared
 * cache, while the bare SQLite and shell benchmarks read the database files directly. Benchmarks
 * run in the order they are registered, and this matters: the cache load clears the PathCache that
 * the folder lookup depends on, so it comes after the lookups.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/iconoverlay/lib/emblem-bench-home.h"
#include "iconoverlay/lib/emblem-lookup.h"
#include "iconoverlay/lib/path-cache.h"
#include "iconoverlay/lib/refresh-request.h"
#include "lib/filestatus/file-status-info.h"
#include "tests/support/ratio-reporter.h"

// Emblem lookups of 100,000 synced files in two sessions with two profiles
// each, 1 % of them cached as syncing, against a bare loop of the same
// SQLite work on the same files; a folder with 100,000 cached paths below it
// against one file; the cache load against the sqlite3 shell reading the
// same rows, and the refresh requests applied per second.
namespace {

constexpr int kFiles = 100000;
constexpr int kFolders = 100;

// Filled by Build and shared by all benchmarks. The two database paths are kept for the baselines,
// which open the files themselves.
struct World {
    std::unique_ptr<dvtest::EmblemBenchHome> home;
    std::vector<std::string> files;
    std::string big_folder;
    std::string sys_db;
    std::string status_db;
};

World g;

void Build()
{
    g.home = std::make_unique<dvtest::EmblemBenchHome>();
    const uint64_t conn = g.home->db.AddConnection();
    for (const char* name : {"One", "Two"}) {
        const std::string root = g.home->dir / name;
        const uint64_t session = g.home->db.AddSession(conn, root, 2);
        g.home->AddProfiles(session);
    }
    sqlite3* raw = nullptr;
    g.status_db = g.home->db.DbFolder() + "/file-status.sqlite";
    g.sys_db = g.home->db.DbFolder() + "/sys.sqlite";
    sqlite3_open(g.status_db.c_str(), &raw);
    // A single transaction around all the inserts; otherwise SQLite would commit each of the
    // 100,000 rows on its own.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO fstatinfo (path, fileType, syncStatus) VALUES (?, 0, ?)", -1,
                       &insert, nullptr);
    for (int i = 0; i < kFiles; ++i) {
        // Odd files go to session Two and even ones to One. As kFolders is even, a folder number
        // always falls in the same session: files 7 and 107 are both in Two/f7. Each of the 100
        // folders gets 1,000 files.
        const std::string folder =
            g.home->dir / (std::string(i % 2 ? "Two" : "One") + "/f" + std::to_string(i % kFolders));
        // Folders repeat every 100 files, so all of them exist by the time this stops being true.
        if (i < kFolders * 2)
            dvtest::EmblemHome::MakeFolders(folder);
        const std::string path = folder + "/file" + std::to_string(i) + ".txt";
        dvtest::WriteFile(path, "x");
        // Gives 1,000 syncing files, and all of them land in One/f0, because the same remainder
        // picks the folder. Every other folder holds synced files only.
        const int status = i % 100 == 0 ? FSTAT_SYNCING : FSTAT_SYNCED;
        // SQLITE_TRANSIENT makes SQLite keep its own copy, as path ends with this pass while the
        // binding outlives it.
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, status);
        sqlite3_step(insert);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
        g.files.push_back(path);
    }
    sqlite3_finalize(insert);
    // The rows must be committed before PrepareCacheTable, since other connections do not see them
    // until then.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    g.big_folder = g.home->dir / "One/big";
    dvtest::EmblemHome::MakeFolders(g.big_folder);
    PrepareCacheTable();
    // Spreads the entries over 1,000 subfolders of 100 each, so i = 1234 becomes
    // One/big/sub234/x1234. They are cached as synced, and of these paths only the big folder
    // itself is made on disk.
    for (int i = 0; i < kFiles; ++i)
        PathCache::GetInstance().Update(
            g.big_folder + "/sub" + std::to_string(i % 1000) + "/x" + std::to_string(i), FSTAT_SYNCED);
}

void BM_Lookup_Extension(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        IconOverlayInfo info;
        // Moves to another file on each lookup, alternating between the sessions and starting over
        // after the last.
        if (GetIconOverlayInfoByPath(g.files[i++ % g.files.size()], info) != 0 || info.enable != 1)
            state.SkipWithError("lookup failed");
    }
}

// The same reads without anything of the extension: the system database
// opened read-only, its two statements, the path's own fstatinfo row.
void BM_Lookup_BareSqlite(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        const std::string& path = g.files[i++ % g.files.size()];
        sqlite3* db = nullptr;
        sqlite3_open_v2(g.sys_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM system_table WHERE key = 'enable_iconoverlay';", -1, &st,
                           nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
        // The session statement as the file's own path makes it, a GLOB pattern.
        char* sql = sqlite3_mprintf(
            "SELECT st.id, st.status, st.error, st.sync_folder, ct.status, ct.error, ct.package_version FROM "
            "session_table AS st, connection_table AS ct WHERE (('%q' GLOB (replace(sync_folder, '[', '[[]') "
            "|| "
            "'*')) AND (is_daemon_enable = 1) AND (st.conn_id = ct.id)) ORDER BY length(sync_folder) DESC  "
            "LIMIT 1;",
            path.c_str());
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        // The statement keeps its own copy of the SQL, so the text can go as soon as it is
        // prepared.
        sqlite3_free(sql);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
        sqlite3_open_v2(g.status_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db, "SELECT syncStatus FROM fstatinfo WHERE path = ?", -1, &st, nullptr);
        // SQLITE_STATIC is enough here: path refers to an element of g.files, which outlives the
        // statement.
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_ROW)
            state.SkipWithError("no row");
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

void BM_Lookup_FolderOver100000Cached(benchmark::State& state)
{
    for (auto _ : state) {
        IconOverlayInfo info;
        // Everything cached below the folder is synced, so any other status means the lookup gave
        // a wrong answer.
        if (GetIconOverlayInfoByPath(g.big_folder, info) != 0 || info.file_status != FSTAT_SYNCED)
            state.SkipWithError("lookup failed");
    }
}

void BM_Lookup_OneFile(benchmark::State& state)
{
    for (auto _ : state) {
        IconOverlayInfo info;
        // Always the same file, Two/f1/file1.txt, which is synced. The folder benchmark repeats a
        // single path as well, so the two differ in what lies below the path.
        if (GetIconOverlayInfoByPath(g.files[1], info) != 0)
            state.SkipWithError("lookup failed");
    }
}

void BM_LoadCache_100000(benchmark::State& state)
{
    for (auto _ : state) {
        // Emptying the cache is kept off the clock, and without it later rounds would load into a
        // cache already filled.
        state.PauseTiming();
        PathCache::GetInstance().Clear();
        state.ResumeTiming();
        PrepareCacheTable();
    }
}

void BM_LoadCache_Sqlite3Shell(benchmark::State& state)
{
    // The shell reads and prints every row, with the output thrown away. Its time includes
    // starting the process.
    const std::string cmd = "sqlite3 " + g.status_db + " 'select path, syncStatus from fstatinfo' >/dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
    }
}

// Ignores every refresh, so only the handling of the request is timed.
class NoTarget : public RefreshTarget {
public:
    void RefreshAll() override {}
    void RefreshPath(const std::string&) override {}
};

void BM_ApplyRefreshes(benchmark::State& state)
{
    NoTarget target;
    std::vector<PObject> requests;
    // The parity matches the one in Build, so each request names the sync folder its file is in:
    // request 1 is file1.txt in Two, reported as "uptodate".
    for (int i = 0; i < 1000; ++i) {
        PObject r;
        r["command"] = "refresh_path_single";
        r["sync_status"] = i % 2 ? "uptodate" : "syncing";
        r["refresh_path"] = g.files[static_cast<size_t>(i)];
        r["sync_folder"] = g.home->dir / (i % 2 ? "Two" : "One");
        requests.push_back(r);
    }
    size_t i = 0;
    for (auto _ : state)
        handle_request(requests[i++ % requests.size()], target);
    // One request per iteration, so the items per second are requests per second.
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Lookup_Extension)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_BareSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_FolderOver100000Cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_OneFile)->Unit(benchmark::kMicrosecond);
// A fixed count becomes part of the benchmark's name, which is why main asks for "/iterations:5"
// on the two cache loads and not on the lookups.
BENCHMARK(BM_LoadCache_100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadCache_Sqlite3Shell)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyRefreshes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Has to finish before any benchmark runs, as they index g.files and use the home without
    // checking that either is there.
    Build();
    dvtest::RunAndPrintRatios({
        {"lookup of a synced file, extension / bare SQLite (target <= 2)", "BM_Lookup_Extension",
         "BM_Lookup_BareSqlite"},
        {"folder over 100,000 cached paths / one file (target <= 2)", "BM_Lookup_FolderOver100000Cached",
         "BM_Lookup_OneFile"},
        {"cache load of 100,000 rows / sqlite3 shell (target <= 2)", "BM_LoadCache_100000/iterations:5",
         "BM_LoadCache_Sqlite3Shell/iterations:5"},
    });
    g = World();
    return 0;
}
