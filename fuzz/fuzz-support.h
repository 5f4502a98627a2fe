#pragma once

// What every fuzz target shares: a private scratch folder for the files a
// parser reads or writes, and the feeding of bytes through a real socket.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dvfuzz {

// A folder of its own for the life of the process, on a memory file system
// when there is one: file-based parsers then cost no disk I/O per input.
// Removed with its content when the process ends normally.
const std::string& ScratchDir();

// Replaces the file at path with the bytes; aborts when it cannot, as an
// input that never reached the parser would hide a crash.
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

// Removes every entry of the folder (not recursing).
void ClearDir(const std::string& dir);

// A connected Unix socket pair whose far end has sent the bytes and shut its
// writing: the near end reads them, then sees the end of the stream at once
// instead of waiting for a time-out. The far end stays open for what the
// code under test writes back. Inputs must fit the socket's buffer.
class FedSocket {
public:
    FedSocket(const uint8_t* data, size_t size);
    ~FedSocket();
    FedSocket(const FedSocket&) = delete;
    FedSocket& operator=(const FedSocket&) = delete;

    bool ok() const { return m_near >= 0; }
    int fd() const { return m_near; }
    // Hands the near end to an owner that closes it.
    int release();

private:
    int m_near = -1;
    int m_far = -1;
};

// The largest input a FedSocket takes.
constexpr size_t kMaxSocketInput = 65536;

} // namespace dvfuzz
