// Preloaded into a daemon a benchmark runs (LD_PRELOAD): every connection
// opened on a database whose path ends in $DV_COMMIT_COUNT_MATCH gets a
// commit hook that adds one to the commit count in the file
// $DV_COMMIT_COUNT_FILE (made by the benchmark, shared by mapping) and
// notes when it came, so the benchmark reads how many transactions the
// daemon committed there and when the last one was. SQLite calls the hook
// for every commit of a write transaction, explicit or automatic, and never
// for one that only read. Every fsync and fdatasync of the process, SQLite's
// included, is counted in the same file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/support/commit-counter-slots.h"

namespace {

uint64_t* Slots()
{
    static uint64_t* slots = [] {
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
    return slots;
}

void Add(int slot)
{
    if (uint64_t* slots = Slots())
        __atomic_add_fetch(&slots[slot], 1, __ATOMIC_SEQ_CST);
}

bool Matches(const char* filename)
{
    const char* suffix = std::getenv("DV_COMMIT_COUNT_MATCH");
    if (!filename || !suffix)
        return false;
    const size_t n = std::strlen(filename), m = std::strlen(suffix);
    return n >= m && std::strcmp(filename + n - m, suffix) == 0;
}

int CountCommit(void*)
{
    Add(dvtest::kCommitSlot);
    timespec now{};
    // The benchmark's std::chrono::steady_clock reads the same clock.
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    __atomic_store_n(&Slots()[dvtest::kLastCommitSlot], ns, __ATOMIC_SEQ_CST);
    return 0; // the commit goes ahead
}

template <typename Call>
Call Next(const char* name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs)
{
    using Open = int (*)(const char*, sqlite3**, int, const char*);
    static const Open real = Next<Open>("sqlite3_open_v2");
    const int rc = real(filename, db, flags, vfs);
    if (rc == SQLITE_OK && *db && Slots() && Matches(filename))
        sqlite3_commit_hook(*db, CountCommit, nullptr);
    return rc;
}

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = Next<Sync>("fsync");
    Add(dvtest::kFsyncSlot);
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = Next<Sync>("fdatasync");
    Add(dvtest::kFsyncSlot);
    return real(fd);
}
