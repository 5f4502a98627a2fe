/*
 * Answers channel calls without doing any input or output. The calls that return an error code go
 * through one helper, which logs and hands back the code it was given: ERR_SYS for the turn to
 * TLS, ERR_IO for the rest. Output arguments are never written, so a caller must check the result
 * before it reads them.
 */
#include "client/core/connection/internal/bad-channel.h"

#include "client/core/connection/connection-internal.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

namespace {

int Fail(int code)
{
    LOG_CRIT(kLog, "bad function in use");
    return code;
}

} // namespace

BadChannel& BadChannel::getInstance()
{
    // The language builds this once, even when several threads arrive together first. Pools own
    // separate instances.
    static BadChannel instance;
    return instance;
}

int BadChannel::Open(const char*)
{
    return Fail(ERR_IO);
}

int BadChannel::Open(CH_SOCK_T, bool)
{
    return Fail(ERR_IO);
}

int BadChannel::Open(const char*, int)
{
    return Fail(ERR_IO);
}

int BadChannel::ConvertToSSLChannel(bool)
{
    return Fail(ERR_SYS);
}

int BadChannel::ReadByte(uint8_t*)
{
    return Fail(ERR_IO);
}

int BadChannel::ReadInt16(uint16_t*)
{
    return Fail(ERR_IO);
}

int BadChannel::ReadInt32(uint32_t*)
{
    return Fail(ERR_IO);
}

int BadChannel::ReadInt64(uint64_t*)
{
    return Fail(ERR_IO);
}

int BadChannel::WriteByte(uint8_t)
{
    return Fail(ERR_IO);
}

int BadChannel::WriteInt16(uint16_t)
{
    return Fail(ERR_IO);
}

int BadChannel::WriteInt32(uint32_t)
{
    return Fail(ERR_IO);
}

int BadChannel::WriteInt64(uint64_t)
{
    return Fail(ERR_IO);
}

int BadChannel::Read(char*, size_t)
{
    return Fail(ERR_IO);
}

int BadChannel::Read(char*, size_t, size_t&)
{
    return Fail(ERR_IO);
}

int BadChannel::Write(const char*, size_t)
{
    return Fail(ERR_IO);
}

int BadChannel::FlushWrite(int)
{
    return Fail(ERR_IO);
}

bool BadChannel::IsClosed() const
{
    LOG_CRIT(kLog, "bad function in use");
    return true;
}
