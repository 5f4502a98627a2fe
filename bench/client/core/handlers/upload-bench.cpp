// Uploads by the real daemon to the real test server over loopback TLS,
// each against its reference of the same run:
// - the initial upload of 10,000 files of 4 KiB in 1,000 folders, and of 5
//   files of 200 MiB, against `rsync -a` pushing the same tree to an rsync
//   daemon on 127.0.0.1 (time ratio);
// - a 4 KiB edit in a 1 GiB file: the content bytes the server received
//   against the delta `rdiff delta` makes for it (byte ratio);
// - the transactions the daemon commits to the session's event database per
//   uploaded file, and per unchanged file (a restart's rescan), with the
//   content bytes that restart sent.
// The figures are printed after the benchmark table. Run by scripts/bench,
// not by scripts/test.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/support/sync-run.h"
#include "bench/support/transfer-bench.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::TransferSource;
using dvtest::TreeSummary;

struct Figures {
    uint64_t files = 0;
    uint64_t commits = 0;
    uint64_t unchanged_commits = 0;
    uint64_t unchanged_bytes = 0;
    int64_t delta_bytes = -1;
    int64_t rdiff_bytes = -1;
} figures;

// The server's tree of the run now, through a manifest: files and bytes,
// and the newest sync id of a file.
TreeSummary ServerTree(dvtest::SyncRun& run, const std::string& folder, int& count,
                       uint64_t* newest = nullptr)
{
    const std::string path = folder + "/manifest-" + std::to_string(++count);
    run.AppendJournal("{\"manifest\": \"" + path + "\"}\n");
    TreeSummary tree;
    struct stat st;
    for (int i = 0; i < 600 && ::stat(path.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Json::Value value;
        std::istringstream text(line);
        std::string errors;
        if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors) || value["path"] == "/")
            continue;
        if (value["is_dir"].asUInt() != 0) {
            ++tree.folders;
        } else {
            ++tree.files;
            tree.bytes += value["size"].asUInt64();
            if (newest && value["sync_id"].asUInt64() > *newest)
                *newest = value["sync_id"].asUInt64();
        }
    }
    ::unlink(path.c_str());
    return tree;
}

// Seconds from start until the server holds expected's files and bytes; -1
// after limit_s.
double AwaitServer(dvtest::SyncRun& run, const std::string& folder, const TreeSummary& expected,
                   std::chrono::steady_clock::time_point start, int limit_s)
{
    int count = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit_s)) {
        const TreeSummary tree = ServerTree(run, folder, count);
        if (tree.files == expected.files && tree.bytes == expected.bytes)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
}

// The content bytes the server received since a length of the request log:
// the binaries of its lines ({offset: N, length: N, ...}).
uint64_t ContentBytesReceivedSince(const dvtest::SyncRun& run, size_t log_size)
{
    const std::string log = dvtest::ReadFile(run.request_log());
    uint64_t bytes = 0;
    const std::string key = "{offset: ";
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t length = log.find("length: ", at);
        if (length != std::string::npos)
            bytes += std::strtoull(log.c_str() + length + 8, nullptr, 10);
    }
    return bytes;
}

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
        const std::string manifests = work / "manifests";
        ::mkdir(manifests.c_str(), 0700);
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
        const uint64_t before = run.Commits();
        const auto start = std::chrono::steady_clock::now();
        if (run.AddSession(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds = AwaitServer(run, manifests, source->summary, start, 1800);
        if (seconds < 0) {
            state.SkipWithError("the tree did not reach the server in time");
            return;
        }
        state.SetIterationTime(seconds);
        run.AwaitQuietCommits(5000, 120000);
        if (state.range(0) == 0) {
            figures.files = source->summary.files;
            figures.commits = run.Commits() - before;
            // A restart rescans every file, all unchanged.
            run.StopDaemon();
            if (run.StartDaemon(error) != 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            const size_t log_size = run.RequestLogSize();
            const uint64_t restart = run.Commits();
            run.AddSession(error);
            run.AwaitQuietCommits(5000, 300000);
            figures.unchanged_commits = run.Commits() - restart;
            figures.unchanged_bytes = ContentBytesReceivedSince(run, log_size);
        }
        run.StopDaemon();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->summary.bytes));
}

void BM_RsyncPush(benchmark::State& state)
{
    dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPush, false);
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
        figures.rdiff_bytes = edit.rdiff_bytes;
        const std::string manifests = work / "manifests";
        ::mkdir(manifests.c_str(), 0700);
        ::mkdir((work / "run").c_str(), 0700);
        dvtest::SyncRun run(work / "run");
        if (run.StartServer(error) != 0 || run.StartDaemon(error) != 0 ||
            std::system(("cp '" + edit.old_file + "' '" + run.sync_folder() + "/big.bin'").c_str()) != 0 ||
            run.AddSession(error) != 0 ||
            AwaitServer(run, manifests, {1, 0, dvtest::kLargeEditSize}, std::chrono::steady_clock::now(),
                        1800) < 0 ||
            run.AwaitQuietCommits(3000, 600000) != 0) {
            state.SkipWithError(error.empty() ? "the file did not reach the server" : error.c_str());
            return;
        }
        int count = 0;
        uint64_t synced = 0;
        ServerTree(run, manifests, count, &synced);
        const size_t log_size = run.RequestLogSize();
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
            ServerTree(run, manifests, count, &now);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        figures.delta_bytes = static_cast<int64_t>(ContentBytesReceivedSince(run, log_size));
        run.StopDaemon();
    }
}

BENCHMARK(BM_DaemonUpload)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RsyncPush)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DaemonEditOfALargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* shape : {"0", "1"}) {
        const std::string label = TransferSource::Label(shape[0] - '0');
        reporter.PrintRatio((label + ", daemon upload against rsync -a push").c_str(),
                            std::string("BM_DaemonUpload/") + shape + "/iterations:1/manual_time",
                            std::string("BM_RsyncPush/") + shape + "/iterations:1/manual_time");
    }
    if (figures.delta_bytes >= 0 && figures.rdiff_bytes > 0)
        std::printf("4 KiB edit in 1 GiB: %lld content bytes received, rdiff delta %lld bytes: %.3f\n",
                    static_cast<long long>(figures.delta_bytes), static_cast<long long>(figures.rdiff_bytes),
                    static_cast<double>(figures.delta_bytes) / static_cast<double>(figures.rdiff_bytes));
    if (figures.files > 0) {
        std::printf("event-database commits: %llu for %llu uploaded files (%.3f per file)\n",
                    static_cast<unsigned long long>(figures.commits),
                    static_cast<unsigned long long>(figures.files),
                    static_cast<double>(figures.commits) / static_cast<double>(figures.files));
        std::printf("event-database commits: %llu for a restart over %llu unchanged files (%.3f per file), "
                    "%llu content bytes sent\n",
                    static_cast<unsigned long long>(figures.unchanged_commits),
                    static_cast<unsigned long long>(figures.files),
                    static_cast<double>(figures.unchanged_commits) / static_cast<double>(figures.files),
                    static_cast<unsigned long long>(figures.unchanged_bytes));
    }
    return 0;
}
