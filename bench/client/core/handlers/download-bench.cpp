// Downloads by the real daemon from the real test server over loopback TLS,
// each against its reference of the same run:
// - the initial download of 10,000 files of 4 KiB in 1,000 folders, and of
//   5 files of 200 MiB, against `rsync -a` and `rsync -a --fsync` pulling
//   the same tree from an rsync daemon on 127.0.0.1 (time ratio);
// - a 4 KiB edit in a 1 GiB file: the content bytes the server sent against
//   the delta `rdiff delta` makes for it (byte ratio);
// - the daemon's (and the test server's) CPU seconds and the transactions
//   the daemon commits to the session's event database per downloaded file,
//   and the commits per echo (a change it already holds, pulled again after
//   its pull position was lost).
// The test server stores each tree before the daemon starts; each daemon
// benchmark notes the load average it ended with.
// The figures are printed after the benchmark table. Run by scripts/bench,
// not by scripts/test.
#include <sqlite3.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/support/bench-figures.h"
#include "bench/support/sync-run.h"
#include "bench/support/transfer-bench.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::TransferSource;
using dvtest::TreeSummary;

constexpr uint32_t kMtime = dvtest::kSourceMtime;

struct Figures {
    // The initial downloads of either shape and the edit.
    dvtest::TransferFigures transfer;
    uint64_t items = 0;
    uint64_t echoes = 0;
    uint64_t echo_commits = 0;
    uint64_t restart_commits = 0;
} figures;

// The session's pull position (the sync id of its last pull), or -1.
int64_t PullPosition(const std::string& db_path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int64_t position = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT value FROM config_table WHERE key = 'sync_id';", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        position = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return position;
}

// The sync position of the session's event database put back to 0, as if
// it had been lost: the next pull brings every change again.
int ForgetPullPosition(const std::string& db_path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "UPDATE config_table SET value = '0' WHERE key = 'sync_id';", nullptr, nullptr,
                          nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : -1;
}

