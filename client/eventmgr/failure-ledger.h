#pragma once

#include <chrono>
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
// left when its session is next pulled or rescanned, or else once its wait
// is over, and is forgotten once an event of its path is done. The wait
// doubles with each time the path is parked: what failed for a while (a
// server that refused uploads) goes on by itself once the cause has gone,
// while what keeps failing is tried seldom. One mutex, held for each
// operation alone; it takes no other lock.
class FailureLedger {
public:
    using Clock = std::chrono::steady_clock;
    // Tries of one event before it is parked.
    static constexpr unsigned kMaxTries = 4;
    // The wait of a path parked the first time, and the longest one.
    static constexpr std::chrono::seconds kFirstWait{30};
    static constexpr std::chrono::seconds kLongestWait{960};

    // Counts one more failed try of the event: the tries so far.
    unsigned Fail(const Event& event);
    // An event of the path and side is done: its tries, and a parked event
    // there, are forgotten. A walk (an expand request) of the path is not
    // the path's own event and forgets nothing.
    void Forget(const Event& event);
    // Keeps the event out of the pool: true the first time its path and
    // side are parked since they were last done.
    bool Park(const Event& event, Clock::time_point now);
    // The session's parked events, handed back with one try left each.
    std::vector<Event> Release(uint64_t sess_id);
    // The parked local event of the path, handed back the same way into
    // out; false when none is parked there.
    bool ReleaseLocal(uint64_t sess_id, const ustring& path, Event& out);
    // The parked events of every session whose wait is over at now, handed
    // back the same way.
    std::vector<Event> ReleaseDue(Clock::time_point now);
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
        // Times parked since the path was last done, and when the wait of
        // the last one ends.
        unsigned parkings = 0;
        Clock::time_point due;
        Event event;
    };
    // Hands a parked record's event back with one try left.
    static Event Unpark(Record& record);
    static Key KeyOf(const Event& event);
    // The session's records, of the server side alone or of both, that are
    // parked or not.
    size_t Count(uint64_t sess_id, bool server_only, bool parked) const EXCLUDES(lock);

    mutable Mutex lock;
    std::map<Key, Record> records GUARDED_BY(lock);
};
