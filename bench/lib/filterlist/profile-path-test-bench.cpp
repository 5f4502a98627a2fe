// Path tests as the daemon runs them: a session black list of 200 glob rules,
// then the server's 5 profiles, each through its own lock. The reference is
// glibc fnmatch(3) on the same (file name, pattern) pairs, a profile's
// extension ext being the pattern "*.ext" and a name the name itself.
// Target: a path test costs at most what the reference costs.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/filter/path-test-bench-support.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-manager.h"
#include "tests/support/temp-dir.h"

namespace {

using namespace pathbench;

// Sizes the tables in Profiles(), and main refuses to run when the loaded set has another number
// of profiles.
constexpr size_t kProfiles = 5;

const char* const kBenchOurs = "PathTest/BlackList2+ProfileSet";

// What servers restrict: media and archive extensions, a few file names.
struct ProfileRules {
    std::vector<std::string> extensions;
    std::vector<std::string> names;
};

std::vector<ProfileRules> Profiles()
{
    // Extensions are kept without a dot; Setup adds "*." for the reference. The lengths 6 and 2 of
    // the rows are repeated in the assign calls below and must change together.
    static const char* const kExt[kProfiles][6] = {{"mp3", "flac", "ogg", "wav", "aac", "m4a"},
                                                   {"avi", "mkv", "mov", "wmv", "flv", "mpg"},
                                                   {"iso", "img", "vmdk", "vdi", "qcow2", "dmg"},
                                                   {"zip", "rar", "7z", "tgz", "xz", "bz2"},
                                                   {"exe", "msi", "dll", "so", "bin", "apk"}};
    // "Icon\r" ends in a real carriage return, so that character has to survive the trip through
    // the profile file for the verdicts to agree.
    static const char* const kNames[kProfiles][2] = {{"Thumbs.db", "desktop.ini"},
                                                     {".DS_Store", "Icon\r"},
                                                     {"core", "nohup.out"},
                                                     {"npm-debug.log", "yarn-error.log"},
                                                     {"hiberfil.sys", "pagefile.sys"}};
    std::vector<ProfileRules> profiles(kProfiles);
    for (size_t p = 0; p < kProfiles; ++p) {
        profiles[p].extensions.assign(kExt[p], kExt[p] + 6);
        profiles[p].names.assign(kNames[p], kNames[p] + 2);
    }
    return profiles;
}

std::vector<std::string> Paths()
{
    // Some extensions are near misses: "tmp3" ends in mp3, but the pattern "*.mp3" needs a dot
    // right before it. "MKV" differs from a listed extension in case alone.
    static const char* const kExt[] = {"cpp", "h",   "txt", "md",  "jpg", "part7", "tmp3",
                                       "log", "mp3", "MKV", "pdf", "zip", "so",    "docx"};
    static const char* const kStem[] = {"report", "Backup12-old", "build_x-15-final",
                                        "notes",  "IMG_2041",     "~LOCK9file"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < kDistinctPaths; ++i) {
        char path[160];
        // Paths depend on i alone, so each run tests the same set. i = 97 gives
        // /projects/p47/core, a name the third profile lists, while i = 3 gives
        // /projects/p3/src/module3/notes3.md.
        if (i % 97 == 0)
            std::snprintf(path, sizeof path, "/projects/p%zu/core", i % 50);
        else
            std::snprintf(path, sizeof path, "/projects/p%zu/src/module%zu/%s%zu.%s", i % 50, i % 97,
                          kStem[i % 6], i, kExt[i % 14]);
        paths.emplace_back(path);
    }
    return paths;
}

struct Setup {
    // Feeds the same rules to both sides: each one goes into the black list or a profile, and also
    // into patterns for fnmatch. A rule added to one side alone would make main stop on differing
    // verdicts.
    Setup() : paths(Paths())
    {
        std::vector<std::string> globs = GlobRules();
        {
            BlackList2::Hold f(black);
            for (const std::string& g : globs)
                BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_GLOB, g);
        }
        // The globs come first and each profile then adds 6 + 2 = 8 patterns, 40 for the five.
        patterns = globs;
        const std::vector<ProfileRules> profiles = Profiles();
        for (size_t p = 0; p < profiles.size(); ++p) {
            Json::Value description;
            for (const std::string& e : profiles[p].extensions) {
                description["filtered_extensions"].append(e);
                patterns.push_back("*." + e);
            }
            for (const std::string& n : profiles[p].names) {
                description["filtered_names"].append(n);
                patterns.push_back(n);
            }
            // The profiles are written to files and loaded back through the manager, so the set
            // under test is one read from disk.
            ProfileManager::JsonValueToFilterFile(description,
                                                  ProfileManager::ProfileFilePath(folder.path(), p));
        }
        ProfileManager manager;
        manager.LoadProfiles(0, folder.path());
        manager.GetUserProfileSet(0, set);
        // Converted to ustring ahead of time, so that the conversion does not count in the
        // measured tests.
        for (const std::string& p : paths)
            test_paths.emplace_back(p);
    }

