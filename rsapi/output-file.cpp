#include "rsapi/output-file.h"

#include <fcntl.h>

#include "rsapi/diag.h"

namespace rsapi {

int OutputFile::open()
{
    m_file.reset(new AtomicFile);
    int r = m_file->Open(m_target, 0644);
    // The asynchronous writes carry no offset: they rely on append mode.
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

int OutputFile::prepare()
{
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

} // namespace rsapi
