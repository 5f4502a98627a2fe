/*
 * Times a context menu built from scratch for a large selection, and the filter tests that such a
 * menu cannot do without. Build writes the databases, filter files and folders into a temporary
 * home and records them in the global g, which the benchmarks then only read. One benchmark
 * repeats the whole right-click, one runs just the path tests on preloaded filters, and two time
 * the session read and the filter load separately. main has to call Build before the benchmarks
 * run and clears g after them.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/iconoverlay/lib/emblem-bench-home.h"
#include "filter/dv-filter.h"
#include "iconoverlay/lib/context-menu.h"
#include "iconoverlay/lib/filter-helper.h"
#include "tests/support/ratio-reporter.h"

// A right-click on 1,000 folders of one session, whose black list holds 200
// folder rules, beside the system filter and two profiles: the sessions read
// from sys.sqlite, every filter loaded and each folder classified, against
// a bare loop of filter_test_path over the same relative paths with the
// same filters loaded once.
namespace {

constexpr int kFolders = 1000;
constexpr int kRules = 200;

// What Build leaves for the benchmarks. selection and relatives run in parallel: the same index is
// the same folder, once as an absolute path and once relative to the session's root with a leading
// slash.
struct World {
    std::unique_ptr<dvtest::EmblemBenchHome> home;
    std::vector<IconOverlay::SelectedFile> selection;
    std::vector<std::string> relatives;
    std::vector<std::string> filter_files;
};

World g;

void Build()
{
    // Comes first, because every path and database below is taken from this home.
    g.home = std::make_unique<dvtest::EmblemBenchHome>();
    const std::string root = g.home->dir / "S";
    const uint64_t session = g.home->db.AddSession(g.home->db.AddConnection(), root, 2);
    std::string rules = "[Version]\nmajor = 1\nminor = 0\n[Common]\nblack_dir_prefix = ";
    // Yields "/stopped0", "/stopped1" and so on up to "/stopped199", with a comma before each
    // entry but the first.
    for (int i = 0; i < kRules; ++i)
        rules += std::string(i ? ", " : "") + "\"/stopped" + std::to_string(i) + "\"";
    dvtest::WriteFile(g.home->db.Blacklist(session), rules + "\n");
    dvtest::WriteFile(
        g.home->db.SystemFilter(),
        "[Version]\nmajor = 1\nminor = 0\n[Directory]\nblack_name = \"@eaDir\", \"#recycle\"\n");
    g.home->AddProfiles(session);
    g.filter_files = {g.home->db.SystemFilter(), g.home->db.Blacklist(session),
                      g.home->db.ProfileFolder(session) + "/p1", g.home->db.ProfileFolder(session) + "/p2"};
    // The remainder keeps stopped names within the 200 rules, so they repeat: i = 10 and i = 210
    // both give "stopped10". The 1,000 entries therefore name 920 different folders, 900 passing
    // and 20 stopped.
    for (int i = 0; i < kFolders; ++i) {
        // Every tenth folder is one a rule stopped.
        const std::string name =
            i % 10 == 0 ? "stopped" + std::to_string(i % kRules) : "f" + std::to_string(i);
        const std::string path = root + "/" + name;
        dvtest::EmblemHome::MakeFolders(path);
        g.selection.push_back({true, path, "inode/directory"});
        g.relatives.push_back("/" + name);
    }
}

void BM_RightClick_1000Folders(benchmark::State& state)
{
    for (auto _ : state) {
        IconOverlay::SystemDB db;
        std::vector<IconOverlay::SessionInfo> sessions;
        if (db.OpenDatabase() != 0 || db.GetSessionsInfo(sessions) != 0)
            state.SkipWithError("no sessions");
        db.CloseDatabase();
        const auto menu = IconOverlay::BuildContextMenu(g.selection, sessions);
        // One session should give exactly one top-level entry; any other count means the work
        // measured is not the intended one.
        if (menu.size() != 1)
            state.SkipWithError("no menu");
        benchmark::DoNotOptimize(menu);
    }
}

// The filter tests alone, on filters read before the loop.
void BM_BareFilterTests_1000Folders(benchmark::State& state)
{
    // Sized once and never grown, so each Filter stays at the same address from filter_init to
    // filter_destroy.
    std::vector<Filter> filters(g.filter_files.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        filter_init(&filters[i]);
        filter_read(&filters[i], g.filter_files[i].c_str());
    }
    for (auto _ : state) {
        int passed = 0;
        for (const std::string& relative : g.relatives) {
            bool pass = true;
            // A result of 0 means the filter lets the path through. After the first filter that
            // blocks, the && skips the remaining ones.
            for (const Filter& filter : filters)
                pass = pass && filter_test_path(&filter, true, relative.c_str()) == 0;
            passed += pass;
        }
        benchmark::DoNotOptimize(passed);
    }
    for (Filter& filter : filters)
        filter_destroy(&filter);
}

// Its parts: the session rows, and the four filter files parsed.
void BM_ReadSessions(benchmark::State& state)
{
    for (auto _ : state) {
        IconOverlay::SystemDB db;
        std::vector<IconOverlay::SessionInfo> sessions;
        db.OpenDatabase();
        db.GetSessionsInfo(sessions);
        benchmark::DoNotOptimize(sessions);
    }
}

void BM_LoadFilters(benchmark::State& state)
{
    for (auto _ : state) {
        // A new helper each time, so no filters held in the object carry over from the previous
        // iteration.
        IconOverlay::FilterHelper filters;
        benchmark::DoNotOptimize(filters.LoadFilters(1));
    }
}

BENCHMARK(BM_ReadSessions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFilters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RightClick_1000Folders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFilterTests_1000Folders)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Build();
    // The two names must equal the registered function names, or the ratio has nothing to compare.
    dvtest::RunAndPrintRatios({{"right-click on 1,000 folders / bare filter tests (target <= 2)",
                                "BM_RightClick_1000Folders", "BM_BareFilterTests_1000Folders"}});
    // Lets go of the home while main is still running rather than during static destruction.
    g = World();
    return 0;
}
