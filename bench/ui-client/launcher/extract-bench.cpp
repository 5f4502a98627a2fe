// Unpacking a package of 10,000 files and 300 MiB into an empty folder,
// the counting pass included, against bsdtar -xf of the same archive; one
// run each. Prints the ratio, the counting pass's share and the format.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/package-writer.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "ui-client/launcher/extractor.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Uncompressed tar: the counting pass then skips each entry's data by a
// seek instead of decompressing the whole package a second time.
const char kFormat[] = "tar";
constexpr int kFiles = 10000;
// Integer division: 314,572,800 / 10,000 gives 31,457 bytes a file, so the whole falls 2,800 bytes
// short of 300 MiB.
constexpr size_t kFileSize = 300u * 1024 * 1024 / kFiles;

// dir is declared before path because path's initialiser uses it. Both are ready when the
// constructor body writes the archive.
struct Package {
    dvtest::TempDir dir;
    std::string path = dir / "driftvale.qpk";

    Package()
    {
        // A fixed seed gives the same file contents on every run, so runs stay comparable.
        std::mt19937 random(42);
        std::vector<dvtest::PackageEntry> entries;
        // The folders go in first, so each file's parent precedes it in the archive.
        for (int folder = 0; folder < 100; ++folder)
            entries.push_back({"d" + std::to_string(folder), dvtest::PackageEntry::Folder, "", 0755});
        // Files are dealt round the folders, 100 to each: file 1234 becomes d34/f1234.
        for (int i = 0; i < kFiles; ++i) {
            std::string data(kFileSize, '\0');
            for (char& c : data)
                c = static_cast<char>(random());
            // Moving data avoids a second copy of each file; the entries together still hold about
            // 300 MiB until the constructor returns.
            entries.push_back({"d" + std::to_string(i % 100) + "/f" + std::to_string(i),
                               dvtest::PackageEntry::File, std::move(data)});
        }
        if (!dvtest::WritePackage(path, kFormat, entries))
            std::abort();
    }
};

Package& ThePackage()
{
    static Package package;
    return package;
}

// The path is put between single quotes for the shell, so it must not contain one itself.
void FreshFolder(const std::string& path)
{
    if (std::system(("rm -rf '" + path + "' && mkdir -p '" + path + "'").c_str()) != 0)
        std::abort();
}

void BM_Extractor(benchmark::State& state)
{
    Package& package = ThePackage();
    const std::string target = package.dir / "extractor";
    for (auto _ : state) {
        // Emptying the folder is kept out of the measured time, here and in the bsdtar run, so
        // both time unpacking alone.
        state.PauseTiming();
        FreshFolder(target);
        state.ResumeTiming();
        Extractor extractor;
        extractor.SetSource(package.path);
        extractor.SetTarget(target);
        if (extractor.Extract() != 0)
            state.SkipWithError("Extract failed");
    }
}

// Runs the count by itself, so that main can set its time against that of a full extraction.
void BM_CountingPass(benchmark::State& state)
{
    Package& package = ThePackage();
    for (auto _ : state) {
        Extractor extractor;
        extractor.SetSource(package.path);
        extractor.SetTarget(package.dir / "unused");
        benchmark::DoNotOptimize(extractor.Count());
    }
}

void BM_Bsdtar(benchmark::State& state)
{
    Package& package = ThePackage();
    const std::string target = package.dir / "bsdtar";
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolder(target);
        state.ResumeTiming();
        if (std::system(("bsdtar -xf '" + package.path + "' -C '" + target + "'").c_str()) != 0)
            state.SkipWithError("bsdtar failed");
    }
}

// One iteration each, since a run unpacks the whole package. These settings form the names main
// looks up, such as BM_Bsdtar/iterations:1/real_time.
BENCHMARK(BM_Bsdtar)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extractor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountingPass)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    StrTable::InitStrTable();
    benchmark::Initialize(&argc, argv);
    std::printf("package format: %s, %d files of %zu bytes\n", kFormat, kFiles, kFileSize);
    // Builds the package before any benchmark starts, so no measurement includes generating and
    // writing it.
    ThePackage();
    // Each entry is a label, the measured name and the reference name. In the second the extractor
    // is the reference, so 0.1 would mean counting takes a tenth of its time.
    dvtest::RunAndPrintRatios(
        {{"extractor against bsdtar -xf (target 1.5 at most)", "BM_Extractor/iterations:1/real_time",
          "BM_Bsdtar/iterations:1/real_time"},
         {"counting pass's share of the extractor", "BM_CountingPass/iterations:1/real_time",
          "BM_Extractor/iterations:1/real_time"}});
    return 0;
}
