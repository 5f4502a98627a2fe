#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace dvtest {

// The console report of a benchmark run, keeping each run's real time so
// that main can print a measurement against its reference of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                // An aggregate of repetitions is named with its "_median" or "_mean".
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* label, const std::string& measured, const std::string& reference) const
    {
        const auto m = times.find(measured);
        const auto r = times.find(reference);
        if (m != times.end() && r != times.end() && r->second > 0) {
            std::printf("%s: %.2f (%s / %s)\n", label, m->second / r->second, measured.c_str(),
                        reference.c_str());
        }
    }

    // The run's real time in the report's unit; -1 when it did not run.
    double TimeOf(const std::string& run) const
    {
        const auto found = times.find(run);
        return found != times.end() ? found->second : -1;
    }

private:
    std::map<std::string, double> times;
};

// One figure a benchmark program prints: the measured run's time over its
// reference's, both named as the console report names them.
struct Ratio {
    const char* label;
    std::string measured;
    std::string reference;
};

// Runs the benchmarks the command line selects, prints each ratio of their
// times and shuts the library down; benchmark::Initialize came before.
inline void RunAndPrintRatios(const std::vector<Ratio>& ratios)
{
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& ratio : ratios)
        reporter.PrintRatio(ratio.label, ratio.measured, ratio.reference);
    benchmark::Shutdown();
}

} // namespace dvtest
