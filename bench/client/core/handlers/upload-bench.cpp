// Uploads by the real daemon to the real test server over loopback TLS,
// each against its reference of the same run:
// - the initial upload of 10,000 files of 4 KiB in 1,000 folders, and of 5
//   files of 200 MiB, against `rsync -a` and `rsync -a --fsync` pushing the
//   same tree to an rsync daemon on 127.0.0.1 (time ratio);
// - a 4 KiB edit in a 1 GiB file: the content bytes the server received
//   against the delta `rdiff delta` makes for it (byte ratio);
// - the daemon's (and the test server's) CPU seconds and the transactions
//   the daemon commits to the session's event database per uploaded file,
//   and per unchanged file (a restart's rescan), with the content bytes that
//   restart sent.
// Each daemon benchmark notes the load average it ended with.
// The figures are printed after the benchmark table. Run by scripts/bench,
// not by scripts/test.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

struct Figures {
    // The initial uploads of either shape, the restart over the small one
    // (every file unchanged) and the edit.
    dvtest::TransferFigures transfer;
    dvtest::RunUsage unchanged;
    uint64_t unchanged_bytes = 0;
} figures;

int Copy(const std::string& from, const std::string& to)
{
    return std::system(("cp -a '" + from + "/.' '" + to + "'").c_str()) == 0 ? 0 : -1;
}

void BM_DaemonUpload(benchmark::State& state)
{
    const TransferSource* source = TransferSource::Get(state.range(0));
    if (!source) {
        state.SkipWithError("cannot make the source tree");
        return;
    }
    for (auto _ : state) {
        dvtest::TempDir work;
        ::mkdir((work / "run").c_str(), 0700);
        dvtest::SyncRun run(work / "run");
        std::string error;
        if (run.StartServer(error) != 0 || run.StartDaemon(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Copied in before the session starts: its first rescan finds it all.
        if (Copy(source->root, run.sync_folder()) != 0) {
            state.SkipWithError("cannot copy the tree into the sync folder");
            return;
        }
        const dvtest::RunUsage before = run.Usage();
        const auto start = std::chrono::steady_clock::now();
        if (run.AddSession(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds = run.AwaitServerTree(source->summary, start, 1800);
        if (seconds < 0) {
            state.SkipWithError("the tree did not reach the server in time");
            return;
        }
        state.SetIterationTime(seconds);
        run.AwaitQuietCommits(5000, 120000);
        state.counters["load"] = dvtest::LoadAverage();
        figures.transfer.initial[state.range(0)] = run.Usage().Since(before);
        figures.transfer.files[state.range(0)] = source->summary.files;
        if (state.range(0) == 0) {
            // A restart rescans every file, all unchanged.
            run.StopDaemon();
            if (run.StartDaemon(error) != 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            const size_t log_size = run.RequestLogSize();
            const dvtest::RunUsage restart = run.Usage();
            run.AddSession(error);
            run.AwaitQuietCommits(5000, 300000);
            figures.unchanged = run.Usage().Since(restart);
            figures.unchanged_bytes = run.ContentBytesReceivedSince(log_size);
        }
        run.StopDaemon();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->summary.bytes));
}

void BM_RsyncPush(benchmark::State& state)
{
    dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPush, false);
}

void BM_RsyncPushFsync(benchmark::State& state)
{
    dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPush, true);
}

// A synced 1 GiB file edited by 4 KiB locally: the content bytes the server
// received against rdiff's delta of the same edit.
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
        if (run.StartServer(error) != 0 || run.StartDaemon(error) != 0 ||
            std::system(("cp '" + edit.old_file + "' '" + run.sync_folder() + "/big.bin'").c_str()) != 0 ||
            run.AddSession(error) != 0 ||
            run.AwaitServerTree({1, 0, dvtest::kLargeEditSize}, std::chrono::steady_clock::now(), 1800) < 0 ||
            run.AwaitQuietCommits(3000, 600000) != 0) {
            state.SkipWithError(error.empty() ? "the file did not reach the server" : error.c_str());
            return;
        }
        uint64_t synced = 0;
        run.ServerTree(&synced);
        const size_t log_size = run.RequestLogSize();
        const dvtest::RunUsage before = run.Usage();
        const auto start = std::chrono::steady_clock::now();
        // The edit as an editor saves it: the new content over the file.
        if (std::system(("cp '" + edit.new_file + "' '" + run.sync_folder() + "/big.bin'").c_str()) != 0) {
            state.SkipWithError("cannot edit the file");
            return;
        }
        // The server has the edit once the file has a newer version.
        for (uint64_t now = synced; now == synced;) {
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(30)) {
                state.SkipWithError("the edit did not reach the server");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run.ServerTree(&now);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The commit follows the server's reply.
        run.AwaitQuietCommits(3000, 120000);
        state.counters["load"] = dvtest::LoadAverage();
        figures.transfer.edit = run.Usage().Since(before);
        figures.transfer.edit_bytes = static_cast<int64_t>(run.ContentBytesReceivedSince(log_size));
        run.StopDaemon();
    }
}

BENCHMARK(BM_DaemonUpload)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RsyncPush)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RsyncPushFsync)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DaemonEditOfALargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    dvtest::PrintTransferFigures(reporter, figures.transfer, "BM_DaemonUpload", "BM_RsyncPush", "upload");
    if (figures.transfer.files[0] > 0) {
        dvtest::PrintPerFile("restart over 10,000 unchanged files", figures.unchanged,
                             figures.transfer.files[0]);
        std::printf("restart over 10,000 unchanged files: %llu content bytes sent\n",
                    static_cast<unsigned long long>(figures.unchanged_bytes));
    }
    benchmark::Shutdown();
    return 0;
}
