#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/channel/channel.h"

// A channel whose every operation fails. It stands in wherever a pool handle
// carries no channel, so that users never meet a null channel: a request on
// a connection without a pool fails at its first step without touching the
// network. Each failing call is logged at CRIT, as it shows a caller that
// went on without a channel.
class BadChannel : public Channel {
public:
    // The one process-wide instance, made on first use.
    static BadChannel& getInstance();

    BadChannel() = default;
    ~BadChannel() override = default;

    int Open(const char* path) override;
    int Open(CH_SOCK_T fd, bool set_options) override;
    int Open(const char* host, int port) override;
    void Close() override {}
    void SetTimeout(uint32_t) override {}
    void SetFlag(int*) override {}
    int ConvertToSSLChannel(bool server) override;
    int ReadByte(uint8_t* value) override;
    int ReadInt16(uint16_t* value) override;
    int ReadInt32(uint32_t* value) override;
    int ReadInt64(uint64_t* value) override;
    int WriteByte(uint8_t value) override;
    int WriteInt16(uint16_t value) override;
    int WriteInt32(uint32_t value) override;
    int WriteInt64(uint64_t value) override;
    int Read(char* buf, size_t len) override;
    int Read(char* buf, size_t len, size_t& got) override;
    int Write(const char* buf, size_t len) override;
    void ClearRead() override {}
    void ClearWrite() override {}
    int FlushWrite(int n) override;
    bool IsClosed() const override;
};
