// The daemon's memory with a large synced tree and nothing pending: the
// real daemon downloads DV_BENCH_PATHS files (100,000 by default, 16 bytes
// each, 100 to a folder) from the real test server, settles, and its
// resident set is read; the same run with an empty tree is the reference.
// Printed: the resident set per tracked path against the target of 200
// bytes plus the name, CPU seconds and event-database commits per file.
// Run by scripts/bench, not by scripts/test.

#include <ftw.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/support/bench-tree.h"
#include "bench/support/sync-run.h"
#include "tests/support/temp-dir.h"

namespace {

constexpr uint32_t kMtime = 1700000000;

struct Figures {
    uint64_t paths = 0;
    uint64_t name_bytes = 0;
    long rss_kib = -1;
    // The heap's, the threads' stacks' and the other private pages' part;
    // the rest is the program's and libraries' mapped files.
    long anon_kib = -1;
    double cpu_s = 0;
    uint64_t commits = 0;
};
Figures g_empty;
Figures g_full;

unsigned long Paths()
{
    const char* text = std::getenv("DV_BENCH_PATHS");
    return text && *text ? std::strtoul(text, nullptr, 10) : 100000;
}

// The journal lines of the tree below g_walk_root, folders before their
// content (nftw's pre-order), and the bytes of the paths' names.
std::string g_walk_root;
std::string g_walk_journal;
uint64_t g_walk_names = 0;

int AddJournal(const char* path, const struct stat* st, int type, struct FTW* at)
{
    if (at->level == 0)
        return 0;
    const std::string rel = std::string(path).substr(g_walk_root.size());
    g_walk_journal += dvtest::JournalChange(rel, type == FTW_D ? "" : path, kMtime);
    g_walk_names += rel.size();
    (void)st;
    return 0;
}

// A KiB figure of /proc/<pid>/status, such as "VmRSS:"; -1 when missing.
long ReadStatusKib(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

// utime and stime of the process, in seconds.
double ReadCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3,
    // utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Measure(unsigned long paths, Figures& out, std::string& error)
{
    dvtest::TempDir dir;
    const std::string source = dir / "source";
    const std::string work = dir / "run";
    ::mkdir(source.c_str(), 0755);
    ::mkdir(work.c_str(), 0755);
    if (paths > 0 && dvtest::MakeSmallFiles(source, paths, (paths + 99) / 100, 16, 7) != 0) {
        error = "cannot make the source tree";
        return -1;
    }
    g_walk_root = source;
    g_walk_journal.clear();
    g_walk_names = 0;
    ::nftw(source.c_str(), AddJournal, 64, FTW_PHYS);
    const dvtest::TreeSummary expected = dvtest::Summarize(source);
    dvtest::SyncRun run(work);
    // Appended once the server runs: storing a large tree's content at
    // start would outlast the wait for its port.
    if (run.StartServer(error) != 0)
        return -1;
    run.AppendJournal(g_walk_journal);
    if (run.StartDaemon(error) != 0 || run.AddSession(error) != 0)
        return -1;
    if (run.AwaitTree(expected, 7200) < 0 || run.AwaitQuietCommits(5000, 600000) != 0) {
        error = "the tree did not settle";
        return -1;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(dvtest::ReadFile(work + "/home/daemon.pid").c_str()));
    out.paths = expected.files + expected.folders;
    out.name_bytes = g_walk_names;
    out.rss_kib = ReadStatusKib(pid, "VmRSS:");
    out.anon_kib = ReadStatusKib(pid, "RssAnon:");
    out.cpu_s = ReadCpuSeconds(pid);
    out.commits = run.Commits();
    run.StopDaemon();
    return out.rss_kib > 0 ? 0 : -1;
}

void BM_DaemonMemory(benchmark::State& state)
{
    Figures& figures = state.range(0) == 0 ? g_empty : g_full;
    for (auto _ : state) {
        std::string error;
        if (Measure(state.range(0) == 0 ? 0 : Paths(), figures, error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["rss_kib"] = static_cast<double>(figures.rss_kib);
    state.counters["paths"] = static_cast<double>(figures.paths);
}
BENCHMARK(BM_DaemonMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_empty.rss_kib > 0 && g_full.rss_kib > 0 && g_full.paths > 0) {
        const double paths = static_cast<double>(g_full.paths);
        const double per_path = static_cast<double>(g_full.rss_kib - g_empty.rss_kib) * 1024.0 / paths;
        const double name = static_cast<double>(g_full.name_bytes) / paths;
        std::printf("resident set: %ld KiB (%ld anonymous) with %llu synced paths, %ld KiB (%ld anonymous) "
                    "with none\n",
                    g_full.rss_kib, g_full.anon_kib, static_cast<unsigned long long>(g_full.paths),
                    g_empty.rss_kib, g_empty.anon_kib);
        std::printf(
            "resident set per tracked path: %.1f bytes (target %.1f: 200 plus the name's %.1f): %.3f\n",
            per_path, 200.0 + name, name, per_path / (200.0 + name));
        std::printf("CPU seconds per file: %.6f; SQLite commits per file: %.3f\n", g_full.cpu_s / paths,
                    static_cast<double>(g_full.commits) / paths);
    }
    benchmark::Shutdown();
    return 0;
}
