/*
 * Feeds and drains the send queue; null buffers are not queued, so a null front chunk means an
 * empty queue.
 */
#include "libquilpunch/client.h"

namespace LibPunch {

void Client::BufferEnqueue(std::unique_ptr<BinaryBuffer> buffer)
{
    if (buffer)
        queue.push_back(std::move(buffer));
}

void Client::BufferDequeue()
{
    if (!queue.empty())
        queue.pop_front();
}

} // namespace LibPunch
