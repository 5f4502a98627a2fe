// Signature, delta and patch of a 256 MiB file and its edited copy, ours
// beside the reference tool run as a child process on the same files.
//
// The files live in DV_BENCH_DIR (default /dev/shm, where a flush to disk
// costs nothing, so that both sides are measured on their own work); set it
// to a folder on disk to include the flushes that make our outputs durable.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rsapi/delta-file-reader.h"
#include "rsapi/simple-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

const uint64_t kFileSize = 256ULL << 20;
const int kEdits = 100;
const size_t kEditSize = 4096;

std::string g_dir;

std::string Path(const char* name)
{
    return g_dir + "/" + name;
}

uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// "old", and "new": old with 100 scattered 4 KiB stretches rewritten.
void MakeFiles()
{
    rsapitest::WriteRandomFile(Path("old"), kFileSize, 1);
    if (rsapitest::Run({"cp", Path("old"), Path("new")}) != 0)
        std::abort();
    const int fd = ::open(Path("new").c_str(), O_WRONLY);
    std::mt19937_64 rng(2);
    for (int i = 0; i < kEdits; ++i) {
        const std::string edit = rsapitest::RandomBytes(kEditSize, 100 + i);
        const off_t offset = static_cast<off_t>(rng() % (kFileSize - kEditSize));
        if (::pwrite(fd, edit.data(), edit.size(), offset) != static_cast<ssize_t>(edit.size()))
            std::abort();
    }
    ::close(fd);
    // Both sides compute the delta against this signature and patch with
    // the reference tool's delta.
    if (rsapitest::RdiffSignature(Path("old"), Path("old.sig")) != 0 ||
        rsapitest::RdiffDelta(Path("old.sig"), Path("new"), Path("rdiff.delta")) != 0)
        std::abort();
}

void Check(benchmark::State& state, bool ok)
{
    if (!ok)
        state.SkipWithError("operation failed");
}

void PeakMemory(benchmark::State& state)
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Signature_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        SimpleFileReader reader;
        reader.setFile(Path("old"));
        reader.setSignature(Path("ours.sig"), 2048, 8);
        Check(state, reader.readFile() == 0);
    }
}

void BM_Signature_Rdiff(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, rsapitest::RdiffSignature(Path("old"), Path("rdiff.sig")) == 0);
}

void BM_Delta_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        SimpleFileReader reader;
        reader.setFile(Path("new"));
        reader.setDelta(Path("ours.delta"), Path("old.sig"));
        Check(state, reader.readFile() == 0);
    }
    state.counters["delta_bytes"] = static_cast<double>(FileSize(Path("ours.delta")));
    PeakMemory(state);
}

// What an upload does in its one pass: the delta, the new content's MD4 and
// its signature.
void BM_Upload_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        ustring hash;
        SimpleFileReader reader;
        reader.setFile(Path("new"));
        reader.setHashString(hash);
        reader.setSignature(Path("ours.new.sig"), 2048, 8);
        reader.setDelta(Path("ours.delta"), Path("old.sig"));
        Check(state, reader.readFile() == 0);
    }
}

void BM_Delta_Rdiff(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, rsapitest::RdiffDelta(Path("old.sig"), Path("new"), Path("rdiff.delta")) == 0);
    state.counters["delta_bytes"] = static_cast<double>(FileSize(Path("rdiff.delta")));
}

// What a download does: the patched copy, its MD4 and its signature.
void BM_Patch_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        ustring hash;
        DeltaFileReader reader;
        reader.setFile(Path("rdiff.delta"), Path("old"));
        reader.pushCopyFile(Path("ours.patched"));
        reader.setHashString(hash);
        reader.setSignature(Path("ours.patched.sig"), 2048, 8);
        Check(state, reader.readFile() == 0);
    }
}

// The patched copy alone, the same work as the reference tool's patch.
void BM_Patch_Ours_CopyOnly(benchmark::State& state)
{
    for (auto _ : state) {
        DeltaFileReader reader;
        reader.setFile(Path("rdiff.delta"), Path("old"));
        reader.pushCopyFile(Path("ours.patched"));
        Check(state, reader.readFile() == 0);
    }
}

void BM_Patch_Rdiff(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, rsapitest::RdiffPatch(Path("old"), Path("rdiff.delta"), Path("rdiff.patched")) == 0);
}

#define DV_RSAPI_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
DV_RSAPI_BENCH(BM_Signature_Ours);
DV_RSAPI_BENCH(BM_Signature_Rdiff);
DV_RSAPI_BENCH(BM_Delta_Ours);
DV_RSAPI_BENCH(BM_Delta_Rdiff);
DV_RSAPI_BENCH(BM_Upload_Ours);
DV_RSAPI_BENCH(BM_Patch_Ours);
DV_RSAPI_BENCH(BM_Patch_Ours_CopyOnly);
DV_RSAPI_BENCH(BM_Patch_Rdiff);

// Keeps each benchmark's mean real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void PrintRatio(const RatioReporter& r, const char* what, const std::string& ours, const std::string& theirs,
                double target)
{
    const auto a = r.times.find(ours);
    const auto b = r.times.find(theirs);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) {
        std::printf("%-34s not measured\n", what);
        return;
    }
    const double ratio = a->second / b->second;
    std::printf("%-34s %.3f (target <= %.2f) %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("DV_BENCH_DIR");
    dvtest::TempDir dir(base && *base ? base : "/dev/shm");
    g_dir = dir.path();
    MakeFiles();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nours / rdiff, real time, %s:\n", g_dir.c_str());
    PrintRatio(reporter, "signature", "BM_Signature_Ours/iterations:5/real_time",
               "BM_Signature_Rdiff/iterations:5/real_time", 1.0);
    PrintRatio(reporter, "delta", "BM_Delta_Ours/iterations:5/real_time",
               "BM_Delta_Rdiff/iterations:5/real_time", 1.0);
    PrintRatio(reporter, "delta + MD4 + signature (upload)", "BM_Upload_Ours/iterations:5/real_time",
               "BM_Delta_Rdiff/iterations:5/real_time", 1.0);
    PrintRatio(reporter, "patch + MD4 + signature", "BM_Patch_Ours/iterations:5/real_time",
               "BM_Patch_Rdiff/iterations:5/real_time", 1.5);
    PrintRatio(reporter, "patch, copy only", "BM_Patch_Ours_CopyOnly/iterations:5/real_time",
               "BM_Patch_Rdiff/iterations:5/real_time", 1.5);
    const double ours = static_cast<double>(FileSize(Path("ours.delta")));
    const double theirs = static_cast<double>(FileSize(Path("rdiff.delta")));
    if (ours > 0 && theirs > 0)
        std::printf("%-34s %.3f (target <= 1.05) %s\n", "delta size", ours / theirs,
                    ours / theirs <= 1.05 ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
