// The control centre's task page with 20 servers of 10 tasks each: opening
// it (the filled window shown and painted, and the whole way from an empty
// window: made, every server and task reported, each row's first status
// drawn, shown and painted) against a page of plain rows of the same look
// that reads nothing; and the main thread's share of the daemon's once-a-second
// status pass, with one task changed and with every task changed, against
// the same database reads without a window. main prints the ratios, how
// many rows one task's change repaints, and the figures the page must keep
// (opened within 300 ms, a pass under 2 ms at the median).
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "lib/system-db/system-db.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

constexpr int kServers = 20;
constexpr int kTasksPerServer = 10;

struct Model {
    std::vector<ConnectionEntry> servers;
    std::vector<SessionInfo> tasks;
};

// The servers and tasks stored, in the model and the pause cache.
const Model& Seeded()
{
    static const Model model = [] {
        Model made;
        for (int s = 0; s < kServers; ++s) {
            ConnectionEntry entry;
            entry.connection_info.server_name = "nas-" + std::to_string(s) + ".example.com:5001";
            entry.connection_info.server_ip = "127.0.0.1";
            entry.connection_info.server_port = 1;
            SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info);
            BHManager::getInstance()->addConnectionMember(entry);
            BHManager::getInstance()->setConnectionStatus(entry.connection_info.conn_id,
                                                          ConnectionObj::CONN_STAT_CONNECTED);
            made.servers.push_back(entry);
            for (int t = 0; t < kTasksPerServer; ++t) {
                SessionInfo info;
                info.share_name = "share-" + std::to_string(t);
                info.sync_folder =
                    "/home/user/Driftvale/server " + std::to_string(s) + "/share " + std::to_string(t) + "/";
                info.conn_id = entry.connection_info.conn_id;
                SystemDB::addNewSessionInfo(info);
                BHManager::getInstance()->addSessionMember(info);
                BHManager::getInstance()->setSessionStatus(info.session_id,
                                                           SessionObj::SESSION_STAT_UPTODATE);
                PauseCache::getInstance()->addSession(info.conn_id, info.session_id);
                made.tasks.push_back(info);
            }
        }
        return made;
    }();
    return model;
}

// The page filled as the daemon manager fills it once the service runs:
// every report relayed and every row's first status drawn, the window
// still hidden.
std::unique_ptr<ControlCenterDialog> Filled()
{
    const Model& model = Seeded();
    auto centre = std::make_unique<ControlCenterDialog>();
    for (const ConnectionEntry& server : model.servers)
        emit centre->sigAddBH_StartToSyncTaskPage(server);
    for (const SessionInfo& task : model.tasks) {
        emit centre->sigAddSession_StartToBHWidget(task);
        centre->slotUpdateSessionStatus_StartFromDaemonManager(task.session_id);
    }
    return centre;
}

// What the user waits for at "show preference": the filled window shown,
// painted and settled, however many turns of the event loop that takes (a
// row fits its folder's link once it shows at its final width).
void Show(ControlCenterDialog& centre)
{
    centre.show();
    QApplication::processEvents(QEventLoop::AllEvents, 10000);
}

std::unique_ptr<ControlCenterDialog> Opened()
{
    std::unique_ptr<ControlCenterDialog> centre = Filled();
    Show(*centre);
    return centre;
}

// Its first show: the later ones find the rows laid out and polished.
void BM_OpenTaskPage(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ControlCenterDialog> centre = Filled();
        state.ResumeTiming();
        Show(*centre);
        state.PauseTiming();
        centre.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenTaskPage)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole way from an empty window: made, filled, shown and painted.
void BM_FillAndOpenTaskPage(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<ControlCenterDialog> centre = Opened();
        state.PauseTiming();
        centre.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FillAndOpenTaskPage)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same number of rows of the same look (an image, a bold name, a
// folder) in a scroll area, from texts at hand.
void BM_PlainRows(benchmark::State& state)
{
    const Model& model = Seeded();
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->setFixedSize(900, 510);
        auto* area = new QScrollArea(window.get());
        area->setGeometry(241, 0, 659, 510);
        auto* rows = new QWidget;
        auto* column = new QVBoxLayout(rows);
        for (const SessionInfo& task : model.tasks) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            auto* image = new QLabel;
            image->setPixmap(DPIinfo::getInstance().getScaledPixmap(DPIinfo::STATUS_UPTODATE));
            auto* names = new QVBoxLayout;
            names->addWidget(new QLabel(QString::fromUtf8(task.share_name.c_str())));
            names->addWidget(new QLabel(QString::fromUtf8(task.sync_folder.c_str())));
            line->addWidget(image);
            line->addLayout(names);
            row->setFixedHeight(50);
            column->addWidget(row);
        }
        area->setWidget(rows);
        window->show();
        QApplication::processEvents();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainRows)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A change the row shows, made without a write to the database (which the
// daemon manager makes on its own thread): a pause wish and its end.
void Toggle(const SessionInfo& task, int round)
{
    PauseCache::getInstance()->setSession(task.session_id,
                                          round % 2 ? PauseCache::PC_PAUSE : PauseCache::PC_NORMAL);
}

// One pass of the daemon's: the relays of the tasks it changed, then the
// repaint the main loop does.
void Pass(ControlCenterDialog& centre, const std::vector<SessionInfo>& changed, int round)
{
    for (const SessionInfo& task : changed) {
        Toggle(task, round);
        centre.slotUpdateSessionStatus_StartFromDaemonManager(task.session_id);
    }
    QApplication::processEvents();
}

void StatusPass(benchmark::State& state, size_t changed)
{
    const std::unique_ptr<ControlCenterDialog> centre = Opened();
    const std::vector<SessionInfo> tasks(Seeded().tasks.begin(), Seeded().tasks.begin() + changed);
    int round = 0;
    for (auto _ : state)
        Pass(*centre, tasks, ++round);
}

void BM_PassOneTaskChanged(benchmark::State& state)
{
    StatusPass(state, 1);
}
BENCHMARK(BM_PassOneTaskChanged)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.3);

