// A rescan of an unchanged tree of 100,000 entries against a listing of the
// same tree by find(1) with each entry's size and mtime, in the same run;
// the rescan must queue nothing. Prints the ratio, the rescan's peak memory
// per entry, and its CPU seconds and event-database commits per file.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/bench-figures.h"
#include "bench/support/commit-counter.h"
#include "client/core/context/event-context.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/core/dispatcher/worker-controller.h"
#include "client/core/handlers/internal/rescan-handler.h"
#include "client/eventmgr/event-manager.h"
#include "include/shared-pointer.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "tests/support/fake-worker.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

// The bytes the program holds through operator new, and the most it held
// since the last reset: a rescan's lists are made of such allocations.
std::atomic<size_t> g_held{0};
// Hold raises this, and BM_RescanUnchanged resets it to the bytes then held, so that earlier
// allocations, such as those for building the tree, don't count towards the rescan's peak.
std::atomic<size_t> g_peak{0};

// Counts the usable size of the block, not the size asked for, because Release has nothing but the
// pointer to go by: both must use the same figure or g_held would drift.
void* Hold(size_t size)
{
    // malloc(0) may return null, which the next check would take for exhausted memory, while
    // operator new must return a pointer even for size 0.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    // fetch_add returns the value before the addition, so the size is added once more: with 1,000
    // held and a block of 24, it returns 1,000 and now is 1,024.
    const size_t now = g_held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_peak.load();
    // A failed exchange loads the current peak into peak, so the loop ends once this thread has
    // stored its value or another has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p)
{
    if (p == nullptr)
        return;
    g_held.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

// Replaces the global operator for the whole program, the benchmark library included; memory that
// C code takes straight from malloc isn't counted.
void* operator new(size_t size)
{
    return Hold(size);
}
void* operator new[](size_t size)
{
    return Hold(size);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;
// 1,000 * (99 + 1) = 100,000: a folder counts as an entry beside its files, the root doesn't.
constexpr uint64_t kEntries = kFolders * (kFilesPerFolder + 1);
constexpr uint64_t kSession = 4;

// The commits to the tree's event database, counted from the start.
dvtest::CommitCounter& Commits()
{
    // Built at the first call, which main makes before the benchmarks run and so before the tree's
    // database is opened.
    static dvtest::CommitCounter counter("", "event.sqlite");
    return counter;
}

// What the rescans used, and how many files they went over.
dvtest::RunUsage g_rescans;
uint64_t g_rescanned_files = 0;

// The tree on disk, every entry recorded as synced, and the session
// registered with empty rules.
struct Tree {
    dvtest::TempDir dir;
    std::string root = dir / "sync";
    Registry::Entry entry;

    Tree()
    {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + dvtest::WorkingPath()).c_str(), 0755);
        entry.sess_id = kSession;
        entry.conn_id = 1;
        entry.recursive = true;
        entry.local_path = root.c_str();
        entry.black_list = make_shared_pointer<BlackList2>();
        entry.white_list = make_shared_pointer<WhiteListCpp>();
        dvtest::WriteFile(dir / "white.filter", "[File]\nwhite_ext = \"*\"\n");
        entry.white_list->Load((dir / "white.filter").c_str());
        entry.server_black_lists = make_shared_pointer<ProfileSet>();
        entry.force_hash_check_list = make_shared_pointer<ForceHashCheckListCpp>();
        entry.event_db = make_shared_pointer<FileEventDB>();
        entry.event_db->initialize((dir / "event.sqlite").c_str());
        FileStatusDB::initialize((dir / "file-status.sqlite").c_str());
        FileEventDB::Batch batch(*entry.event_db);
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = "/folder-" + std::to_string(d);
            ::mkdir((root + folder).c_str(), 0755);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const std::string file = folder + "/file-" + std::to_string(f) + ".txt";
                dvtest::WriteFile(root + file, std::to_string(f));
                Record(file);
            }
            // The folder comes after its files: creating a file changes its folder's mtime, so a
            // time recorded earlier could differ from the one on disk.
            Record(folder);
        }
        batch.commit();
        Registry::getInstance().Set(entry);
        EventManager::getInstance().SetSessionLookup(
            std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    }

    void Record(const std::string& path)
    {
        struct stat st;
        ::lstat((root + path).c_str(), &st);
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = info.maxSyncID = 1;
        info.path = path.c_str();
        info.fileType = S_ISDIR(st.st_mode) ? 1 : 0;
        info.fileSize = info.fileType ? 0 : static_cast<uint64_t>(st.st_size);
        info.fileModTime = info.localFileModTime = static_cast<uint32_t>(st.st_mtime);
        entry.event_db->setEventInfo(info);
    }
};

