#pragma once

// What the download and upload benchmarks share: the two source trees they
// move (made once per run), the rsync runs they are measured against, and
// the pair of 1 GiB files of their delta benchmark.
//
//     const dvtest::TransferSource* source = dvtest::TransferSource::Get(state.range(0));
//     dvtest::RunRsyncReference(state, dvtest::RsyncDirection::kPull, true);   // rsync -a --fsync
//
// Used by one thread.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/bench-figures.h"
#include "bench/support/bench-tree.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The journal lines' modification time of every item.
constexpr uint32_t kSourceMtime = 1700000000;

struct TransferSource {
    // shape 0: 10,000 files of 4 KiB in 1,000 folders; 1: 5 files of
    // 200 MiB. Made on the first call; nullptr when it cannot be written.
    static const TransferSource* Get(int64_t shape);
    // "10,000 x 4 KiB" or "5 x 200 MiB".
    static const char* Label(int64_t shape);

    TempDir dir;
    std::string root;
    // The tree as test-server journal lines, folders before their content.
    std::string journal;
    TreeSummary summary;
};

enum class RsyncDirection {
    kPull, // rsync -a URL copy/: the download's reference
    kPush, // rsync -a source/ URL: the upload's reference
};

// Times, as the iteration's manual time, rsync moving the source tree of
// state.range(0) through an rsync daemon on 127.0.0.1 into an empty
// folder, with --fsync or without.
void RunRsyncReference(benchmark::State& state, RsyncDirection direction, bool fsync);

// A 1 GiB file and the same file with 4 KiB rewritten in its middle, in
// folder, and the size of the delta rdiff makes between them.
struct LargeEdit {
    std::string old_file;
    std::string new_file;
    int64_t rdiff_bytes = -1;
};
constexpr uint64_t kLargeEditSize = uint64_t{1} << 30;
// 0, or -1 with the reason in error.
int MakeLargeEdit(const std::string& folder, LargeEdit& edit, std::string& error);

// What a transfer benchmark measured of the daemon: the initial transfer
// of either shape (indexed by the shape) and the 1 GiB edit.
struct TransferFigures {
    RunUsage initial[2];
    uint64_t files[2] = {0, 0};
    RunUsage edit;
    // The edit's content bytes on the wire, and rdiff's delta of it.
    int64_t edit_bytes = -1;
    int64_t rdiff_bytes = -1;
};

// Prints for either shape the ratio of the benchmark `daemon` against
// `rsync` and `rsync` + "Fsync" ("BM_DaemonDownload", "BM_RsyncPull") and
// the per-file figures, then the edit's bytes against rdiff's; what names
// the transfer ("download").
void PrintTransferFigures(const RatioReporter& reporter, const TransferFigures& figures,
                          const std::string& daemon, const std::string& rsync, const std::string& what);

} // namespace dvtest
