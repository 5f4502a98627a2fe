#pragma once

#include "client/core/call-record.h"

// The table of server connections. Still a stand-in that records its
// requests and holds no connection.
class ConnectionManager {
public:
    static ConnectionManager& getInstance();

    ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Removes every connection.
    void clear();

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
