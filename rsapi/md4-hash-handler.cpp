#include "rsapi/md4-hash-handler.h"

namespace rsapi {

MD4HashHandler::MD4HashHandler() : mdfour(Digest::MD4), job([this] { return hashPending(); }) {}

ustring MD4HashHandler::getResult() const
{
    return ustring(Digest::Hex(result, sizeof(result)));
}

int MD4HashHandler::begin()
{
    mdfour = Digest(Digest::MD4);
    return mdfour.Ok() ? 0 : -1;
}

int MD4HashHandler::update(const void* buffer, size_t length)
{
    pending = buffer;
    pending_length = length;
    job.start(length);
    return 0;
}

int MD4HashHandler::hashPending()
{
    mdfour.Update(pending, pending_length);
    return mdfour.Ok() ? 0 : -1;
}

int MD4HashHandler::end()
{
    if (job.wait() != 0)
        return -1;
    return mdfour.Final(result) == sizeof(result) ? 0 : -1;
}

int MD4HashHandler::commit()
{
    if (result_string)
        *result_string = getResult();
    return 0;
}

} // namespace rsapi
