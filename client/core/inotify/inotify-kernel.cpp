/*
 * Wraps the inotify system calls and waits on the instance and an optional wake-up descriptor
 * together.
 */
#include "client/core/inotify/inotify-kernel.h"

#include <sys/inotify.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/core/inotify/inotify-internal.h"
#include "lib/log/logger.h"

int INotifyKernel::Init()
{
    return inotify_init1(IN_CLOEXEC);
}

int INotifyKernel::AddWatch(int fd, const std::string& path, uint32_t mask)
{
    return inotify_add_watch(fd, path.c_str(), mask);
}

void INotifyKernel::RemoveWatch(int fd, int wd)
{
    // After a delete the kernel has dropped the watch already.
    inotify_rm_watch(fd, wd);
}

ssize_t INotifyKernel::Read(int fd, int wake_fd, char* buffer, size_t size, const timeval& timeout)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (wake_fd >= 0)
        FD_SET(wake_fd, &readable);
    // select may change the timeout it is given, so it gets a copy.
    timeval wait = timeout;
    const int ready = select(std::max(fd, wake_fd) + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
        // Logging may change errno, so it is kept for the caller.
        const int error = errno;
        LOG_ERROR(kComponent, "select: %s (%d)", strerror(error), error);
        errno = error;
        return -1;
    }
    if (ready == 0)
        return 0;
    if (wake_fd >= 0 && FD_ISSET(wake_fd, &readable)) {
        // Reading the eventfd resets its counter; otherwise the next select would return at once.
        // EAGAIN only means that it was already reset.
        uint64_t count = 0;
        if (read(wake_fd, &count, sizeof count) < 0 && errno != EAGAIN)
            LOG_ERROR(kComponent, "read of the wake-up: %s (%d)", strerror(errno), errno);
        // Woken with no records waiting reads as a timeout. When both descriptors are ready, the
        // records are read below and the wake-up is already cleared.
        if (!FD_ISSET(fd, &readable))
            return 0;
    }
    if (!FD_ISSET(fd, &readable)) {
        LOG_ERROR(kComponent, "select: fd is not set");
        errno = EIO;
        return -1;
    }
    // The kernel hands out whole records only, so the buffer never ends inside one.
    const ssize_t got = read(fd, buffer, size);
    if (got < 0) {
        const int error = errno;
        LOG_ERROR(kComponent, "read: %s (%d)", strerror(error), error);
        errno = error;
    }
    return got;
}

void INotifyKernel::Close(int fd)
{
    close(fd);
}
