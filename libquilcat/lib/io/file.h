#pragma once

#include "libquilcat/lib/io/io-base.h"

namespace DriftvaleApplication {

// A file descriptor seen as an IOBase. It never closes the descriptor unless
// close() is called, so a File can wrap a descriptor that belongs to someone
// else for the length of one call.
class File : public IOBase {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}

    ssize_t read(void* buf, size_t len) override;
    ssize_t write(const void* buf, size_t len) override;
    int sync() override;
    void close() override;
    // A file is always ready.
    using IOBase::select;
    int select(Mode mode, std::chrono::milliseconds wait) override;
    std::unique_ptr<IOBase> clone() const override;

    // Moves to an absolute offset: 0 or -1.
    int seek(offset_type offset);
    // One pread(2) / pwrite(2) at an absolute offset; the file position stays.
    ssize_t readAt(void* buf, size_t len, offset_type offset);
    ssize_t writeAt(const void* buf, size_t len, offset_type offset);

    bool isValid() const { return m_fd != -1; }
    void assign(int fd) { m_fd = fd; }
    int fd() const { return m_fd; }
    // The calling thread's last system error number.
    int error() const;

private:
    int m_fd = -1;
};

} // namespace DriftvaleApplication
