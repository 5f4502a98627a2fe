#pragma once

// What the path-test benchmarks share: the black list's glob rules, the
// fnmatch(3) reference, the timed loop and the cost of one test.

#include <benchmark/benchmark.h>
#include <cstring>
#include <fnmatch.h>
#include <map>
#include <string>
#include <vector>

namespace pathbench {

constexpr size_t kTests = 1000000;
constexpr size_t kRules = 200;
constexpr size_t kDistinctPaths = 10000;

inline const char* const kBenchReference = "PathTest/fnmatch";

// Rule shapes found in real black lists: endings, beginnings, words inside
// and two-star patterns; a few of them block some of the paths.
inline std::vector<std::string> GlobRules()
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

// The reference verdict: whether any pattern matches the path's file name,
// letter case ignored.
inline bool FnmatchBlocks(const std::vector<std::string>& patterns, const char* path)
{
    const char* name = std::strrchr(path, '/') + 1;
    for (const std::string& p : patterns) {
        if (fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

// kTests path tests per iteration over the distinct paths in turn;
// blocks(index) tells whether the path of that index is blocked.
template <typename Blocks>
void RunPathTests(benchmark::State& state, Blocks blocks)
{
    size_t blocked = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kTests; ++i)
            blocked += blocks(i % kDistinctPaths);
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["blocked"] = static_cast<double>(blocked / state.iterations());
    state.SetItemsProcessed(state.iterations() * kTests);
}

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

} // namespace pathbench
