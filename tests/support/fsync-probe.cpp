/*
 * Takes the place of fsync and fdatasync at link time and notes the path of each descriptor synced
 * while a probe lives. The C wrappers have no object to refer to, so they share one process-wide
 * state with the FsyncProbe methods, guarded by its mutex. Record decides whether a wrapper goes
 * on to the real call or returns -1.
 */
#include "tests/support/fsync-probe.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd);

namespace {

struct ProbeState {
    std::mutex lock;
    bool active = false;
    std::string fail_folder;
    int fail_errno = 0;
    std::vector<std::string> synced;
};

ProbeState& State()
{
    static ProbeState state;
    return state;
}

std::string PathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path);
    // readlink adds no terminating zero, so the length comes from n; a failed lookup gives an
    // empty path.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Records the sync of fd; false when it is to fail (errno set).
bool Record(int fd)
{
    ProbeState& s = State();
    const std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active)
        return true;
    const std::string path = PathOf(fd);
    s.synced.push_back(path);
    const size_t slash = path.rfind('/');
    // Only the parent folder is compared: with fail_folder "/a/b" a sync of "/a/b/c" fails, while
    // "/a/b/c/d" and the folder "/a/b" itself go through. A trailing slash in fail_folder would
    // match nothing.
    if (!s.fail_folder.empty() && slash != std::string::npos && path.substr(0, slash) == s.fail_folder) {
        errno = s.fail_errno;
        return false;
    }
    return true;
}

} // namespace

extern "C" int __wrap_fsync(int fd)
{
    // Record has released the mutex by now, so a slow sync does not hold up other threads.
    return Record(fd) ? __real_fsync(fd) : -1;
}

extern "C" int __wrap_fdatasync(int fd)
{
    return Record(fd) ? __real_fdatasync(fd) : -1;
}

namespace dvtest {

FsyncProbe::FsyncProbe()
{
    ProbeState& s = State();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.active = true;
    s.fail_folder.clear();
    s.synced.clear();
}

FsyncProbe::~FsyncProbe()
{
    ProbeState& s = State();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.fail_folder.clear();
    s.synced.clear();
}

void FsyncProbe::FailIn(const std::string& folder, int err)
{
    ProbeState& s = State();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.fail_folder = folder;
    s.fail_errno = err;
}

std::vector<std::string> FsyncProbe::Synced() const
{
    ProbeState& s = State();
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.synced;
}

} // namespace dvtest
