#include "rsapi/simple-file-reader.h"

#include "rsapi/xio.h"

using namespace rsapi;

int SimpleFileReader::readFile()
{
    processed_size = 0;
    if (file.empty())
        return ERROR_ARGUMENT;
    if (begin() != 0)
        return finish(ERROR_HANDLER_CALL);
    ScopedFd fd;
    if (fd_open_read(file, fd.ptr()) != 0)
        return finish(ERROR_SYSTEM_CALL);
    uint64_t size = 0;
    if (fd_stat(fd.get(), &size) != 0)
        size = UNKNOWN_SIZE;
    if (allocateChunks(size) != 0)
        return finish(ERROR_SYSTEM_CALL);
    int status = 0;
    for (;;) {
        if (aborted()) {
            status = ERROR_ABORT;
            break;
        }
        size_t room = 0;
        uint8_t* chunk = chunkRoom(&room);
        const ssize_t n = fd_read(fd.get(), chunk, room);
        if (n < 0) {
            status = ERROR_SYSTEM_CALL;
            break;
        }
        if (n == 0)
            break;
        processed_size += static_cast<uint64_t>(n);
        status = chunkFilled(static_cast<size_t>(n));
        if (status != 0)
            break;
    }
    if (status == 0)
        status = flushChunks();
    return finish(status);
}
