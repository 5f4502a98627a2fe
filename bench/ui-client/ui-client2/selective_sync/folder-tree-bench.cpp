/*
 * Times the folder panel's tree in three situations: filling a level from a large server listing,
 * merging a short listing below one node, and opening over local homes of different sizes. main
 * builds the homes in a temporary directory, stores their paths in the globals below and then runs
 * the benchmarks, which read those paths when they start. The printed ratios set the server level
 * against a bare Qt tree and the large home against the small one. The Qt environment variables
 * have to be set before the application object exists, and the application before the first
 * widget.
 */
#include <sys/stat.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

constexpr int kServerFolders = 10000;

// Benchmark functions take nothing but the state, so main hands them the paths through these; they
// must be filled before the run starts.
std::string g_small_home;
std::string g_large_home;
std::string g_empty;

// The number is padded to five digits, so that text order equals numeric order up to 99999: a
// count of 10,000 gives folder00000 to folder09999. A count of 0 gives an empty list.
std::list<ustring> Names(const std::string& stem, int count)
{
    std::list<ustring> names;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%05d", stem.c_str(), i);
        names.emplace_back(name);
    }
    return names;
}

// The panel is given the addresses of both lists, so callers declare them before the panel and
// they are destroyed after it.
std::unique_ptr<FolderBasedPanel> Panel(const std::string& folder, BlackList2& session, BlackList2& global)
{
    return std::make_unique<FolderBasedPanel>(false, ustring(folder), &session, &global);
}

// The first level of a server folder of 10,000 sub-folders, from the
// listing's answer to the items in the tree.
void BM_ServerLevel(benchmark::State& state)
{
    const std::list<ustring> names = Names("folder", kServerFolders);
    for (auto _ : state) {
        // Building the empty panel is left out of the time; the span measured runs from the
        // listing to the events it causes.
        state.PauseTiming();
        BlackList2 session;
        BlackList2 global;
        auto panel = Panel(g_empty, session, global);
        state.ResumeTiming();
        panel->renderFolderList(ustring("/"), names);
        // Events posted during the fill run here, inside the timed span, so work the panel puts
        // off is counted too.
        QApplication::processEvents();
        state.PauseTiming();
        // Freeing 10,000 items would otherwise be charged to the fill.
        panel.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ServerLevel)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The same items given to a bare tree widget: checkable, sorted.
void BM_BareTreeLevel(benchmark::State& state)
{
    const std::list<ustring> names = Names("folder", kServerFolders);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<QTreeWidget>();
        // The tree owns this item, and the item owns the children added below, so resetting the
        // tree frees them all.
        auto* top = new QTreeWidgetItem(tree.get(), {"top"});
        state.ResumeTiming();
        QList<QTreeWidgetItem*> items;
        for (const ustring& name : names) {
            auto* item = new QTreeWidgetItem({QString::fromUtf8(name.c_str())});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
            item->setCheckState(0, Qt::Checked);
            items << item;
        }
        // Handing over the whole list in one call makes the tree announce one insertion instead of
        // 10,000, which keeps the baseline cheap.
        top->addChildren(items);
        top->setExpanded(true);
        tree->sortItems(0, Qt::AscendingOrder);
        QApplication::processEvents();
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareTreeLevel)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Expanding one node of that level: its listing of 20 merged in.
void BM_ExpandNode(benchmark::State& state)
{
    BlackList2 session;
    BlackList2 global;
    auto panel = Panel(g_empty, session, global);
    // The large level is rendered once, before the loop, so it sets the size of the tree without
    // being timed.
    panel->renderFolderList(ustring("/"), Names("folder", kServerFolders));
    const std::list<ustring> below = Names("sub", 20);
    for (auto _ : state) {
        // The node is one of the 10,000 names made above, in the middle of the level. From the
        // second iteration on, the same 20 names meet a node that has already been given them.
        panel->renderFolderList(ustring("/folder05000"), below);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ExpandNode)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Opening the tab over a home and listing its first level.
void Open(benchmark::State& state, const std::string& home)
{
    // The whole life of the panel is timed here, including its destruction. The listing is empty,
    // so the server side adds no names and a difference between two runs comes from the home.
    for (auto _ : state) {
        BlackList2 session;
        BlackList2 global;
        auto panel = Panel(home, session, global);
        panel->renderFolderList(ustring("/"), {});
        QApplication::processEvents();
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

// Parents are made before their children, since mkdir creates one level at a time. With below at 0
// the inner loop does nothing and the tree is one level deep.
void MakeFolders(const std::string& root, int top, int below)
{
    ::mkdir(root.c_str(), 0700);
    for (const ustring& name : Names("top", top)) {
        const std::string folder = root + "/" + name.str();
        ::mkdir(folder.c_str(), 0700);
        for (const ustring& sub : Names("f", below))
            ::mkdir((folder + "/" + sub.str()).c_str(), 0700);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // This takes the benchmark flags out of argv before Qt reads what is left.
    benchmark::Initialize(&argc, argv);
    // Qt reads both variables when the application object is built. The offscreen platform needs
    // no display, and a fixed 96 DPI keeps the sizes alike on different machines.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    const dvtest::TempDir dir;
    QDir().mkpath(QString::fromStdString(dir / "data"));
    QDir().mkpath(QString::fromStdString(dir / "Driftvale.app/images"));
    DPIinfo::setInstallRoot(QString::fromStdString(dir.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    g_empty = dir / "empty";
    ::mkdir(g_empty.c_str(), 0700);
    g_small_home = dir / "small";
    MakeFolders(g_small_home, 10, 0);
    g_large_home = dir / "large";
    MakeFolders(g_large_home, 10, 10000); // 100,010 folders
    // The names looked up include the suffixes that the registrations add: changing the number of
    // repetitions, or dropping the real time setting, changes the name and has to be followed
    // here.
    dvtest::RunAndPrintRatios({
        {"first level of 10,000 server folders against a bare tree given the same items",
         "BM_ServerLevel/repeats:3/real_time_median", "BM_BareTreeLevel/repeats:3/real_time_median"},
        {"opening over a home of 100,000 folders against one of 10 (a walk would be thousands)",
         "BM_OpenLargeHome/repeats:3/real_time_median", "BM_OpenSmallHome/repeats:3/real_time_median"},
    });
    return 0;
}
