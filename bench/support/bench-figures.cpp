/*
 * Collects the figures a benchmark prints beside its result. The readers take text from /proc and
 * turn a missing or unreadable value into -1, and SpreadOf and PrintPerFile rely on that sign to
 * leave a figure out instead of counting it as zero. Nothing is kept between calls, so a caller
 * takes the difference between two readings itself.
 */
#include "bench/support/bench-figures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dvtest {

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command may hold blanks and parentheses: the fields are counted
    // from its last ")", after which comes field 3 (state); utime and stime
    // are fields 14 and 15.
    const size_t end = text.rfind(')');
    // A process that is gone leaves the text empty, so no ")" is found. The 2 skips the
    // parenthesis and the blank after it.
    if (end == std::string::npos || end + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    // Drops the eleven fields 3 to 13, so the next read starts at utime.
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    // Both are in clock ticks: at 100 ticks a second, 200 + 50 gives 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    // A failed parse stores 0 in load, which would pass for an idle machine, hence the explicit
    // -1.
    return in >> load ? load : -1;
}

long StatusKib(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The field must include its colon, since strtol starts right after the match and would stop
    // at ":" with 0.
    while (std::getline(in, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

int ResetPeakMemory(pid_t pid)
{
    // 5: the peak resident set back to the resident set now.
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    // The flush makes the write happen before the stream's state is tested, so a refusal by the
    // kernel is seen here.
    return out << "5" << std::flush ? 0 : -1;
}

Spread SpreadOf(std::vector<double> values)
{
    // With {3, -1, 1, 2, 4} the -1 goes, rounds is 4 and the median is (2 + 3) / 2 = 2.5.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    Spread spread;
    spread.rounds = values.size();
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

void PrintPerFile(const std::string& label, const RunUsage& usage, uint64_t files)
{
    if (files == 0)
        return;
    const double n = static_cast<double>(files);
    std::string cpu;
    char text[128];
    if (usage.cpu_s >= 0) {
        std::snprintf(text, sizeof text, "CPU seconds per file %.6f (%.2f s / %llu), ", usage.cpu_s / n,
                      usage.cpu_s, static_cast<unsigned long long>(files));
        cpu = text;
    }
    if (usage.server_cpu_s >= 0) {
        std::snprintf(text, sizeof text, "test server %.6f, ", usage.server_cpu_s / n);
        cpu += text;
    }
    std::string status;
    if (usage.status_commits > 0) {
        std::snprintf(text, sizeof text, ", file status %.3f (%llu), all databases %.3f",
                      static_cast<double>(usage.status_commits) / n,
                      static_cast<unsigned long long>(usage.status_commits),
                      static_cast<double>(usage.commits + usage.status_commits) / n);
        status = text;
    }
    std::printf("%s: %sSQLite commits per file %.3f (%llu)%s\n", label.c_str(), cpu.c_str(),
                static_cast<double>(usage.commits) / n, static_cast<unsigned long long>(usage.commits),
                status.c_str());
}

} // namespace dvtest
