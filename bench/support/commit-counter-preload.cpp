// Preloaded into a daemon a benchmark runs (LD_PRELOAD): every connection
// opened on a database whose path ends in $DV_COMMIT_COUNT_MATCH gets a
// commit hook that adds one to the 64-bit counter in the file
// $DV_COMMIT_COUNT_FILE (made by the benchmark, shared by mapping), so the
// benchmark reads how many transactions the daemon committed there. SQLite
// calls the hook for every commit of a write transaction, explicit or
// automatic, and never for one that only read.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t* Counter()
{
    static uint64_t* counter = [] {
        const char* path = std::getenv("DV_COMMIT_COUNT_FILE");
        if (!path)
            return static_cast<uint64_t*>(nullptr);
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return static_cast<uint64_t*>(nullptr);
        void* p = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return p == MAP_FAILED ? static_cast<uint64_t*>(nullptr) : static_cast<uint64_t*>(p);
    }();
    return counter;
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
    __atomic_add_fetch(Counter(), 1, __ATOMIC_SEQ_CST);
    return 0; // the commit goes ahead
}

} // namespace

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs)
{
    using Open = int (*)(const char*, sqlite3**, int, const char*);
    static const Open real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
    const int rc = real(filename, db, flags, vfs);
    if (rc == SQLITE_OK && *db && Counter() && Matches(filename))
        sqlite3_commit_hook(*db, CountCommit, nullptr);
    return rc;
}
