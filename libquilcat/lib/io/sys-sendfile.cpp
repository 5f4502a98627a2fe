/*
 * Lets sendfile(2) advance a local copy of the offset, so the file position of in_fd stays where
 * it was.
 */
#include "libquilcat/lib/io/sys-sendfile.h"

#include <sys/sendfile.h>

namespace DriftvaleApplication {

ssize_t sys_sendfile(int out_fd, int in_fd, offset_type offset, size_t count)
{
    off_t position = offset;
    return ::sendfile(out_fd, in_fd, &position, count);
}

} // namespace DriftvaleApplication
