/*
 * Builds the new content in a temporary beside the target and renames it into place. The calls run
 * Open, Write, Commit, with Prepare either called before Commit or run by it. A non-empty m_temp
 * marks a temporary that Discard still has to unlink.
 */
#include "lib/fsbase/atomic-file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "lib/fsbase/unique-name.h"

using DriftvaleApplication::UniqueFd;

AtomicFile::AtomicFile() = default;

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::Discard()
{
    m_fd.reset();
    m_prepared = false;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_target.clear();
}

int AtomicFile::Open(const ustring& target, mode_t mode, Durability durability)
{
    Discard();
    m_durability = durability;
    if (target.empty())
        return -EINVAL;
    const int fd = CreateUniqueFile(FolderOf(target), ".tmp-", mode, m_temp);
    if (fd < 0)
        return fd;
    m_fd.reset(fd);
    m_target = target;
    return 0;
}

int AtomicFile::fd() const
{
    return m_fd.get();
}

int AtomicFile::Write(const void* data, size_t n)
{
    if (!m_fd)
        return -EBADF;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(m_fd.get(), p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        // No progress with bytes left would loop forever, so it counts as an I/O error.
        if (w == 0)
            return -EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int AtomicFile::Prepare()
{
    // The descriptor is already closed by then, so going on would end in -EBADF.
    if (m_prepared)
        return 0;
    if (!m_fd)
        return -EBADF;
    int err = 0;
    // After a failed fsync m_fd still owns the descriptor and Discard closes it. On the other path
    // release() gives it up first, so it is not closed twice.
    if (m_durability == kDurable && ::fsync(m_fd.get()) != 0)
        err = errno;
    else if (::close(m_fd.release()) != 0)
        err = errno;
    if (err != 0) {
        Discard();
        return -err;
    }
    m_prepared = true;
    return 0;
}

int AtomicFile::Commit()
{
    if (const int r = Prepare())
        return r;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        // Saved first, because the unlink in Discard can change errno.
        const int err = errno;
        Discard();
        return -err;
    }
    // From here the new content is in place. An error from SyncFolder is returned, but the target
    // is not put back.
    const ustring dir = FolderOf(m_target);
    m_temp.clear();
    m_target.clear();
    m_prepared = false;
    return m_durability == kDurable ? SyncFolder(dir) : 0;
}

int WriteFileAtomic(const ustring& target, const void* data, size_t n, mode_t mode)
{
    AtomicFile file;
    int r = file.Open(target, mode);
    if (r == 0)
        r = file.Write(data, n);
    if (r == 0)
        r = file.Commit();
    return r;
}

int SyncFolder(const ustring& dir)
{
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return -errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return -errno;
    return 0;
}

int SyncFile(const ustring& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return -errno;
    if (::fsync(fd.get()) != 0)
        return -errno;
    return 0;
}
