// Path tests against a black list of 200 glob rules, with glibc fnmatch(3)
// on the same (file name, pattern) pairs as the reference. Target: a path test
// costs at most what the reference costs.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/filter/path-test-bench-support.h"
#include "filter/dv-filter.h"

namespace {

using namespace pathbench;

// The key main looks up in CostReporter::costs. The name is set on the benchmark with Name(), so
// both uses have to share this constant.
const char* const kBenchOurs = "PathTest/filter_test_path";

// Builds paths whose file names mix near misses with real matches. Path 1 is
// "/projects/p1/src/module1/Backup12-old1.h", which "*backup12*" blocks once case is ignored.
// "~LOCK9file", "part7" and "tmp3" only resemble rules, because GlobRules makes no "~lock9*",
// "*.Part7" or "*.tmp3".
std::vector<std::string> Paths()
{
    static const char* const kExt[] = {"cpp", "h", "txt", "md", "jpg", "part7", "tmp3", "log"};
    static const char* const kStem[] = {"report", "Backup12-old", "build_x-15-final",
                                        "notes",  "IMG_2041",     "~LOCK9file"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < kDistinctPaths; ++i) {
        char path[160];
        // The index in the file name keeps the paths distinct, and the slashes are required, since
        // FnmatchBlocks steps one past the last one without checking for null.
        std::snprintf(path, sizeof path, "/projects/p%zu/src/module%zu/%s%zu.%s", i % 50, i % 97,
                      kStem[i % 6], i, kExt[i % 8]);
        paths.emplace_back(path);
    }
    return paths;
}

struct Setup {
    Setup() : patterns(GlobRules()), paths(Paths())
    {
        // The filter has to be initialised before rules go into its set; the destructor releases
        // it while patterns and paths still exist.
        filter_init(&filter);
        for (const std::string& p : patterns)
            vt_string_set_insert(&filter.file.black_glob, p.c_str());
    }
    ~Setup() { filter_destroy(&filter); }

    std::vector<std::string> patterns;
    std::vector<std::string> paths;
    Filter filter;
};

Setup& Data()
{
    // Built on the first call, which main makes before any benchmark runs, so the setup is never
    // timed.
    static Setup setup;
    return setup;
}

void BM_Ours(benchmark::State& state)
{
    Setup& d = Data();
    RunPathTests(state,
                 [&d](size_t i) { return filter_test_path(&d.filter, false, d.paths[i].c_str()) != 0; });
}

void BM_Reference(benchmark::State& state)
{
    Setup& d = Data();
    RunPathTests(state, [&d](size_t i) { return FnmatchBlocks(d.patterns, d.paths[i].c_str()); });
}

// Two iterations already make 2,000,000 tests, as each one goes round the 10,000 paths 100 times.
BENCHMARK(BM_Ours)->Name(kBenchOurs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Reference)->Name(kBenchReference)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both sides must answer every path alike, or they are not doing the same work.
    Setup& d = Data();
    for (const std::string& path : d.paths) {
        if ((filter_test_path(&d.filter, false, path.c_str()) != 0) !=
            FnmatchBlocks(d.patterns, path.c_str())) {
            std::fprintf(stderr, "verdicts differ for %s\n", path.c_str());
            return 1;
        }
    }
    CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.costs.find(kBenchOurs);
    const auto reference = reporter.costs.find(kBenchReference);
    // A benchmark filter on the command line can leave out either side, and then there is no ratio
    // to print.
    if (ours == reporter.costs.end() || reference == reporter.costs.end())
        return 0;
    std::printf(
        "%zu path tests, %zu glob rules: filter_test_path %.1f ns per test, fnmatch %.1f ns per test, "
        "ratio %.3f (target <= 1)\n",
        kTests, kRules, ours->second, reference->second, ours->second / reference->second);
    return 0;
}
