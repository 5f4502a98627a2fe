#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/channel/channel.h"

// The server's end of one connection. Three things set it apart from the
// client's Channel:
// - while plain it reads exactly the bytes asked for and never ahead, so a
//   client that starts its TLS handshake right behind a request (the oldest
//   TLS request has no reply) does not lose its first bytes to the plain
//   buffer that the handshake leaves behind;
// - one byte can be looked at before the reader that owns it takes it, for
//   a command whose body is either a PObject or sections;
// - it can be told to end the connection once so many bytes have gone out,
//   the fault of a server or network that dies in the middle of an answer.
class ServerChannel : public Channel {
public:
    using Channel::Read;
    int Read(char* buf, size_t len, size_t& got) override;
    int Write(const char* buf, size_t len) override;
    int Sendfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter) override;

    // Reads one byte and keeps it for the next read: 0, or the read's code.
    int PeekByte(uint8_t& value);

    // From now on at most bytes more go out; the write that would pass the
    // limit sends what fits, closes the connection and fails.
    void CutAfter(uint64_t bytes);
    // True once the limit has closed the connection.
    bool WasCut() const { return m_was_cut; }

    bool IsTls() const { return m_isSSL; }
    // Waits up to ms milliseconds, or less when the peer hangs up: true when
    // the connection is still there afterwards.
    bool Pause(int ms);

private:
    int ReadPlain(char* buf, size_t len);
    // Sends the bytes that fit and ends the connection.
    void Cut();

    bool m_has_peeked = false;
    uint8_t m_peeked = 0;
    bool m_cutting = false;
    uint64_t m_budget = 0;
    bool m_was_cut = false;
};