    // The profiles are asked just when the black list returns zero, so a path it blocks costs one
    // lookup and not two.
    int Ours(size_t i)
    {
        const ustring& path = test_paths[i];
        const int r = black.TestFilePath(path);
        return r != 0 ? r : set.TestFilePath(path);
    }

    bool ReferenceBlocks(size_t i) const { return FnmatchBlocks(patterns, paths[i].c_str()); }

    dvtest::TempDir folder;
    std::vector<std::string> paths;
    std::vector<ustring> test_paths;
    std::vector<std::string> patterns; // the black list's, then each profile's
    BlackList2 black;
    ProfileSet set;
};

// Built on the first call, which main makes before the benchmarks start, so the setup is not
// timed. The reference is not const because Ours() is not a const member.
Setup& Data()
{
    static Setup setup;
    return setup;
}

void BM_Ours(benchmark::State& state)
{
    Setup& d = Data();
    RunPathTests(state, [&d](size_t i) { return d.Ours(i) != 0; });
}

void BM_Reference(benchmark::State& state)
{
    Setup& d = Data();
    RunPathTests(state, [&d](size_t i) { return d.ReferenceBlocks(i); });
}

// The names given here are the keys under which main looks up the costs afterwards.
BENCHMARK(BM_Ours)->Name(kBenchOurs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Reference)->Name(kBenchReference)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both sides must answer every path alike, or they are not doing the same work.
    Setup& d = Data();
    // Fewer profiles than expected would mean less work on one side, and the ratio would say
    // nothing.
    if (d.set.size() != kProfiles) {
        std::fprintf(stderr, "%zu profiles loaded, %zu expected\n", d.set.size(), kProfiles);
        return 1;
    }
    size_t blocked = 0;
    for (size_t i = 0; i < kDistinctPaths; ++i) {
        const bool ours = d.Ours(i) != 0;
        // One differing path is enough to stop with exit code 1 before anything is timed.
        if (ours != d.ReferenceBlocks(i)) {
            std::fprintf(stderr, "verdicts differ for %s\n", d.paths[i].c_str());
            return 1;
        }
        blocked += ours;
    }
    CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.costs.find(kBenchOurs);
    const auto reference = reporter.costs.find(kBenchReference);
    // A filter on the command line can leave out one of the two runs; there is then no ratio to
    // print, and that is not an error.
    if (ours == reporter.costs.end() || reference == reporter.costs.end())
        return 0;
    // The ratio is our cost divided by fnmatch's: 150 ns against 200 ns prints 0.750, which meets
    // the target. The exit code is 0 whatever the ratio.
    std::printf("%zu path tests (%zu of %zu distinct paths blocked), %zu black-list rules + %zu profiles "
                "(%zu patterns): ours %.1f ns per test, fnmatch %.1f ns per test, ratio %.3f (target <= 1)\n",
                kTests, blocked, kDistinctPaths, kRules, kProfiles, d.patterns.size(), ours->second,
                reference->second, ours->second / reference->second);
    return 0;
}
