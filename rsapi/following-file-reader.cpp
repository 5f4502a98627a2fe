#include "rsapi/following-file-reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

int FollowingFileReader::start(int descriptor, uint64_t expected_size)
{
    fd = descriptor;
    position = 0;
    // Nothing began: there is nothing to end either.
    ended = fd < 0;
    if (fd < 0)
        return status = ERROR_ARGUMENT;
    status = begin() != 0 ? ERROR_HANDLER_CALL : 0;
    if (status == 0 && allocateChunks(expected_size) != 0)
        status = ERROR_SYSTEM_CALL;
    return status;
}

int FollowingFileReader::follow(uint64_t end)
{
    while (status == 0 && position < end) {
        if (aborted()) {
            status = ERROR_ABORT;
            break;
        }
        size_t room = 0;
        uint8_t* chunk = chunkRoom(&room);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room, end - position));
        const ssize_t n = ::pread(fd, chunk, want, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR)
            continue;
        // The writer said these bytes are stored: a short read means the
        // file is not what it was told to be.
        if (n <= 0) {
            status = ERROR_SYSTEM_CALL;
            break;
        }
        position += static_cast<uint64_t>(n);
        status = chunkFilled(static_cast<size_t>(n));
    }
    return status;
}

int FollowingFileReader::readFile()
{
    if (ended)
        return status == 0 ? ERROR_ARGUMENT : status;
    ended = true;
    if (status == 0)
        status = flushChunks();
    return status = finish(status);
}

void FollowingFileReader::abandon()
{
    if (ended)
        return;
    ended = true;
    status = finish(status == 0 ? ERROR_ABORT : status);
}
