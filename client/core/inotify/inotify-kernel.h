#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The kernel calls of the watch tree. The tree takes them through this
// class so that a test can refuse the instance, fail a watch (ENOSPC for the
// user's watch limit) or slip synthetic records in front of the kernel's.
// Failures set errno as the system calls do.
class INotifyKernel {
public:
    virtual ~INotifyKernel() = default;

    // A new instance's descriptor, or -1.
    virtual int Init();
    // The watch descriptor, or -1.
    virtual int AddWatch(int fd, const std::string& path, uint32_t mask);
    virtual void RemoveWatch(int fd, int wd);
    // Waits up to `timeout` for records and reads up to `size` bytes of
    // whole records: the bytes read, 0 when the wait ran out or `wake_fd`
    // (an eventfd, or -1 for none) was signalled, which the call then
    // clears; -1 on failure after its ERROR line.
    virtual ssize_t Read(int fd, int wake_fd, char* buffer, size_t size, const timeval& timeout);
    virtual void Close(int fd);
};
