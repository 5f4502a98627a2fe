// Watch set-up of a tree of 10,000 and of 100,000 folders against
// `inotifywait -r -m` establishing the same tree in the same run, one after
// the other, as the watch limit is per user. Target: at most 1.5 x the
// reference. Also prints the heap the tree holds per watch.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "client/core/inotify/inotify.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

// Handed to posix_spawnp so that inotifywait runs with this process's environment.
extern char** environ;

namespace {

constexpr uint32_t kMask = 0x2FCC;
// The sizes asked of Tree must be multiples of this, or the division there drops a remainder and
// the check of the watch count in BM_INotifyAdd fails.
constexpr int kTopFolders = 100;

using Clock = std::chrono::steady_clock;

// One tree per size for the whole run: 100 top folders, the rest spread
// evenly below them.
const std::string& Tree(int folders)
{
    static std::map<int, std::unique_ptr<dvtest::TempDir>> trees;
    // An unseen size gets a null pointer here, so its tree is built at the first call and reused
    // by the other benchmark.
    auto& tree = trees[folders];
    if (!tree) {
        tree = std::make_unique<dvtest::TempDir>(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
        // The top folders count towards the total: 10,000 / 100 - 1 = 99 below each, and 100 * (1
        // + 99) = 10,000 again.
        const int below = folders / kTopFolders - 1;
        for (int t = 0; t < kTopFolders; ++t) {
            const std::string top = tree->path() + "/t" + std::to_string(t);
            mkdir(top.c_str(), 0700);
            for (int c = 0; c < below; ++c)
                mkdir((top + "/c" + std::to_string(c)).c_str(), 0700);
        }
    }
    return tree->path();
}

// The manual time covers making the INotify and its Add; counting the watches, reading the heap
// and destroying the object fall outside it.
void BM_INotifyAdd(benchmark::State& state)
{
    const std::string& root = Tree(static_cast<int>(state.range(0)));
    size_t watches = 0;
    size_t heap = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        const auto start = Clock::now();
        auto tree = std::make_unique<INotify>(kMask);
        if (tree->Add(root) < 0) {
            state.SkipWithError("Add failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        watches = tree->WatchCount();
        heap = mallinfo2().uordblks - before;
        // The root is watched too: 10,000 folders need 10,001 watches.
        if (watches != static_cast<size_t>(state.range(0)) + 1) {
            state.SkipWithError("not every folder watched (watch limit?)");
            break;
        }
    }
    state.counters["watches"] = static_cast<double>(watches);
    // watches is still 0 if the first Add failed, hence the guard against dividing by it.
    state.counters["bytes_per_watch"] =
        watches != 0 ? static_cast<double>(heap) / static_cast<double>(watches) : 0;
}

// From the start of the process to its "Watches established." on standard error.
void BM_Inotifywait(benchmark::State& state)
{
    const std::string& root = Tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int err[2];
        if (pipe(err) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        const char* argv[] = {
            "inotifywait",
            "-r",
            "-m",
            "-e",
            "attrib,close_write,moved_from,moved_to,create,delete,delete_self,move_self,unmount",
            root.c_str(),
            nullptr};
        // Taken before the spawn, so the start-up of the process counts as well.
        const auto start = Clock::now();
        pid_t pid = 0;
        const int spawned =
            posix_spawnp(&pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go: while it is open, read would not report the
        // end of the pipe if inotifywait exits early, and the loop below would hang.
        close(err[1]);
        if (spawned != 0) {
            close(err[0]);
            state.SkipWithError("inotifywait cannot be started (install inotify-tools)");
            break;
        }
        std::string said;
        char chunk[256];
        ssize_t got = 0;
        // The text is gathered because the phrase may arrive split over two reads. The search
        // comes before the read, as inotifywait -m keeps running after the phrase and another read
        // could block.
        while (said.find("Watches established.") == std::string::npos &&
               (got = read(err[0], chunk, sizeof chunk)) > 0)
            said.append(chunk, static_cast<size_t>(got));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // With -m it runs until signalled; waitpid then makes sure that it is gone, and its
        // watches with it, before the next iteration needs watches under the same limit.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(err[0]);
        // The pipe ended or a read failed before the phrase came, so whatever inotifywait said
        // goes into the error.
        if (said.find("Watches established.") == std::string::npos) {
            state.SkipWithError(("inotifywait failed: " + said).c_str());
            break;
        }
    }
}

BENCHMARK(BM_Inotifywait)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_INotifyAdd)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"10000", "100000"}) {
        // Must match the registered names, with size and iteration count, as in
        // BM_INotifyAdd/10000/iterations:3/manual_time.
        const std::string suffix = std::string("/") + size + "/iterations:3/manual_time";
        reporter.PrintRatio(
            (std::string("watch set-up of ") + size + " folders vs inotifywait (target <= 1.50)").c_str(),
            "BM_INotifyAdd" + suffix, "BM_Inotifywait" + suffix);
    }
    benchmark::Shutdown();
    return 0;
}
