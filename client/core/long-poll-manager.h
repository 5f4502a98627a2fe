#pragma once

#include <cstdint>

#include "client/core/call-record.h"

class Syncer;

// The long polls of the server connections, one poller thread per
// connection with sessions. Still a stand-in: it records its requests and
// starts no thread.
class LongPollManager {
public:
    static LongPollManager& GetInstance();

    LongPollManager();
    LongPollManager(const LongPollManager&) = delete;
    LongPollManager& operator=(const LongPollManager&) = delete;

    // Adds the session, unsubscribed, to its connection's poller; 0.
    int Register(uint64_t conn_id, uint64_t sess_id, Syncer* syncer);
    // The session is up to date and takes part in its poller's long poll.
    void Subscribe(uint64_t conn_id, uint64_t sess_id);
    // Session 0: the connection's poller with all its sessions.
    void Remove(uint64_t conn_id, uint64_t sess_id);
    // Every poller.
    void RemoveAll();
    void Pause(uint64_t conn_id);
    void Resume(uint64_t conn_id);

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