// Built at the first call, outside the timed loops, and then shared, so both benchmarks go over
// the same files and the costly set-up is done once.
Tree& SharedTree()
{
    static Tree tree;
    return tree;
}

void BM_RescanUnchanged(benchmark::State& state)
{
    Tree& tree = SharedTree();
    dvtest::FakeWorker worker;
    WorkerController controller(&worker);
    EventContext context;
    Event event;
    event.m_type = Event::EV_CREATE;
    event.m_mode = Event::F_DIR | Event::F_EXPAND | Event::F_RESCAN;
    event.m_path = "/";
    event.m_sess_id = kSession;
    context.SetEvent(event);
    context.SetEntry(tree.entry);
    context.Update();
    RescanHandler handler;
    handler.SetContext(context);
    handler.SetWorkerController(controller);
    // Taken after the tree and the handler are set up, so that the peak measures what the rescans
    // add.
    const size_t before = g_held.load();
    g_peak.store(before);
    const dvtest::RunUsage start{dvtest::ProcessCpuSeconds(::getpid()), -1, Commits().Read()};
    for (auto _ : state) {
        handler.Handle();
        if (EventManager::getInstance().GetAllPendingEventCount(kSession) != 0) {
            state.SkipWithError("the rescan of an unchanged tree queued events");
            break;
        }
    }
    // The library may call this function several times with growing iteration counts to reach the
    // minimum time. Each call overwrites this figure and the file count below, so the two describe
    // the same, last call.
    g_rescans = dvtest::RunUsage{dvtest::ProcessCpuSeconds(::getpid()), -1, Commits().Read()}.Since(start);
    g_rescanned_files = static_cast<uint64_t>(state.iterations()) * kFolders * kFilesPerFolder;
    state.counters["load"] = dvtest::LoadAverage();
    state.counters["entries"] = static_cast<double>(kEntries);
    // The peak is a maximum over the iterations, not a sum, so it is divided by the entries alone:
    // a rise of 20,000,000 bytes gives 200 per entry.
    state.counters["peak_bytes_per_entry"] = static_cast<double>(g_peak.load() - before) / kEntries;
}

void BM_FindWithSizeAndTime(benchmark::State& state)
{
    Tree& tree = SharedTree();
    // Asking for %s and %T@ makes find read the size and mtime of each entry, not just its name.
    const std::string command = "find '" + tree.root + "' -printf '%p %s %T@\\n'";
    for (auto _ : state) {
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) {
            state.SkipWithError("find cannot be run");
            break;
        }
        char buffer[1 << 16];
        size_t bytes = 0;
        size_t n;
        // The output must be drained: find would block on a full pipe and never finish its
        // listing.
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            bytes += n;
        benchmark::DoNotOptimize(bytes);
        if (::pclose(out) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
}

// The minimum time becomes part of the benchmark's name, as in BM_RescanUnchanged/min_time:2.000,
// so a change here must also be made in the names main passes to PrintRatio.
BENCHMARK(BM_FindWithSizeAndTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Commits().Export(false);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("rescan of an unchanged 100k-entry tree vs find -printf (target <= 3.00)",
                        "BM_RescanUnchanged/min_time:2.000", "BM_FindWithSizeAndTime/min_time:2.000");
    dvtest::PrintPerFile("rescan of an unchanged 100k-entry tree (all its rescans)", g_rescans,
                         g_rescanned_files);
    benchmark::Shutdown();
    return 0;
}
