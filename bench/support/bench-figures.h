#pragma once

// What every daemon benchmark prints beside its ratio: the CPU seconds and
// the event-database commits it took per file, and the machine's load when
// it ran (a shared machine stretches times more than the ratios).
//
//     const dvtest::RunUsage before = run.Usage();   // SyncRun
//     ...
//     dvtest::PrintPerFile("10,000 x 4 KiB download", run.Usage().Since(before), files);
//     state.counters["load"] = dvtest::LoadAverage();

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvtest {

// The user and system CPU seconds a process has used so far, all its
// threads, from /proc; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

// The load average of the last minute; -1 when it cannot be read.
double LoadAverage();

// A KiB figure of /proc/<pid>/status ("VmRSS:", "VmHWM:"); -1 when missing.
long StatusKib(pid_t pid, const std::string& field);
// Starts the process's "VmHWM:" again from its resident set now: 0 or -1.
int ResetPeakMemory(pid_t pid);

// The rounds of one figure: their median, least and greatest value; the
// rounds that failed (a negative value) are left out.
struct Spread {
    double median = -1;
    double low = -1;
    double high = -1;
    size_t rounds = 0;
};
Spread SpreadOf(std::vector<double> values);

// What the process measured used: its CPU seconds (-1: unknown), those of
// the test server serving it (-1: none), its database commits, its fsyncs
// (fsync and fdatasync) and the requests the server received.
struct RunUsage {
    double cpu_s = -1;
    double server_cpu_s = -1;
    uint64_t commits = 0;
    // Of the file status database, where a run counts them apart, and of
    // every other database, where it counts those.
    uint64_t status_commits = 0;
    uint64_t other_commits = 0;
    uint64_t fsyncs = 0;
    uint64_t requests = 0;

    // What was used from earlier to this.
    RunUsage Since(const RunUsage& earlier) const
    {
        return {Difference(cpu_s, earlier.cpu_s),
                Difference(server_cpu_s, earlier.server_cpu_s),
                commits - earlier.commits,
                status_commits - earlier.status_commits,
                other_commits - earlier.other_commits,
                fsyncs - earlier.fsyncs,
                requests - earlier.requests};
    }
    static double Difference(double now, double earlier)
    {
        return now < 0 || earlier < 0 ? -1 : now - earlier;
    }
};

// "LABEL: CPU seconds per file 0.000123 (1.23 s / 10000), test server
// 0.000045, SQLite commits per file 1.000 (10000)", then ", file status
// 0.010 (100), all databases 1.010" when the run counted the file status
// database's; nothing is printed for no files, and an unknown CPU figure
// is left out.
void PrintPerFile(const std::string& label, const RunUsage& usage, uint64_t files);

} // namespace dvtest
