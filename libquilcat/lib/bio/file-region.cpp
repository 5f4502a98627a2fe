/*
 * Moves whole regions between memory and a file by repeating positioned calls until the region is
 * done. Writes go through LocalFs, reads straight to pread. A failed write leaves its cause in
 * errno, and FileErrorCode turns that into the stream error a caller such as BufferedIO::recvfile
 * sets.
 */
#include "libquilcat/lib/bio/file-region.h"

#include <unistd.h>

#include <cerrno>

#include "lib/localfs/local-fs.h"
#include "libquilcat/lib/bio/buffered-io-base.h"

namespace DriftvaleApplication {

namespace FileRegion {

int WriteFullyAt(int fd, const void* buf, size_t len, offset_type offset, size_t& written)
{
    const char* p = static_cast<const char*>(buf);
    written = 0;
    while (written < len) {
        // Through the process's local disk: a received region is a write of
        // the daemon's, which a test's full disk refuses too.
        const ssize_t n = LocalFs::Process().WriteAt(fd, p + written, len - written,
                                                     offset + static_cast<offset_type>(written));
        if (n < 0) {
            if (n == -EINTR) {
                continue;
            }
            // WriteAt returns the error as a negative number, while callers look for it in errno.
            errno = static_cast<int>(-n);
            return -1;
        }
        // Repeating a write that moves nothing could go on forever; EIO ends it and maps to
        // BIO_ERR_SYS.
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        // After 4 of 10 bytes at offset 100, the next pass writes 6 at 104.
        written += static_cast<size_t>(n);
    }
    return 0;
}

ssize_t ReadFullyAt(int fd, void* buf, size_t len, offset_type offset)
{
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, p + got, len - got, offset + static_cast<offset_type>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int FileErrorCode(int err)
{
    if (err == ENOSPC || err == EDQUOT) {
        return BufferedIOBase::BIO_ERR_DISKFULL;
    }
    if (err == EFBIG) {
        return BufferedIOBase::BIO_ERR_FBIG;
    }
    return BufferedIOBase::BIO_ERR_SYS;
}

} // namespace FileRegion

} // namespace DriftvaleApplication
