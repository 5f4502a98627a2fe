/*
 * Times HistoryDB appends and default dumps against hand-written SQLite statements and prints how
 * they compare. main first builds two template files in a temporary directory, HistoryDB supplying
 * the tables and plain SQL the rows. The append benchmarks copy a template to work.sqlite with the
 * clock paused, while the dump benchmarks open full.sqlite itself. They share g_dir and the one
 * HistoryDB instance, so a benchmark that calls initialize must call destroy before the next one
 * starts. RatioReporter keeps the measured times by benchmark name, and PrintRatio looks them up
 * there.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "lib/history-db/history-db.h"
#include "tests/support/temp-dir.h"

// Appends into a full history of 100,000 entries against a bare loop of the
// same INSERT and counter UPDATE, each benchmark on its own copy of one
// file; the ratios are printed at the end.
namespace {

// Set by main before the first call of Path; the directory itself belongs to main's TempDir.
std::string g_dir;

std::string Path(const std::string& name)
{
    return g_dir + "/" + name;
}

int Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Closed after a failed open too, since sqlite3_open can hand back a handle together with an
    // error; closing a null handle does nothing.
    sqlite3_close(db);
    return rc;
}

// A full history file as HistoryDB makes it, holding `entries` entries
// with rotate_cnt `entries`.
void MakeTemplate(const std::string& name, int entries)
{
    HistoryDB& db = HistoryDB::getInstance();
    if (db.initialize(Path(name)) != 0)
        std::abort();
    // Let go of before Exec, so that the rows go in through a connection of their own and the
    // shared instance is free for the benchmarks.
    db.destroy();
    const std::string n = std::to_string(entries);
    // The recursive query counts i from 1 to n, and one transaction covers all rows. Entry 250
    // gets the path /home/u/Sync/folder50/file250.txt and the time 1700000250; since i is in the
    // file name, no path occurs twice. The UPDATE adds no rows, so both keys must already be in
    // config_table. With the limit equal to the row count, the very next append is one too many.
    if (Exec(Path(name),
             "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                 ") INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, "
                 "opt, sync_folder) SELECT 1, 17, 1700000000 + i, 0, 'file' || i || '.txt', "
                 "'/home/u/Sync/folder' || (i % 100) || '/file' || i || '.txt', '', 'Sync' FROM n;"
                 "UPDATE config_table SET value = " +
                 n + " WHERE key IN ('update_cnt', 'rotate_cnt'); COMMIT;") != SQLITE_OK)
        std::abort();
}

void CopyFile(const std::string& from, const std::string& to)
{
    const std::string bytes = dvtest::ReadFile(from);
    dvtest::WriteFile(to, bytes);
}

// Depends on i alone, so HistoryDB and the bare loop store the same rows. The paths lie outside
// the template's folders, and the times are later than the template's last one, 1700100000.
HistoryDB::Entry EntryFor(int i)
{
    HistoryDB::Entry e;
    e.name = "new" + std::to_string(i) + ".txt";
    e.path = "/home/u/Sync/new/new" + std::to_string(i) + ".txt";
    e.sync_folder = "Sync";
    e.session_id = 1;
    e.update_time = 1800000000u + static_cast<uint32_t>(i);
    e.action = DriftvaleClient::FA_DOWNLOAD;
    return e;
}

void SetPerAppend(benchmark::State& state, int appends)
{
    // A rate that is then inverted: the time divided by appends * iterations, which is seconds per
    // append. The plain "appends" counter below carries no flag, so RatioReporter reads back the
    // number as it was set.
    state.counters["per_append"] =
        benchmark::Counter(static_cast<double>(appends) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["appends"] = appends;
}

// `appends` calls of updateEntry into a copy of the template.
void AppendThroughHistoryDB(benchmark::State& state, const char* tmpl, int appends)
{
    HistoryDB& db = HistoryDB::getInstance();
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(Path(tmpl), Path("work.sqlite"));
        if (db.initialize(Path("work.sqlite")) != 0)
            state.SkipWithError("initialize failed");
        state.ResumeTiming();
        for (int i = 0; i < appends; ++i) {
            if (db.updateEntry(EntryFor(i)) != 0) {
                state.SkipWithError("updateEntry failed");
                break;
            }
        }
        // Closing is not timed, and it must happen before the next pass copies a fresh template
        // over work.sqlite.
        state.PauseTiming();
        db.destroy();
        state.ResumeTiming();
    }
    SetPerAppend(state, appends);
}

// The same statements by hand, one transaction per entry; `trim` adds the
// plain OFFSET trim for comparison.
void AppendBare(benchmark::State& state, int appends, bool trim)
{
    for (auto _ : state) {
        state.PauseTiming();
        CopyFile(Path("full.sqlite"), Path("work.sqlite"));
        sqlite3* db = nullptr;
        sqlite3_open(Path("work.sqlite").c_str(), &db);
        // A locked database is waited for up to 300,000 ms, five minutes, before a statement fails
        // as busy.
        sqlite3_busy_timeout(db, 300000);
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* count = nullptr;
        sqlite3_stmt* drop = nullptr;
        // Prepared once per copy and off the clock, so the timed loop pays for binding, stepping
        // and resetting but not for parsing SQL.
        sqlite3_prepare_v2(
            db,
            "INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, opt, "
            "sync_folder) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "UPDATE config_table SET value = value+1 WHERE key = 'update_cnt';", -1,
                           &count, nullptr);
        // Skips the newest rotate_cnt ids and deletes the rest. SQLite takes OFFSET only after a
        // LIMIT, and -1 means no limit. With 100,001 rows and a rotate_cnt of 100,000 one row is
        // left to delete, the one with the lowest id, but the query has to step over 100,000
        // others to find it.
        sqlite3_prepare_v2(
            db,
            "DELETE FROM history_table WHERE id IN (SELECT id FROM history_table ORDER BY id DESC "
            "LIMIT -1 OFFSET (SELECT value FROM config_table where key = 'rotate_cnt'));",
            -1, &drop, nullptr);
        state.ResumeTiming();
        for (int i = 0; i < appends; ++i) {
            const HistoryDB::Entry e = EntryFor(i);
            sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(e.session_id));
            sqlite3_bind_int64(insert, 2, e.action);
            sqlite3_bind_int64(insert, 3, e.update_time);
            sqlite3_bind_int64(insert, 4, e.is_dir ? 1 : 0);
            // SQLITE_TRANSIENT makes SQLite copy the text. A reset keeps the bindings, so without
            // the copy the statement would still point into e after this pass has destroyed it.
            sqlite3_bind_text(insert, 5, e.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, e.path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, e.opt.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 8, e.sync_folder.c_str(), -1, SQLITE_TRANSIENT);
            int rc = sqlite3_step(insert);
            // A statement must be reset before it can be bound again on the next pass. rc keeps
            // the result of the step, and each later step runs only if the one before gave
            // SQLITE_DONE, so the first failure reaches the check at the end. Resetting a
            // statement that was not stepped does no harm.
            sqlite3_reset(insert);
            if (rc == SQLITE_DONE)
                rc = sqlite3_step(count);
            sqlite3_reset(count);
            if (rc == SQLITE_DONE && trim)
                rc = sqlite3_step(drop);
            sqlite3_reset(drop);
            if (rc != SQLITE_DONE || sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
                state.SkipWithError("bare append failed");
                break;
            }
        }
        state.PauseTiming();
        // The statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones. If the loop broke off inside a transaction, closing rolls it back.
        sqlite3_finalize(insert);
        sqlite3_finalize(count);
        sqlite3_finalize(drop);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    SetPerAppend(state, appends);
}

void BM_Append10000_Full_HistoryDB(benchmark::State& state)
{
    AppendThroughHistoryDB(state, "full.sqlite", 10000);
}
void BM_Append10000_Full_Bare(benchmark::State& state)
{
    AppendBare(state, 10000, false);
}
// Only 200 appends, as each one walks the whole history; the comparison with the 10,000 bare ones
// works because both are reduced to the time of one append.
void BM_Append200_Full_PlainOffsetTrim(benchmark::State& state)
{
    AppendBare(state, 200, true);
}
// The same 2,000 appends as the next benchmark, but with a limit of 1,000 instead of 100,000, so
// that their ratio shows how far the cost of an append depends on the length of the history.
void BM_Append2000_At1000_HistoryDB(benchmark::State& state)
{
    AppendThroughHistoryDB(state, "small.sqlite", 2000);
}
void BM_Append2000_At100000_HistoryDB(benchmark::State& state)
{
    AppendThroughHistoryDB(state, "full.sqlite", 2000);
}

void BM_DumpDefault_At100000(benchmark::State& state)
{
    HistoryDB& db = HistoryDB::getInstance();
    if (db.initialize(Path("full.sqlite")) != 0)
        state.SkipWithError("initialize failed");
    const HistoryDB::Filter filter;
    // Reused for every pass, so the test for 5 entries holds only if dumpEntries replaces the
    // contents instead of adding to them.
    std::list<HistoryDB::Entry> entries;
    for (auto _ : state) {
        if (db.dumpEntries(filter, entries) != 0 || entries.size() != 5)
            state.SkipWithError("dumpEntries failed");
    }
    db.destroy();
}

// The grouped query with bare columns, for reference.
void BM_DumpDefault_At100000_PlainGroupBy(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open(Path("full.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // The template has no path twice, so grouping yields 100,000 groups of one row, which are then
    // sorted to keep five: those with the times 1700100000 down to 1700099996.
    sqlite3_prepare_v2(db,
                       "SELECT session_id, action, update_time, is_dir, name, path, opt, sync_folder FROM "
                       "history_table WHERE 1 GROUP BY path ORDER BY update_time DESC LIMIT 5 offset 0;",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(stmt);
        if (rows != 5)
            state.SkipWithError("query failed");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// RatioReporter relies on milliseconds here when it converts to seconds. Setting the iterations
// also adds to the reported name, as in BM_DumpDefault_At100000/iterations:20/real_time, which is
// why times are looked up by prefix.
#define DV_HISTORY_BENCH(fn, n) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(n)
DV_HISTORY_BENCH(BM_Append10000_Full_HistoryDB, 2);
DV_HISTORY_BENCH(BM_Append10000_Full_Bare, 2);
DV_HISTORY_BENCH(BM_Append200_Full_PlainOffsetTrim, 1);
DV_HISTORY_BENCH(BM_Append2000_At1000_HistoryDB, 3);
DV_HISTORY_BENCH(BM_Append2000_At100000_HistoryDB, 3);
DV_HISTORY_BENCH(BM_DumpDefault_At100000, 20);
DV_HISTORY_BENCH(BM_DumpDefault_At100000_PlainGroupBy, 20);

// Keeps each benchmark's real and CPU time per append (or per call), in
// seconds, for the ratios. On a busy machine the CPU time is the steadier.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // A failed run leaves no entry, so its ratio comes out as "not measured".
            if (run.error_occurred)
                continue;
            const auto appends = run.counters.find("appends");
            // The dump benchmarks set no "appends" counter and count as one call. A pass of 500 ms
            // with 10,000 appends gives 500 / 1e3 / 10000 = 0.00005 s per append.
            const double per = appends != run.counters.end() ? appends->second.value : 1;
            times[run.benchmark_name()] = {run.GetAdjustedRealTime() / 1e3 / per,
                                           run.GetAdjustedCPUTime() / 1e3 / per};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::pair<double, double> Time(const std::string& prefix) const
    {
        // The added slash keeps BM_DumpDefault_At100000 from also matching
        // BM_DumpDefault_At100000_PlainGroupBy.
        for (const auto& [name, time] : times)
            if (name.rfind(prefix + "/", 0) == 0)
                return time;
        return {-1, -1};
    }
    std::map<std::string, std::pair<double, double>> times;
};

// A target of 0 marks a figure given for reference only.
void PrintRatio(const RatioReporter& r, const char* what, const char* ours, const char* reference,
                double target)
{
    const auto a = r.Time(ours);
    const auto b = r.Time(reference);
    // Time gives -1 for a benchmark that failed or was filtered out; the test also keeps zero out
    // of the divisors.
    if (a.first <= 0 || b.first <= 0 || b.second <= 0) {
        std::printf("%-46s not measured\n", what);
        return;
    }
    const double real = a.first / b.first;
    const double cpu = a.second / b.second;
    // One of the two ratios within the target is enough: real 1.62 and cpu 1.41 against 1.50 count
    // as met. A miss is only printed and does not change the exit code.
    if (target <= 0)
        std::printf("%-46s real %.3f, cpu %.3f\n", what, real, cpu);
    else
        std::printf("%-46s real %.3f, cpu %.3f (target <= %.2f) %s\n", what, real, cpu, target,
                    real <= target || cpu <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv. With a filter among them, ratios that lack a side
    // are still listed, as not measured.
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("DV_BENCH_DIR");
    // An unset and an empty DV_BENCH_DIR both fall back to /dev/shm, which Linux keeps in memory.
    // dir has to live until main ends, since the files under g_dir are used until then.
    dvtest::TempDir dir(base && *base ? base : "/dev/shm");
    g_dir = dir.path();
    MakeTemplate("full.sqlite", 100000);
    MakeTemplate("small.sqlite", 1000);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nper append, real time, %s:\n", g_dir.c_str());
    PrintRatio(reporter, "10,000 appends at 100,000: HistoryDB / bare", "BM_Append10000_Full_HistoryDB",
               "BM_Append10000_Full_Bare", 1.5);
    PrintRatio(reporter, "append, full at 100,000 / full at 1,000", "BM_Append2000_At100000_HistoryDB",
               "BM_Append2000_At1000_HistoryDB", 1.3);
    PrintRatio(reporter, "plain OFFSET trim / bare (for reference)", "BM_Append200_Full_PlainOffsetTrim",
               "BM_Append10000_Full_Bare", 0);
    const auto dump = reporter.Time("BM_DumpDefault_At100000");
    if (dump.first > 0)
        std::printf("%-46s real %.2f ms, cpu %.2f ms\n", "default dumpEntries at 100,000", dump.first * 1e3,
                    dump.second * 1e3);
    PrintRatio(reporter, "dumpEntries / plain GROUP BY (for reference)", "BM_DumpDefault_At100000",
               "BM_DumpDefault_At100000_PlainGroupBy", 0);
    benchmark::Shutdown();
    return 0;
}
