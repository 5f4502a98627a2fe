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
                times[run.run_name.str()] = run.GetAdjustedRealTime();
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

private:
    std::map<std::string, double> times;
};

} // namespace dvtest
