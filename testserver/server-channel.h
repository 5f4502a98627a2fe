#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/channel/channel.h"

// The server's end of one connection. Three things set it apart from the
// client's Channel:
// - while plain it never takes a byte from the socket before a read asks
//   for it, so a client that starts its TLS handshake right behind a
//   request (the oldest TLS request has no reply) does not lose its first
//   bytes to a plain buffer that the handshake leaves behind. It still reads
//   through a buffer: it looks at what is waiting without taking it
//   (MSG_PEEK) and takes what the reads used in one go, before it looks
//   again or anything else reads the socket;
// - a request can be given a deadline by which all of it must have arrived,
//   however slowly its bytes trickle in;
// - one byte can be looked at before the reader that owns it takes it, for
//   a command whose body is either a PObject or sections;
// - it can be told to end the connection once so many bytes have gone out,
//   the fault of a server or network that dies in the middle of an answer,
//   or once so many bytes of a request have come in, the fault of a client
//   cut off in the middle of a send;
// - file content it receives passes through its own reads, so the window,
//   the deadline and the cut apply to it as to any other byte.
class ServerChannel : public Channel {
public:
    using Clock = std::chrono::steady_clock;
    enum class WaitEnd { kTimeUp, kWoken, kHungUp };

    using Channel::Read;
    int Read(char* buf, size_t len, size_t& got) override;
    int Write(const char* buf, size_t len) override;
    int Sendfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter) override;
    int Recvfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter,
                 uint64_t& received) override;
    // Takes the bytes already read out of the socket first, so the handshake
    // starts at the first byte no read has used.
    int ConvertToSSLChannel(bool server) override;
    void Close() override;

    // Reads fail once seconds have passed from now (0: no deadline), until
    // ClearDeadline.
    void StartDeadline(uint32_t seconds);
    void ClearDeadline() { m_has_deadline = false; }

    // Reads one byte and keeps it for the next read: 0, or the read's code.
    int PeekByte(uint8_t& value);

    // From now on at most bytes more go out; the write that would pass the
    // limit sends what fits, closes the connection and fails.
    void CutAfter(uint64_t bytes);
    // True once the limit has closed the connection.
    bool WasCut() const { return m_was_cut; }
    // The bytes of files (binaries of replies) that went out so far.
    uint64_t FileBytesSent() const { return m_file_bytes; }

    // Gives the number of bytes of a request after which the connection
    // ends: kUndecided while that is not known yet (it is asked again
    // before each read), kNoCut for none.
    using RequestCut = std::function<int64_t()>;
    static constexpr int64_t kUndecided = -2;
    static constexpr int64_t kNoCut = -1;
    // Counts the bytes read from now on against what cut decides, until
    // EndRequest. Past the limit every read fails; the owner closes the
    // connection when it has dealt with what arrived.
    void BeginRequest(RequestCut cut);
    void EndRequest();
    // True once a request's limit has closed the connection.
    bool WasRequestCut() const { return m_request_cut; }

    // File content goes out in pieces of kPacedPiece bytes, each after a
    // pause of ms milliseconds (0: at once), for the answers from now on.
    static constexpr uint64_t kPacedPiece = 256 * 1024;
    void Pace(unsigned int ms) { m_pace_ms = ms; }

    bool IsTls() const { return m_isSSL; }
    // Waits up to ms milliseconds, or less when the peer hangs up: true when
    // the connection is still there afterwards.
    bool Pause(int ms);
    // Waits until the time, until wake (a descriptor; -1 for none) turns
    // readable, or until the peer hangs up, whichever comes first. Bytes the
    // peer sends meanwhile stay unread.
    WaitEnd WaitUntil(Clock::time_point until, int wake);

private:
    static constexpr size_t kWindowSize = 65536;
    // Reads of at least this many bytes bypass the window.
    static constexpr size_t kDirectRead = 4096;

    int ReadPlain(char* buf, size_t len);
    // Waits until the socket is readable, within the time-out and the
    // deadline: 0, or ERR_IO.
    int WaitReadable(Clock::time_point& progress_deadline) const;
    // Takes the bytes of the window that reads used out of the socket: 0 or
    // ERR_IO.
    int DrainWindow();
    // Sends the bytes that fit and ends the connection.
    void Cut();
    // How many of len bytes the request may still read; the connection ends
    // when that is none.
    size_t RequestRoom(size_t len);

    bool m_has_peeked = false;
    uint8_t m_peeked = 0;
    bool m_cutting = false;
    uint64_t m_budget = 0;
    unsigned int m_pace_ms = 0;
    bool m_was_cut = false;
    uint64_t m_file_bytes = 0;
    bool m_has_deadline = false;
    RequestCut m_request_cut_of;
    int64_t m_request_limit = kNoCut;
    uint64_t m_request_read = 0;
    bool m_request_cut = false;
    Clock::time_point m_deadline;
    // Bytes looked at but still in the socket; the first m_used of them
    // were handed to reads.
    std::vector<char> m_window;
    size_t m_window_size = 0;
    size_t m_used = 0;
};
