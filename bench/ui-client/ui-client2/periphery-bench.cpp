// The default black list's walk of a tree of 100,000 folders against
// find -type d over the same tree, and one emblem updater tick of 100,000
// queued files.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/periphery/default-black-list.h"
#include "ui-client/ui-client2/periphery/icon-updater.h"

namespace {

// 10 x 100 x 100 leaf folders below one root, made once.
const std::string& Tree()
{
    static dvtest::TempDir dir;
    // Each parent is made before its children, as mkdir makes one level only. With the top folder
    // and the levels between, the tree has 1 + 10 + 1,000 + 100,000 = 101,011 folders.
    static const std::string root = [] {
        const std::string top = dir / "tree";
        mkdir(top.c_str(), 0755);
        for (int a = 0; a < 10; ++a) {
            const std::string pa = top + "/a" + std::to_string(a);
            mkdir(pa.c_str(), 0755);
            for (int b = 0; b < 100; ++b) {
                const std::string pb = pa + "/b" + std::to_string(b);
                mkdir(pb.c_str(), 0755);
                for (int c = 0; c < 100; ++c)
                    mkdir((pb + "/c" + std::to_string(c)).c_str(), 0755);
            }
        }
        return top;
    }();
    return root;
}

void BM_DefaultBlackList(benchmark::State& state)
{
    const QString root = QString::fromStdString(Tree());
    for (auto _ : state) {
        // A new list each round, so a walk never starts with entries from an earlier one.
        BlackList2 list;
        list.Clear();
        DefaultBlackList defaults(root, &list);
        defaults.filterOutSubTree(root);
        defaults.initializeCommonBlackPrefix();
    }
}
// The fixed count becomes part of the name, as "iterations:1", and main looks the result up by it.
BENCHMARK(BM_DefaultBlackList)->Iterations(1)->UseRealTime();

void BM_FindFolders(benchmark::State& state)
{
    const std::string command = "find '" + Tree() + "' -type d > /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0)
            state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindFolders)->Iterations(1)->UseRealTime();

void BM_EmblemTick(benchmark::State& state)
{
    CIconUpdater updater;
    for (auto _ : state) {
        // Queueing is kept out of the timing; only the tick itself is measured.
        state.PauseTiming();
        // File 12345 becomes d45/e345/f12345.txt. The paths are all distinct but share 1,000
        // folders, since i % 1000 also settles i % 100.
        for (int i = 0; i < 100000; ++i)
            updater.pushPath(QString("/home/u/sync/d%1/e%2/f%3.txt").arg(i % 100).arg(i % 1000).arg(i),
                             "/home/u/sync");
        state.ResumeTiming();
        updater.slotUpdateAllPath_StartFromTimer();
    }
}
BENCHMARK(BM_EmblemTick)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Makes the tree before any benchmark runs; later calls return the same path.
    Tree();
    dvtest::RunAndPrintRatios({
        {"default black list of 100,000 folders against find -type d (at most 2)",
         "BM_DefaultBlackList/iterations:1/real_time", "BM_FindFolders/iterations:1/real_time"},
        {"one emblem tick of 100,000 queued files against find -type d (no target)",
         "BM_EmblemTick/iterations:1/real_time", "BM_FindFolders/iterations:1/real_time"},
    });
    return 0;
}
