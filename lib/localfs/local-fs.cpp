/*
 * Implements LocalFs with the system's own calls and holds the pointer to the instance the process
 * uses. The sync helpers are built on the virtual Open and Fsync, so an installed wrapper also
 * decides what they meet.
 */
#include "lib/localfs/local-fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Must wrap the system call directly, before anything else can change errno.
int Result(int r)
{
    return r < 0 ? -errno : r;
}

class RealLocalFs : public LocalFs {
public:
    int Open(const ustring& path, int flags, mode_t mode) override
    {
        int fd;
        // An open interrupted by a signal before it finished is started again, so callers do not
        // get -EINTR from here.
        do
            fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        return Result(fd);
    }
    ssize_t Write(int fd, const void* data, size_t size) override
    {
        const ssize_t n = ::write(fd, data, size);
        // Result takes an int and would cut a large count short, so the conversion is done here on
        // ssize_t.
        return n < 0 ? -errno : n;
    }
    ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override
    {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        return n < 0 ? -errno : n;
    }
    int Fsync(int fd) override { return Result(::fsync(fd)); }
    int Rename(const ustring& from, const ustring& to, unsigned flags) override
    {
        return Result(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
    }
    int Link(const ustring& from, const ustring& to) override
    {
        return Result(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
    }
    int Mkdir(const ustring& path, mode_t mode) override { return Result(::mkdir(path.c_str(), mode)); }
    int Remove(const ustring& path, bool folder) override
    {
        return Result(::unlinkat(AT_FDCWD, path.c_str(), folder ? AT_REMOVEDIR : 0));
    }
    int Lstat(const ustring& path, struct stat& st) override { return Result(::lstat(path.c_str(), &st)); }
};

// Null until SetProcess: constant-initialized, so right in any static
// initializer too.
std::atomic<LocalFs*> g_process{nullptr};

} // namespace

int LocalFs::SyncFile(const ustring& path)
{
    return SyncOpened(path, O_NOFOLLOW);
}

int LocalFs::SyncFolder(const ustring& path)
{
    const int r = SyncOpened(path, O_DIRECTORY);
    // An -EINVAL injected by a wrapper's rule is likewise turned into 0 here, so it does not reach
    // the caller.
    return r == -EINVAL ? 0 : r;
}

int LocalFs::SyncOpened(const ustring& path, int flags)
{
    const int fd = Open(path, O_RDONLY | flags, 0);
    if (fd < 0)
        return fd;
    // The result already carries its errno, so close cannot overwrite it.
    const int r = Fsync(fd);
    ::close(fd);
    return r;
}

LocalFs& LocalFs::Real()
{
    static RealLocalFs real;
    return real;
}

LocalFs& LocalFs::Process()
{
    // The acquire pairs with the release in SetProcess, so a thread that sees the pointer also
    // sees the object as it was built before being installed.
    LocalFs* fs = g_process.load(std::memory_order_acquire);
    return fs ? *fs : Real();
}

void LocalFs::SetProcess(LocalFs& fs)
{
    g_process.store(&fs, std::memory_order_release);
}
