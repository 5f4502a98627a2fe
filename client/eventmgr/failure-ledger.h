#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "client/event/event.h"
#include "include/mutex.h"
#include "ustring/ustring.h"

// The failed tries of events that keep failing, and the events set aside
// after their last try, per session path and side (local or server). An
// event set aside ("parked") is out of the pool: it comes back with one try
// left when its session is next pulled or rescanned, and is forgotten once
// an event of its path is done. One mutex, held for each operation alone;
// it takes no other lock.
class FailureLedger {
public:
    // Tries of one event before it is parked.
    static constexpr unsigned kMaxTries = 4;

    // Counts one more failed try of the event: the tries so far.
    unsigned Fail(const Event& event);
    // An event of the path and side is done: its tries, and a parked event
    // there, are forgotten.
    void Forget(const Event& event);
    // Keeps the event out of the pool: true the first time its path and
    // side are parked since they were last done.
    bool Park(const Event& event);
    // The session's parked events, handed back with one try left each.
    std::vector<Event> Release(uint64_t sess_id);
    size_t Parked(uint64_t sess_id) const;
    // Server events of the session that failed a try and are not parked:
    // they wait in the pool between tries.
    size_t FailingServerEvents(uint64_t sess_id) const;
    void ForgetSession(uint64_t sess_id);
    void Clear();

private:
    using Key = std::tuple<uint64_t, bool, ustring>;
    struct Record {
        unsigned tries = 0;
        bool parked = false;
        bool parked_before = false;
        Event event;
    };
    static Key KeyOf(const Event& event);
    // The session's records, of the server side alone or of both, that are
    // parked or not.
    size_t Count(uint64_t sess_id, bool server_only, bool parked) const EXCLUDES(lock);

    mutable Mutex lock;
    std::map<Key, Record> records GUARDED_BY(lock);
};
