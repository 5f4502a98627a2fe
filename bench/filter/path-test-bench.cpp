// Path tests against a black list of 200 glob rules, with glibc fnmatch(3)
// on the same (file name, pattern) pairs as the reference. Target: a path test
// costs at most what the reference costs.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <map>
#include <string>
#include <vector>

#include "filter/dv-filter.h"

namespace {

constexpr size_t kTests = 1000000;
constexpr size_t kRules = 200;
constexpr size_t kDistinctPaths = 10000;

const char* const kBenchOurs = "PathTest/filter_test_path";
const char* const kBenchReference = "PathTest/fnmatch";

// Rule shapes found in real black lists: endings, beginnings, words inside
// and two-star patterns; a few of them block some of the paths.
std::vector<std::string> Patterns()
{
    std::vector<std::string> patterns;
    for (size_t i = 0; patterns.size() < kRules; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            patterns.push_back("*.tmp" + n);
            break;
        case 1:
            patterns.push_back("~lock" + n + "*");
            break;
        case 2:
            patterns.push_back("*backup" + n + "*");
            break;
        case 3:
            patterns.push_back("build*-" + n + "*.log");
            break;
        default:
            patterns.push_back("*.Part" + n);
            break;
        }
    }
    return patterns;
}

std::vector<std::string> Paths()
{
    static const char* const kExt[] = {"cpp", "h", "txt", "md", "jpg", "part7", "tmp3", "log"};
    static const char* const kStem[] = {"report", "Backup12-old", "build_x-15-final",
                                        "notes",  "IMG_2041",     "~LOCK9file"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < kDistinctPaths; ++i) {
        char path[160];
        std::snprintf(path, sizeof path, "/projects/p%zu/src/module%zu/%s%zu.%s", i % 50, i % 97,
                      kStem[i % 6], i, kExt[i % 8]);
        paths.emplace_back(path);
    }
    return paths;
}

struct Setup {
    Setup() : patterns(Patterns()), paths(Paths())
    {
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
    static Setup setup;
    return setup;
}

bool ReferenceBlocks(const std::vector<std::string>& patterns, const char* path)
{
    const char* name = std::strrchr(path, '/') + 1;
    for (const std::string& p : patterns) {
        if (fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

void BM_Ours(benchmark::State& state)
{
    Setup& d = Data();
    size_t blocked = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kTests; ++i)
            blocked += filter_test_path(&d.filter, false, d.paths[i % kDistinctPaths].c_str()) != 0;
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["blocked"] = static_cast<double>(blocked / state.iterations());
    state.SetItemsProcessed(state.iterations() * kTests);
}

void BM_Reference(benchmark::State& state)
{
    Setup& d = Data();
    size_t blocked = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kTests; ++i)
            blocked += ReferenceBlocks(d.patterns, d.paths[i % kDistinctPaths].c_str());
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["blocked"] = static_cast<double>(blocked / state.iterations());
    state.SetItemsProcessed(state.iterations() * kTests);
}

BENCHMARK(BM_Ours)->Name(kBenchOurs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Reference)->Name(kBenchReference)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps the cost of one test per benchmark for the summary line.
class CostReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                costs[run.run_name.function_name] =
                    run.real_accumulated_time * 1e9 / (run.iterations * double(kTests));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> costs; // ns per test
};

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
            ReferenceBlocks(d.patterns, path.c_str())) {
            std::fprintf(stderr, "verdicts differ for %s\n", path.c_str());
            return 1;
        }
    }
    CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.costs.find(kBenchOurs);
    const auto reference = reporter.costs.find(kBenchReference);
    if (ours == reporter.costs.end() || reference == reporter.costs.end())
        return 0;
    std::printf(
        "%zu path tests, %zu glob rules: filter_test_path %.1f ns per test, fnmatch %.1f ns per test, "
        "ratio %.3f (target <= 1)\n",
        kTests, kRules, ours->second, reference->second, ours->second / reference->second);
    return 0;
}
