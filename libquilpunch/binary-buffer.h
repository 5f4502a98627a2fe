#pragma once

#include <cstring>
#include <memory>

namespace LibPunch {

// One chunk waiting in an endpoint's send queue. On the channel's queue the
// session id names the session whose flow-control count the chunk holds
// (open and data frames), 0 for a teardown; on a local connection's, 0.
class BinaryBuffer {
public:
    BinaryBuffer(int length, int session_id)
        : data(std::make_unique<char[]>(static_cast<size_t>(length))), length(length), session_id(session_id)
    {
    }
    BinaryBuffer(const void* bytes, int length, int session_id) : BinaryBuffer(length, session_id)
    {
        std::memcpy(data.get(), bytes, static_cast<size_t>(length));
    }

    char* GetData() { return data.get(); }
    int GetLength() const { return length; }
    int GetSessionId() const { return session_id; }

private:
    std::unique_ptr<char[]> data;
    int length;
    int session_id;
};

} // namespace LibPunch
