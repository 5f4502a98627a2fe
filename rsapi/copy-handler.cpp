/*
 * Each update() hands the caller's buffer to an asynchronous write whose failure surfaces in
 * wait(), which end() calls for the last one.
 */
#include "rsapi/copy-handler.h"

namespace rsapi {

int CopyHandler::begin()
{
    return out.open();
}

int CopyHandler::update(const void* buffer, size_t length)
{
    if (!out.isOpen())
        return -1;
    return fd_aio_write(&aio, out.fd(), buffer, length);
}

int CopyHandler::wait()
{
    return fd_aio_wait(&aio) < 0 ? -1 : 0;
}

int CopyHandler::end()
{
    return wait() < 0 || !out.isOpen() ? -1 : 0;
}

} // namespace rsapi
