#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class LongPoller;
class Syncer;

// The long pollers of the server connections, one per connection with a
// registered session; the command thread and the syncer reach them here.
// The mutex is held over each whole operation, including the stop and join
// of a poller's thread; the poller threads never take it.
class LongPollManager {
public:
    // Made on first use, destroyed at process exit, when it stops and joins
    // what the teardown left in the table.
    static LongPollManager& GetInstance();

    LongPollManager();
    ~LongPollManager();
    LongPollManager(const LongPollManager&) = delete;
    LongPollManager& operator=(const LongPollManager&) = delete;

    // Creates and starts the connection's poller on its first session; 0.
    int Register(uint64_t conn_id, uint64_t sess_id, Syncer* syncer);
    // Session 0: stops, joins and deletes the connection's poller. 0.
    int Remove(uint64_t conn_id, uint64_t sess_id);
    int Pause(uint64_t conn_id);
    // 0, or -1 when the connection has no poller.
    int Resume(uint64_t conn_id);
    int Subscribe(uint64_t conn_id, uint64_t sess_id);
    int Unsubscribe(uint64_t conn_id, uint64_t sess_id);
    // Stops every poller, then joins and deletes them; 0.
    int RemoveAll();
    // How many pollers run; for status and tests.
    size_t Size() const;

private:
    std::map<uint64_t, std::unique_ptr<LongPoller>> pollers;
    mutable std::mutex mutex;
};
