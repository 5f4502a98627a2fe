/*
 * Builds the source trees that the transfer benchmarks move, times rsync on them as the reference,
 * and prints the daemon's figures against it. TransferSource::Get makes a tree on first use and
 * hands the same one to every later caller, so the daemon and rsync are compared on equal data.
 * RunRsyncReference reports manual times, and PrintTransferFigures finds them again by benchmark
 * name, so the way the benchmarks are registered and the names built here have to agree.
 */
#include "bench/support/transfer-bench.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/rdiff-reference.h"
#include "bench/support/rsync-daemon.h"
#include "bench/support/sync-run.h"
#include "tests/support/temp-dir.h"

namespace dvtest {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// The journal lines of what lies below root + rel, in name order.
void AddJournal(const std::string& root, const std::string& rel, std::string& journal)
{
    const std::string path = root + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    // lstat does not follow links, so a link to a folder lands here and is not descended into.
    if (!S_ISDIR(st.st_mode)) {
        journal += JournalChange(rel, path, kSourceMtime);
        return;
    }
    // The root has an empty rel and gets no line. A folder's own line is added before the
    // recursion, so "/a" precedes "/a/b".
    if (!rel.empty())
        journal += JournalChange(rel, "", kSourceMtime);
    for (const std::string& name : dvtest::FolderNames(path))
        AddJournal(root, rel + "/" + name, journal);
}

TransferSource* Make(int64_t shape)
{
    auto* s = new TransferSource;
    s->root = s->dir / "tree";
    ::mkdir(s->root.c_str(), 0755);
    const int r = shape == 0 ? MakeSmallFiles(s->root, 10000, 1000, 4096, 1)
                             : MakeLargeFiles(s->root, 5, 200 * kMiB, 100);
    if (r != 0) {
        delete s;
        return nullptr;
    }
    AddJournal(s->root, "", s->journal);
    s->summary = Summarize(s->root);
    return s;
}

} // namespace

// Any shape other than 0 gives the large tree. A static is set on the first call that reaches it,
// so an unused shape costs nothing, and a failed Make stays nullptr for the rest of the run.
const TransferSource* TransferSource::Get(int64_t shape)
{
    // Kept for the whole run: every benchmark of a shape moves the same tree.
    if (shape == 0) {
        static const TransferSource* const small = Make(0);
        return small;
    }
    static const TransferSource* const large = Make(1);
    return large;
}

const char* TransferSource::Label(int64_t shape)
{
    return shape == 0 ? "10,000 x 4 KiB" : "5 x 200 MiB";
}

void RunRsyncReference(benchmark::State& state, RsyncDirection direction, bool fsync)
{
    const TransferSource* source = TransferSource::Get(state.range(0));
    if (!source) {
        state.SkipWithError("cannot make the source tree");
        return;
    }
    for (auto _ : state) {
        // A new folder for each iteration, so rsync never finds files from an earlier one and has
        // to move everything. It is declared before the daemon, which is therefore destroyed
        // first, while its folder still exists.
        TempDir work;
        const std::string copy = work / "copy";
        ::mkdir(copy.c_str(), 0700);
        // A pull copies the served source into copy; a push sends the
        // source into the served copy.
        RsyncDaemon rsync(direction == RsyncDirection::kPull ? source->root : copy);
        std::string error;
        if (rsync.Start(error) != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Taken after the daemon has started, so that only the rsync transfer is timed.
        const auto start = std::chrono::steady_clock::now();
        const int r = direction == RsyncDirection::kPull ? rsync.Pull(copy, fsync, error)
                                                         : rsync.Push(source->root, fsync, error);
        if (r != 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->summary.bytes));
}

int MakeLargeEdit(const std::string& folder, LargeEdit& edit, std::string& error)
{
    edit.old_file = folder + "/old";
    edit.new_file = folder + "/new";
    // The same seed gives both files the same bytes. The edit begins at 536870912 + 1000 =
    // 536871912, which is 1000 past a multiple of 4096, so its 4096 bytes straddle a 4 KiB
    // boundary.
    if (WriteSeededFile(edit.old_file, kLargeEditSize, 7) != 0 ||
        WriteSeededFile(edit.new_file, kLargeEditSize, 7) != 0 ||
        EditSeeded(edit.new_file, kLargeEditSize / 2 + 1000, 4096, 8) != 0) {
        error = "cannot write the files";
        return -1;
    }
    edit.rdiff_bytes = RdiffDeltaSize(edit.old_file, edit.new_file, folder, error);
    return edit.rdiff_bytes < 0 ? -1 : 0;
}

void PrintTransferFigures(const RatioReporter& reporter, const TransferFigures& figures,
                          const std::string& daemon, const std::string& rsync, const std::string& what)
{
    for (int64_t shape : {0, 1}) {
        const std::string label = std::string(TransferSource::Label(shape)) + " " + what;
        // Must match the registered name exactly: shape 0 of BM_RsyncPull is looked up as
        // "BM_RsyncPull/0/iterations:1/manual_time", and its fsync run as
        // "BM_RsyncPullFsync/0/iterations:1/manual_time". Another iteration count would change the
        // name.
        const std::string run = "/" + std::to_string(shape) + "/iterations:1/manual_time";
        reporter.PrintRatio((label + ", daemon against rsync -a").c_str(), daemon + run, rsync + run);
        reporter.PrintRatio((label + ", daemon against rsync -a --fsync").c_str(), daemon + run,
                            rsync + "Fsync" + run);
        PrintPerFile(label, figures.initial[shape], figures.files[shape]);
    }
    // The figures start at -1, so an edit that was not measured prints nothing; requiring a delta
    // above 0 also keeps the division valid.
    if (figures.edit_bytes >= 0 && figures.rdiff_bytes > 0) {
        std::printf("4 KiB edit in 1 GiB, %s: %lld content bytes on the wire, rdiff delta %lld bytes: %.3f\n",
                    what.c_str(), static_cast<long long>(figures.edit_bytes),
                    static_cast<long long>(figures.rdiff_bytes),
                    static_cast<double>(figures.edit_bytes) / static_cast<double>(figures.rdiff_bytes));
        PrintPerFile("4 KiB edit in 1 GiB, " + what, figures.edit, 1);
    }
}

} // namespace dvtest
