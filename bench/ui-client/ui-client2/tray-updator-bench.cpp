// The tray updater's pass over 10,000 queued file events (a burst the
// daemon reports between two passes) with their history rows, against the
// same rows written by a bare SQLite loop in one transaction; and the longest stall of the main
// thread's event loop while a pass waits 2 s on a history lock held by
// another connection, against the same loop with no pass. main prints the
// ratios, of the pass at the median of five repetitions.
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/history-db/history-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/tray-state.h"
#include "ui-client/ui-client2/tray/tray-updator.h"

namespace {

constexpr int kFiles = 10000;
constexpr auto kLockHeld = std::chrono::seconds(2);

struct Root {
    dvtest::TempDir dir;
    quint64 task = 0;
    std::string history = dir / "history.sqlite";
    Root()
    {
        SystemDB::initialize(ustring((dir / "sys.sqlite").c_str()));
        HistoryDB::getInstance().initialize(ustring(history.c_str()));
        SessionInfo info;
        info.sync_folder = "/home/u/sync";
        SystemDB::addNewSessionInfo(info);
        task = info.session_id;
    }
    ~Root()
    {
        HistoryDB::getInstance().destroy();
        SystemDB::destroy();
    }
    void Queue() const
    {
        for (int i = 0; i < kFiles; ++i) {
            FileEvent event;
            event.m_session_id = task;
            event.m_path = ustring(("/docs/f" + std::to_string(i) + ".txt").c_str());
            event.m_action = DriftvaleClient::FA_DOWNLOAD;
            event.m_report_time = 1700000000;
            SystemInfoManager::getRecentFileList()->push(event);
        }
    }
};

void BM_UpdaterPass(benchmark::State& state)
{
    Root root;
    SysTray tray;
    TrayState tray_state(tray, [] { return GeneralOptions{}; });
    TrayUpdator updator(tray_state, [](const QString&, const QString&) {});
    SystemInfoManager::getInstance()->setSysStatus(SystemInfoManager::SYS_SYNCING);
    // On the updater's own thread, as in the program: the tray's popup takes
    // what the pass sends on the main thread, after the pass.
    updator.Start();
    for (auto _ : state) {
        state.PauseTiming();
        QApplication::processEvents();
        root.Queue();
        state.ResumeTiming();
        QMetaObject::invokeMethod(&updator, &TrayUpdator::updateAllStatus, Qt::BlockingQueuedConnection);
    }
    updator.Stop();
    QApplication::processEvents();
}
BENCHMARK(BM_UpdaterPass)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BareHistoryLoop(benchmark::State& state)
{
    Root root;
    sqlite3* db = nullptr;
    sqlite3_open(root.history.c_str(), &db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, opt, "
                       "sync_folder) VALUES (?, 33, 1700000000, 0, ?, ?, '', 'sync')",
                       -1, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            const std::string path = "/home/u/sync/docs/" + name;
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(root.task));
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_BareHistoryLoop)->UseRealTime()->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// The longest gap between two turns of the main loop, ticking every
// millisecond, over the lock's time, as the iteration's manual time; with
// busy, another connection holds the history's write lock meanwhile and a
// pass is queued to the updater's thread.
void MainLoopGap(benchmark::State& state, bool busy)
{
    Root root;
    SysTray tray;
    TrayState tray_state(tray, [] { return GeneralOptions{}; });
    TrayUpdator updator(tray_state, [](const QString&, const QString&) {});
    updator.Start();
    for (auto _ : state) {
        std::thread holder;
        if (busy) {
            root.Queue();
            holder = std::thread([&] {
                sqlite3* db = nullptr;
                sqlite3_open(root.history.c_str(), &db);
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                std::this_thread::sleep_for(kLockHeld);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QMetaObject::invokeMethod(&updator, "updateAllStatus", Qt::QueuedConnection);
        }
        QElapsedTimer since_tick;
        QElapsedTimer total;
        qint64 longest = 0;
        since_tick.start();
        total.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, since_tick.nsecsElapsed());
            since_tick.restart();
            if (total.elapsed() > std::chrono::milliseconds(kLockHeld).count())
                QCoreApplication::exit(0);
        });
        tick.start();
        QCoreApplication::exec();
        if (holder.joinable())
            holder.join();
        state.SetIterationTime(static_cast<double>(longest) / 1e9);
    }
    updator.Stop();
}
void BM_MainLoopGapBusyHistory(benchmark::State& state)
{
    MainLoopGap(state, true);
}
void BM_MainLoopGapIdle(benchmark::State& state)
{
    MainLoopGap(state, false);
}
BENCHMARK(BM_MainLoopGapBusyHistory)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainLoopGapIdle)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    dvtest::TempDir install_root;
    DPIinfo::setInstallRoot(QString::fromStdString(install_root.path()));
    StrTable::InitStrTable();
    // As the client manager does, for the updater's queued signals.
    qRegisterMetaType<ustring>("ustring");
    qRegisterMetaType<QList<TrayMenu::process_file_t>>("QList<TrayMenu::process_file_t>");
    qRegisterMetaType<DriftvaleClient::FileAction>("DriftvaleClient::FileAction");
    // The repetitions of the pass and of the bare loop take turns, so that
    // a change of the machine's load falls on both, and their medians are
    // compared.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("an updater pass over 10,000 queued file events against the same rows in one bare "
                        "transaction (at most 1.5)",
                        "BM_UpdaterPass/min_time:1.000/repeats:5/real_time_median",
                        "BM_BareHistoryLoop/min_time:1.000/repeats:5/real_time_median");
    reporter.PrintRatio(
        "the main loop's longest gap while a pass waits on a history lock held 2 s, against an "
        "idle loop",
        "BM_MainLoopGapBusyHistory/iterations:3/manual_time", "BM_MainLoopGapIdle/iterations:3/manual_time");
    std::printf(
        "the main loop's longest gap while a pass waits on a history lock held 2 s: %.2f ms (under one "
        "frame: 16 ms)\n",
        reporter.TimeOf("BM_MainLoopGapBusyHistory/iterations:3/manual_time"));
    benchmark::Shutdown();
    return 0;
}
