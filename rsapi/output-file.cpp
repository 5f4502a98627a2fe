#include "rsapi/output-file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "rsapi/diag.h"

namespace rsapi {

int OutputFile::open()
{
    discard();
    if (m_durability == AtomicFile::kRebuildable) {
        // The asynchronous writes carry no offset: they rely on append mode.
        m_fd.reset(
            ::open(m_target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644));
        if (m_fd) {
            m_in_place = true;
            return 0;
        }
        if (errno != EEXIST) {
            RS_DIAG_ERRNO("open");
            return -1;
        }
    }
    m_file.reset(new AtomicFile);
    int r = m_file->Open(m_target, 0644, m_durability);
    if (r == 0 && ::fcntl(m_file->fd(), F_SETFL, O_APPEND) != 0)
        r = -errno;
    if (r != 0) {
        errno = -r;
        RS_DIAG_ERRNO("open");
        m_file.reset();
        return -1;
    }
    return 0;
}

fd_t OutputFile::fd() const
{
    if (m_in_place)
        return fd_t{m_fd.get()};
    return fd_t{m_file ? m_file->fd() : -1};
}

int OutputFile::prepare()
{
    if (m_in_place) {
        if (!m_fd)
            return 0;
        if (::close(m_fd.release()) == 0)
            return 0;
        RS_DIAG_ERRNO("close");
        discard();
        return -1;
    }
    if (!m_file)
        return -1;
    const int r = m_file->Prepare();
    if (r != 0) {
        m_file.reset();
        errno = -r;
        RS_DIAG_ERRNO("sync");
        return -1;
    }
    return 0;
}

int OutputFile::commit()
{
    if (m_in_place) {
        const int r = prepare();
        m_in_place = false;
        return r;
    }
    if (!m_file)
        return -1;
    const int r = m_file->Commit();
    m_file.reset();
    if (r != 0) {
        errno = -r;
        RS_DIAG_ERRNO("commit");
        return -1;
    }
    return 0;
}

void OutputFile::discard()
{
    if (m_in_place) {
        m_fd.reset();
        ::unlink(m_target.c_str());
        m_in_place = false;
    }
    m_file.reset();
}

} // namespace rsapi
