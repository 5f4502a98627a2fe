// A page of the sync log's query, its count and its 200 entries, from a
// history of 1,000,000 entries, against the same statements run by the
// sqlite3 shell; and a keyword over the whole history against the shell.
// Each page of the UI's road must also stay under 100 ms; main prints the
// ratios and the shell's query plans.
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "lib/history-db/history-db.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

namespace {

// The INSERT in History repeats this number as a literal, so the two must change together. It is
// an exact multiple of kPageRows, which makes kLastPage 5000 a full page; with a remainder the
// oldest entries would lie on a page past kLastPage.
constexpr int kEntries = 1000000;
constexpr int kPageRows = 200;
constexpr int kLastPage = kEntries / kPageRows;

const char* const kColumns = "SELECT session_id, action, update_time, is_dir, name, path, opt, sync_folder "
                             "FROM history_table";

// HistoryDB::initialize goes first because the raw connection then updates config_table and fills
// history_table, which must exist by then. The destructor body runs before the members go, so the
// database is closed while dir is still there.
struct History {
    History()
    {
        path = dir.path() + "/history.sqlite";
        HistoryDB::getInstance().initialize(path);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // One recursive INSERT inside one transaction makes all the rows, without a commit for
        // each. Row 1000 gets session 1, action 1, update_time 1600001000, is_dir 0 and the name
        // "report 1000.odt". Every thousandth row is named so, which leaves 1,000 rows for the
        // keyword "report" to find. Times rise with i, so the highest i is the newest entry.
        sqlite3_exec(
            db,
            "PRAGMA journal_mode = OFF; BEGIN;"
            "UPDATE config_table SET value = '2000000' WHERE key = 'rotate_cnt';"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
            "INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, opt, "
            "sync_folder) SELECT i % 5 + 1, (i % 4) * 16 + 1, 1600000000 + i, i % 9 = 0, "
            "CASE WHEN i % 1000 = 0 THEN 'report ' || i || '.odt' ELSE 'photo ' || i || '.jpg' END, "
            "'/home/user/Driftvale/folder ' || (i % 100) || '/photo ' || i || '.jpg', '', 'Driftvale' "
            "FROM n; COMMIT;",
            nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~History() { HistoryDB::getInstance().destroy(); }

    dvtest::TempDir dir;
    std::string path;
};

History& Shared()
{
    // Built on the first call and kept until the program exits, so the benchmarks and the query
    // plans in main read the same rows.
    static History history;
    return history;
}

HistoryDB::Filter PageFilter(int page, const char* keyword)
{
    HistoryDB::Filter filter;
    filter.is_distinct = false;
    // Pages count from 1: page 1 starts at row 0, page 5000 at row 999,800. A page of 0 would wrap
    // to a huge unsigned start.
    filter.start = static_cast<uint32_t>((page - 1) * kPageRows);
    filter.limit = kPageRows;
    if (keyword)
        filter.key_word = keyword;
    return filter;
}

// The two statements HistoryDB runs for the page, the count and the rows,
// with the values in place; prefix goes before each.
std::string ShellSql(int page, const char* keyword, const std::string& prefix = "")
{
    // The keyword goes in as it stands, so it must hold no quote, percent sign or underscore. The
    // backslash after ESCAPE reaches sqlite3 unchanged, because inside the shell's double quotes a
    // backslash before a single quote is an ordinary character.
    const std::string where = keyword ? std::string(" WHERE 1 AND name LIKE '%") + keyword + "%' ESCAPE '\\'"
                                      : std::string(" WHERE 1");
    return prefix + "SELECT count(id) FROM history_table" + where + "; " + prefix + kColumns + where +
           " ORDER BY update_time DESC, id DESC LIMIT " + std::to_string(kPageRows) + " OFFSET " +
           std::to_string((page - 1) * kPageRows) + ";";
}

void LogPage(benchmark::State& state, int page, const char* keyword)
{
    // Makes the history before the timed loop starts, so its building is not measured.
    Shared();
    HistoryDB& history = HistoryDB::getInstance();
    for (auto _ : state) {
        const HistoryDB::Filter filter = PageFilter(page, keyword);
        std::list<HistoryDB::Entry> entries;
        const int count = history.entryCount(filter);
        // A negative result is a failure, and an empty list is treated as one too, since each page
        // asked for here has rows. The count runs first, as in ShellSql.
        if (count < 0 || history.dumpEntries(filter, entries) < 0 || entries.empty()) {
            state.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(entries);
    }
}

void ShellPage(benchmark::State& state, int page, const char* keyword)
{
    // The command is put together outside the loop, but each round still pays for starting a shell
    // and sqlite3 and for opening the database. The rows are printed to /dev/null.
    const std::string command =
        "sqlite3 '" + Shared().path + "' \"" + ShellSql(page, keyword) + "\" >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed");
            break;
        }
    }
}

void BM_LogPageFirst(benchmark::State& state)
{
    LogPage(state, 1, nullptr);
}
void BM_LogPageMiddle(benchmark::State& state)
{
    LogPage(state, kLastPage / 2, nullptr);
}
void BM_LogPageLast(benchmark::State& state)
{
    LogPage(state, kLastPage, nullptr);
}
void BM_ShellPageFirst(benchmark::State& state)
{
    ShellPage(state, 1, nullptr);
}
void BM_ShellPageLast(benchmark::State& state)
{
    ShellPage(state, kLastPage, nullptr);
}
void BM_LogKeyword(benchmark::State& state)
{
    LogPage(state, 1, "report");
}
void BM_ShellKeyword(benchmark::State& state)
{
    ShellPage(state, 1, "report");
}

// Wall time is needed because the shell's work happens in a child process, which this process's
// CPU time would miss. It also adds "/real_time" to the names that main looks up.
BENCHMARK(BM_LogPageFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogPageMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogPageLast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellPageFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellPageLast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogKeyword)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellKeyword)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("first page of 1,000,000 / sqlite3 shell (at most 1.5)", "BM_LogPageFirst/real_time",
                        "BM_ShellPageFirst/real_time");
    reporter.PrintRatio("last page of 1,000,000 / sqlite3 shell (at most 1.5)", "BM_LogPageLast/real_time",
                        "BM_ShellPageLast/real_time");
    reporter.PrintRatio("keyword over 1,000,000 / sqlite3 shell (at most 2)", "BM_LogKeyword/real_time",
                        "BM_ShellKeyword/real_time");
    for (const char* page :
         {"BM_LogPageFirst/real_time", "BM_LogPageMiddle/real_time", "BM_LogPageLast/real_time"})
        std::printf("%s: %.1f ms (each page under 100 ms)\n", page, reporter.TimeOf(page));
    // Four statements are explained: the count and the rows of the last page, then the same two
    // for the keyword.
    const std::string plan = "sqlite3 '" + Shared().path + "' \"" +
                             ShellSql(kLastPage, nullptr, "EXPLAIN QUERY PLAN ") +
                             ShellSql(1, "report", "EXPLAIN QUERY PLAN ") + "\"";
    std::printf("query plans:\n");
    // The child writes to the same output by itself, so the heading must leave this process's
    // buffer first or it could appear after the plans.
    std::fflush(stdout);
    return std::system(plan.c_str()) == 0 ? 0 : 1;
}
