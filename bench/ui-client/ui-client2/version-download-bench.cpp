// Ten parallel version downloads of 100 MiB files through
// VersionDownloadManager against the daemon's download of the same files
// from the same server: the real test server over loopback TLS and the real
// daemon driven by the test client (bench/support SyncRun). The daemon's
// time runs from its session's resume until its sync folder holds the files
// byte for byte and its last commit; the manager's from the ten requests
// until the last of them ended, every file then compared with its source.
// One run of each; main prints the ratio.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bench-tree.h"
#include "bench/support/sync-run.h"
#include "lib/autoconn/auto-connect-result.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "tests/support/thread-call.h"
#include "ui-client/ui-client2/downloads/version-download-manager.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFiles = VersionDownloadManager::kDownloadTasks;
constexpr uint64_t kFileBytes = uint64_t{100} << 20;
constexpr uint32_t kMtime = 1700000000;
constexpr int kLimitS = 900;

std::string Made(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// The source files, the server with them in its journal, and the daemon
// linked to it, made once for both benchmarks.
struct Shared {
    Shared() : run(Made(folder / "run"))
    {
        if (dvtest::MakeLargeFiles(source, kFiles, kFileBytes, 11) != 0) {
            error = "cannot write the source files";
            return;
        }
        run.AppendJournal(dvtest::TreeJournal(source, kMtime));
        if (run.StartServer(error) == 0)
            run.StartDaemon(error);
    }

    dvtest::TempDir folder;
    const std::string source = Made(folder / "source");
    dvtest::SyncRun run;
    std::string error;
};

Shared& TheShared()
{
    static Shared shared;
    return shared;
}

void BM_DaemonDownloadsTenFiles(benchmark::State& state)
{
    Shared& shared = TheShared();
    if (!shared.error.empty()) {
        state.SkipWithError(shared.error.c_str());
        return;
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::string error;
        if (shared.run.AddSession(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const double seconds =
            shared.run.Finished(start, shared.run.AwaitSameTree(shared.source, start, kLimitS));
        if (seconds < 0) {
            state.SkipWithError("the daemon's folder never held the files");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(kFiles * kFileBytes));
}
BENCHMARK(BM_DaemonDownloadsTenFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The connection as the desktop client keeps it after linking: the
// session token and the server's certificate accepted by its signature.
ConnectionEntry Connection(const dvtest::SyncRun& run)
{
    ConnectionEntry entry;
    ConnectionInfo& conn = entry.connection_info;
    conn.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
    conn.server_name = "127.0.0.1:" + std::to_string(run.server_port());
    conn.server_ip = "127.0.0.1";
    conn.server_port = run.server_port();
    conn.session = dvtest::SyncRun::token();
    conn.ssl_allow_untrust = true;
    conn.ssl_signature = run.ssl_signature();
    conn.protocol_version = 70;
    return entry;
}

void BM_ManagerDownloadsTenVersions(benchmark::State& state)
{
    Shared& shared = TheShared();
    if (!shared.error.empty()) {
        state.SkipWithError(shared.error.c_str());
        return;
    }
    const std::string root = Made(shared.folder / "ui");
    SetInstallRoot(root);
    const ConnectionEntry entry = Connection(shared.run);
    // The current version of each file, as a version list would name it.
    std::vector<std::pair<VersionData, PathInfo>> jobs;
    for (const dvtest::SyncRun::ManifestEntry& file : shared.run.Manifest()) {
        if (file.is_dir)
            continue;
        VersionData version;
        version.sync_id = file.sync_id;
        version.size = file.size;
        PathInfo path;
        path.connection_entry = entry;
        path.view_id = 1;
        path.relative_path = file.path;
        jobs.emplace_back(version, path);
    }
    if (jobs.size() != kFiles) {
        state.SkipWithError("the server does not hold the files");
        return;
    }

    VersionDownloadManager manager;
    std::mutex mutex;
    std::condition_variable changed;
    QList<DownloadTaskData> history;
    QObject::connect(&manager, &VersionDownloadManager::sigRefreshDownloadTable,
                     [&](QList<DownloadTaskData> sent) {
                         {
                             const std::lock_guard<std::mutex> lock(mutex);
                             history = sent;
                         }
                         changed.notify_all();
                     });
    manager.startThread();
    dvtest::ThreadCall on_manager(manager);
    bool ok = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        on_manager.Run([&] {
            for (unsigned i = 0; i < kFiles; ++i)
                manager.slotHandlVersionDownload(
                    jobs[i].first, jobs[i].second,
                    QString::fromStdString(root + jobs[i].second.relative_path.str()));
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(kLimitS), [&] {
            if (history.size() != static_cast<int>(kFiles))
                return false;
            for (const DownloadTaskData& e : qAsConst(history))
                if (e.status != DownloadTaskData::DTD_IDLE)
                    return false;
            return true;
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ok = history.size() == static_cast<int>(kFiles);
        for (const DownloadTaskData& e : qAsConst(history))
            ok = ok && e.status == DownloadTaskData::DTD_IDLE && e.error == DownloadTaskData::DTD_NO_ERROR;
    }
    on_manager.Run([&] { manager.slotAbortAll(); });
    manager.joinThread();
    for (const auto& job : jobs) {
        const std::string name = job.second.relative_path.str();
        ok = ok && dvtest::SameBytes(shared.source + name, root + name);
    }
    if (!ok) {
        state.SkipWithError("a version download failed or landed other bytes");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(kFiles * kFileBytes));
}
BENCHMARK(BM_ManagerDownloadsTenVersions)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"ten 100 MiB version downloads / the daemon's download of the same files",
         "BM_ManagerDownloadsTenVersions/iterations:1/manual_time",
         "BM_DaemonDownloadsTenFiles/iterations:1/manual_time"},
    });
    return 0;
}
