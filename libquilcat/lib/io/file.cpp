/*
 * Passes each call straight to the system call on one descriptor, so short counts and -1 with
 * errno reach the caller unchanged; read, write and seek work on one file position, which clones
 * share.
 */
#include "libquilcat/lib/io/file.h"

#include <unistd.h>

#include <cerrno>

namespace DriftvaleApplication {

ssize_t File::read(void* buf, size_t len)
{
    return ::read(m_fd, buf, len);
}

ssize_t File::write(const void* buf, size_t len)
{
    return ::write(m_fd, buf, len);
}

int File::sync()
{
    return ::fsync(m_fd);
}

void File::close()
{
    if (m_fd != -1) {
        ::close(m_fd);
        // Makes a second close do nothing; clones still hold the old number.
        m_fd = -1;
    }
}

int File::select(Mode, std::chrono::milliseconds)
{
    return 1;
}

std::unique_ptr<IOBase> File::clone() const
{
    return std::make_unique<File>(m_fd);
}

int File::seek(offset_type offset)
{
    return ::lseek(m_fd, offset, SEEK_SET) == static_cast<off_t>(-1) ? -1 : 0;
}

ssize_t File::readAt(void* buf, size_t len, offset_type offset)
{
    return ::pread(m_fd, buf, len, offset);
}

ssize_t File::writeAt(const void* buf, size_t len, offset_type offset)
{
    return ::pwrite(m_fd, buf, len, offset);
}

int File::error() const
{
    return errno;
}

} // namespace DriftvaleApplication