void BM_DaemonDownload(benchmark::State& state)
{
    const TransferSource* source = TransferSource::Get(state.range(0));
    if (!source) {
        state.SkipWithError("cannot make the source tree");
        return;
    }
    for (auto _ : state) {
        dvtest::TempDir work;
        dvtest::SyncRun run(work.path());
        std::string error;
        // Appended once the server runs (storing the tree's content at its
        // start could outlast the wait for its port), and stored whole
        // before the daemon starts.
        if (run.StartServer(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        run.AppendJournal(source->journal);
        if (run.AwaitServerTree(source->summary, std::chrono::steady_clock::now(), 1800) < 0 ||
            run.StartDaemon(error) != 0) {
            state.SkipWithError(error.empty() ? "the server did not store the tree" : error.c_str());
            return;
        }
        const dvtest::RunUsage before = run.Usage();
        if (run.AddSession(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds = run.AwaitTree(source->summary, 1800);
        if (seconds < 0) {
            state.SkipWithError("the tree did not arrive in time");
            return;
        }
        state.SetIterationTime(seconds);
        // Commits follow the last rename; a settled status may never come
        // while other kinds of event wait for their handlers.
        run.AwaitQuietCommits(5000, 120000);
        state.counters["load"] = dvtest::LoadAverage();
        figures.transfer.initial[state.range(0)] = run.Usage().Since(before);
        figures.transfer.files[state.range(0)] = source->summary.files;
        if (state.range(0) == 0) {
            figures.items = source->summary.files + source->summary.folders;
            // The same session again, once as it was and once with its pull
            // position lost: every change comes back as an echo.
            const int64_t position = PullPosition(run.event_db());
            for (bool forget : {false, true}) {
                run.StopDaemon();
                if (forget && ForgetPullPosition(run.event_db()) != 0) {
                    state.SkipWithError("cannot reset the pull position");
                    return;
                }
                if (run.StartDaemon(error) != 0) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                const uint64_t start = run.Commits();
                run.AddSession(error);
                // The re-pull has caught up once the position is back.
                const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
                while (PullPosition(run.event_db()) < position && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                run.AwaitQuietCommits(5000, 120000);
                (forget ? figures.echo_commits : figures.restart_commits) = run.Commits() - start;
            }
            figures.echoes = figures.items;
        }
        run.StopDaemon();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->summary.bytes));
}

void BM_RsyncPull(benchmark::State& state)
{
    dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPull, false);
}

void BM_RsyncPullFsync(benchmark::State& state)
{
    dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPull, true);
}

bool AwaitMtime(const std::string& path, uint32_t mtime, int limit_s)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    for (struct stat st; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (::lstat(path.c_str(), &st) == 0 && st.st_mtime == static_cast<time_t>(mtime))
            return true;
    return false;
}

// A synced 1 GiB file edited by 4 KiB on the server: the content bytes of
// the daemon's download against rdiff's delta of the same edit.
void BM_DaemonEditOfALargeFile(benchmark::State& state)
{
    for (auto _ : state) {
        dvtest::TempDir work;
        dvtest::LargeEdit edit;
        std::string error;
        if (dvtest::MakeLargeEdit(work.path(), edit, error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        figures.transfer.rdiff_bytes = edit.rdiff_bytes;
        ::mkdir((work / "run").c_str(), 0700);
        dvtest::SyncRun run(work / "run");
        const TreeSummary one{1, 0, dvtest::kLargeEditSize};
        if (run.StartServer(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        run.AppendJournal(dvtest::JournalChange("/big.bin", edit.old_file, kMtime));
        if (run.AwaitServerTree(one, std::chrono::steady_clock::now(), 1800) < 0 ||
            run.StartDaemon(error) != 0 || run.AddSession(error) != 0 || run.AwaitTree(one, 1800) < 0 ||
            run.AwaitQuietCommits(3000, 120000) != 0) {
            state.SkipWithError(error.empty() ? "the file did not arrive" : error.c_str());
            return;
        }
        const size_t log_before = run.RequestLogSize();
        const dvtest::RunUsage before = run.Usage();
        run.AppendJournal(dvtest::JournalChange("/big.bin", edit.new_file, kMtime + 1));
        const auto start = std::chrono::steady_clock::now();
        // The edit has landed once the local file has the new version's
        // time, which is set before the one rename that puts it in place.
        if (!AwaitMtime(run.sync_folder() + "/big.bin", kMtime + 1, 1800)) {
            state.SkipWithError("the edit did not arrive");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        run.AwaitQuietCommits(3000, 120000);
        state.counters["load"] = dvtest::LoadAverage();
        figures.transfer.edit = run.Usage().Since(before);
        figures.transfer.edit_bytes = static_cast<int64_t>(run.ContentBytesSentSince(log_before));
        run.StopDaemon();
    }
}

BENCHMARK(BM_DaemonDownload)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RsyncPull)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RsyncPullFsync)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DaemonEditOfALargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    dvtest::PrintTransferFigures(reporter, figures.transfer, "BM_DaemonDownload", "BM_RsyncPull", "download");
    if (figures.items > 0) {
        std::printf("event-database commits: %llu for %llu downloaded items (%.3f per item)\n",
                    static_cast<unsigned long long>(figures.transfer.initial[0].commits),
                    static_cast<unsigned long long>(figures.items),
                    static_cast<double>(figures.transfer.initial[0].commits) /
                        static_cast<double>(figures.items));
        std::printf(
            "event-database commits: %llu for a restart, %llu for a restart pulling %llu echoes "
            "(%.3f per echo)\n",
            static_cast<unsigned long long>(figures.restart_commits),
            static_cast<unsigned long long>(figures.echo_commits),
            static_cast<unsigned long long>(figures.echoes),
            (static_cast<double>(figures.echo_commits) - static_cast<double>(figures.restart_commits)) /
                static_cast<double>(figures.echoes));
    }
    benchmark::Shutdown();
    return 0;
}
