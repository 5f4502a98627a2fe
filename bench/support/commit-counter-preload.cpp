// Preloaded into a daemon a benchmark runs (LD_PRELOAD): every connection
// opened on a database whose path ends in one of the suffixes of
// $DV_COMMIT_COUNT_MATCH (separated by ':') gets a commit hook that adds one
// to that suffix's 64-bit counter in the file $DV_COMMIT_COUNT_FILE (one
// counter per suffix, in their order; made by the benchmark, shared by
// mapping), so the benchmark reads how many transactions the daemon
// committed to each database. SQLite calls the hook for every commit of a
// write transaction, explicit or automatic, and never for one that only
// read. A hook the program sets itself on such a connection is called after
// the count. The same file also notes when the last counted commit came,
// and counts every fsync and fdatasync of the process, SQLite's included
// (commit-counter-slots.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "bench/support/commit-counter-slots.h"

namespace {

using dvtest::kMaxDatabases;

uint64_t* Counters()
{
    static uint64_t* counters = [] {
        const char* path = std::getenv("DV_COMMIT_COUNT_FILE");
        if (!path)
            return static_cast<uint64_t*>(nullptr);
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return static_cast<uint64_t*>(nullptr);
        void* p = ::mmap(nullptr, dvtest::kCounterSlots * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                         MAP_SHARED, fd, 0);
        ::close(fd);
        return p == MAP_FAILED ? static_cast<uint64_t*>(nullptr) : static_cast<uint64_t*>(p);
    }();
    return counters;
}

// The slot of the first suffix the file name ends in; -1 for none.
int SlotOf(const char* filename)
{
    const char* list = std::getenv("DV_COMMIT_COUNT_MATCH");
    if (!filename || !list)
        return -1;
    const std::string name(filename);
    std::string suffixes(list);
    size_t start = 0;
    for (int slot = 0; slot < static_cast<int>(kMaxDatabases) && start <= suffixes.size(); ++slot) {
        const size_t end = std::min(suffixes.find(':', start), suffixes.size());
        const std::string suffix = suffixes.substr(start, end - start);
        if (!suffix.empty() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return slot;
        start = end + 1;
    }
    return -1;
}

// The counted connections: their slot and the program's own hook.
struct Counted {
    int slot = 0;
    int (*hook)(void*) = nullptr;
    void* arg = nullptr;
};

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<sqlite3*, Counted>& Connections()
{
    static std::map<sqlite3*, Counted> connections;
    return connections;
}

using CommitHook = void* (*)(sqlite3*, int (*)(void*), void*);

CommitHook RealCommitHook()
{
    static const CommitHook real = reinterpret_cast<CommitHook>(::dlsym(RTLD_NEXT, "sqlite3_commit_hook"));
    return real;
}

int CountCommit(void* db)
{
    Counted counted;
    {
        const std::lock_guard<std::mutex> hold(Lock());
        counted = Connections()[static_cast<sqlite3*>(db)];
    }
    __atomic_add_fetch(Counters() + counted.slot, 1, __ATOMIC_SEQ_CST);
    timespec now{};
    // The benchmark's std::chrono::steady_clock reads the same clock.
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    __atomic_store_n(Counters() + dvtest::kLastCommitSlot, ns, __ATOMIC_SEQ_CST);
    return counted.hook ? counted.hook(counted.arg) : 0;
}

} // namespace

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs)
{
    using Open = int (*)(const char*, sqlite3**, int, const char*);
    static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
    const int rc = real(filename, db, flags, vfs);
    const int slot = SlotOf(filename);
    if (rc == SQLITE_OK && *db && Counters() && slot >= 0) {
        {
            const std::lock_guard<std::mutex> hold(Lock());
            Connections()[*db] = Counted{slot, nullptr, nullptr};
        }
        RealCommitHook()(*db, CountCommit, *db);
    }
    return rc;
}

extern "C" void* sqlite3_commit_hook(sqlite3* db, int (*hook)(void*), void* arg)
{
    {
        const std::lock_guard<std::mutex> hold(Lock());
        const auto found = Connections().find(db);
        if (found != Connections().end()) {
            void* const previous = found->second.arg;
            found->second.hook = hook;
            found->second.arg = arg;
            return previous;
        }
    }
    return RealCommitHook()(db, hook, arg);
}

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    if (uint64_t* counters = Counters())
        __atomic_add_fetch(counters + dvtest::kFsyncSlot, 1, __ATOMIC_SEQ_CST);
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    if (uint64_t* counters = Counters())
        __atomic_add_fetch(counters + dvtest::kFsyncSlot, 1, __ATOMIC_SEQ_CST);
    return real(fd);
}