void BM_PassEveryTaskChanged(benchmark::State& state)
{
    StatusPass(state, Seeded().tasks.size());
}
BENCHMARK(BM_PassEveryTaskChanged)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->MinTime(0.3);

// The reads a row makes for its status, without a window.
void BM_ReadsOneTask(benchmark::State& state)
{
    const SessionInfo& task = Seeded().tasks.front();
    int round = 0;
    for (auto _ : state) {
        Toggle(task, ++round);
        SessionInfo info;
        BHManager::getInstance()->getSessionInfoBySessId(task.session_id, info);
        int ss = 0, se = 0, cs = 0, ce = 0;
        SystemDB::getSessionStatusAndErr(task.session_id, ss, se, cs, ce);
        benchmark::DoNotOptimize(PauseCache::getInstance()->isSessionPaused(task.session_id));
        benchmark::DoNotOptimize(ss + se + cs + ce);
    }
}
BENCHMARK(BM_ReadsOneTask)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.3);

// Counts the paints of the task rows.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.insert(watched);
        return false;
    }
    std::set<QObject*> painted;
};

// How many of the rows one task's status change repaints.
size_t RowsRepaintedByOneChange()
{
    const std::unique_ptr<ControlCenterDialog> centre = Opened();
    // The rows below the fold are painted once scrolled to; make them all
    // visible parts of a tall window for the count.
    PaintCounter counter;
    for (QWidget* widget : centre->findChildren<QWidget*>())
        if (widget->inherits("SessionWidget"))
            widget->installEventFilter(&counter);
    QApplication::processEvents();
    counter.painted.clear();
    const SessionInfo& task = Seeded().tasks.front();
    Toggle(task, 1);
    centre->slotUpdateSessionStatus_StartFromDaemonManager(task.session_id);
    QApplication::processEvents();
    return counter.painted.size();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const dvtest::TempDir root;
    std::filesystem::create_directories(root / "Driftvale.app");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directory_symlink(DV_IMAGES_DIR, root / "Driftvale.app/images");
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    DPIinfo::getInstance();
    SystemDB::initialize(ustring((root / "sys.sqlite").c_str()));
    SystemSettings::initialize();
    GeneralOptions options;
    options.show_tutorial = false;
    SystemSettings::setGeneralOption(options);

    std::printf("rows repainted by one task's change: %zu of %d\n", RowsRepaintedByOneChange(),
                kServers * kTasksPerServer);
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("a pass with one task changed against its reads alone (median)",
                        "BM_PassOneTaskChanged/min_time:0.300/repeats:5/real_time_median",
                        "BM_ReadsOneTask/min_time:0.300/repeats:5/real_time_median");
    reporter.PrintRatio("made, filled and opened against plain rows of the same look",
                        "BM_FillAndOpenTaskPage/min_time:2.000/real_time",
                        "BM_PlainRows/min_time:2.000/real_time");
    std::printf("opened in %.1f ms (within 300 ms); made, filled and opened in %.1f ms\n",
                reporter.TimeOf("BM_OpenTaskPage/min_time:2.000/real_time"),
                reporter.TimeOf("BM_FillAndOpenTaskPage/min_time:2.000/real_time"));
    std::printf("a pass with one task changed: %.3f ms, with every task changed: %.3f ms, at the median "
                "(under 2 ms)\n",
                reporter.TimeOf("BM_PassOneTaskChanged/min_time:0.300/repeats:5/real_time_median") / 1000,
                reporter.TimeOf("BM_PassEveryTaskChanged/min_time:0.300/repeats:5/real_time_median") / 1000);
    benchmark::Shutdown();
    QVector<quint64> removed;
    for (const ConnectionEntry& server : Seeded().servers)
        BHManager::getInstance()->deleteConnectionMember(server.connection_info.conn_id, removed);
    SystemDB::destroy();
    return 0;
}
