/*
 * Times the opening of the first-run folder form over three local homes: ten folders, ten folders
 * with 10,000 more in each, and 10,000 folders side by side. main creates these homes and a task
 * database in a temporary directory, publishes the paths through the globals, runs the benchmarks
 * and prints two ratios. The large home is compared with the small one, and the wide one with a
 * bare Qt tree holding the same names. The database is opened before the run and closed after it.
 */
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "lib/system-db/system-db.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

std::string g_small_home;
std::string g_large_home;
std::string g_wide_home;

// Stands in for the page around the form and answers with constants: row id 0, an empty sync
// folder, and 0 for any folder checked. None of the page's own work enters the time.
class Page : public QWidget, public SharePagePolicy {
public:
    uint64_t getSessionRowId() override { return 0; }
    ustring getSyncfolder() override { return ustring(); }
    int checkDir(QString) override { return 0; }
};

// Five padded digits keep text order equal to numeric order, from folder00000 to folder09999 for
// 10,000 names; a count of 0 gives none.
std::vector<std::string> Names(const char* stem, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%05d", stem, i);
        names.emplace_back(name);
    }
    return names;
}

// The first-run form: the home folder chosen and opened.
void Open(benchmark::State& state, const std::string& home)
{
    LocalFolderAccess access = LocalFolderAccess::System();
    // Replaces the home alone; the other members stay as System() returned them.
    access.home = QString::fromStdString(home);
    ServerInfo server;
    server.list.resize(1);
    server.list.front().name = "home";
    for (auto _ : state) {
        // The page is declared first so that it outlives the form, which holds a pointer to it.
        // Both are built and destroyed within the timed span.
        Page page;
        SetSyncFolder widget(false, &page, access);
        widget.initialize(server, ConnectionEntry());
        QApplication::processEvents();
        // A form that chose no folder could finish quickly and give a flattering time, so an empty
        // path fails the run.
        if (widget.getLocalSyncPath().isEmpty())
            state.SkipWithError("the home was not chosen");
    }
}
void BM_OpenLargeHome(benchmark::State& state)
{
    Open(state, g_large_home);
}
void BM_OpenSmallHome(benchmark::State& state)
{
    Open(state, g_small_home);
}
void BM_OpenWideHome(benchmark::State& state)
{
    Open(state, g_wide_home);
}

// The wide home's names given to a bare tree widget, sorted.
void BM_BareWideLevel(benchmark::State& state)
{
    // These have to stay the names main gives the wide home, or the two sides of the second ratio
    // would hold different items.
    const std::vector<std::string> names = Names("folder", 10000);
    for (auto _ : state) {
        QTreeWidget tree;
        auto* top = new QTreeWidgetItem(&tree, {"home"});
        QList<QTreeWidgetItem*> items;
        for (const std::string& name : names)
            items << new QTreeWidgetItem({QString::fromStdString(name)});
        // Until this call the items have no owner; afterwards they belong to the top item and go
        // with the tree at the end of the iteration.
        top->addChildren(items);
        top->sortChildren(0, Qt::AscendingOrder);
        top->setExpanded(true);
        tree.resizeColumnToContents(0);
        QApplication::processEvents();
    }
}

// The repetition count and the real time setting become part of the reported name, which main
// spells out when it asks for the medians.
BENCHMARK(BM_OpenLargeHome)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_OpenSmallHome)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_OpenWideHome)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_BareWideLevel)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Makes the root, then each top folder, then its sub-folders, because mkdir does not create
// missing parents. With below at 0 the tree ends at the top folders.
void MakeFolders(const std::string& root, const std::vector<std::string>& top, int below)
{
    ::mkdir(root.c_str(), 0700);
    for (const std::string& name : top) {
        const std::string folder = root + "/" + name;
        ::mkdir(folder.c_str(), 0700);
        for (const std::string& sub : Names("f", below))
            ::mkdir((folder + "/" + sub).c_str(), 0700);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Set before the application object is built, since Qt reads them there: no display is needed
    // and the scale is fixed at 96 DPI.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    const dvtest::TempDir dir;
    QDir().mkpath(QString::fromStdString(dir / "data"));
    QDir().mkpath(QString::fromStdString(dir / "Driftvale.app/images"));
    DPIinfo::setInstallRoot(QString::fromStdString(dir.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    // Every folder is checked against the stored tasks.
    if (SystemDB::initialize(dir / "sys.sqlite") != 0)
        return 1;
    // One stored task gives the folder check a row to compare with. Its folder lies beside the
    // three homes, so it is neither one of them nor inside one.
    SessionInfo task;
    task.share_name = "elsewhere";
    task.sync_folder = dir / "elsewhere";
    SystemDB::addNewSessionInfo(task);
    const std::string real = dvtest::RealPath(dir.path());
    g_small_home = real + "/small";
    MakeFolders(g_small_home, Names("top", 10), 0);
    g_large_home = real + "/large";
    MakeFolders(g_large_home, Names("top", 10), 10000); // 100,010 folders
    g_wide_home = real + "/wide";
    MakeFolders(g_wide_home, Names("folder", 10000), 0);
    // The large and small homes both have ten folders at the top, so a ratio near 1 means that the
    // 100,000 folders below them cost nothing on opening.
    dvtest::RunAndPrintRatios({
        {"first-run opening over a home of 100,000 folders against one of 10 (a walk would be thousands)",
         "BM_OpenLargeHome/repeats:3/real_time_median", "BM_OpenSmallHome/repeats:3/real_time_median"},
        {"first-run opening over a home of 10,000 folders against a bare tree given the same names",
         "BM_OpenWideHome/repeats:3/real_time_median", "BM_BareWideLevel/repeats:3/real_time_median"},
    });
    SystemDB::destroy();
    return 0;
}
