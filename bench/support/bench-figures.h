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

#include <cstdint>
#include <string>

namespace dvtest {

// The user and system CPU seconds a process has used so far, all its
// threads, from /proc; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

// The load average of the last minute; -1 when it cannot be read.
double LoadAverage();

// What the process measured used: its CPU seconds (-1: unknown), those of
// the test server serving it (-1: none), and its event-database commits.
struct RunUsage {
    double cpu_s = -1;
    double server_cpu_s = -1;
    uint64_t commits = 0;
    // Of the file status database, where a run counts them apart.
    uint64_t status_commits = 0;

    // What was used from earlier to this.
    RunUsage Since(const RunUsage& earlier) const
    {
        return {Difference(cpu_s, earlier.cpu_s), Difference(server_cpu_s, earlier.server_cpu_s),
                commits - earlier.commits, status_commits - earlier.status_commits};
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
