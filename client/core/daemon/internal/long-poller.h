#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "client/core/connection/connection.h"
#include "client/core/daemon-services/registry.h"
#include "client/task/task.h"
#include "protocol/pobject.h"

class Syncer;

// The long poll of one server connection: one thread that keeps a
// "long_poll" request open naming every subscribed, unpaused session of the
// connection with the sync id it reached, and queues a pull with the syncer
// for each session whose view the server reports. Below the server build
// MIN_LONG_POLL_SUPPORT_VERSION it pulls every subscribed session instead.
// Between cycles it waits (5 s), cut short by a pause or stop, and after a
// poll the server answered (or one with nobody to name) also by a
// subscription: a session whose changes were just pulled is polled for again
// at once, so that the next change, an echo of the daemon's own upload say,
// is not left waiting for the rest of the cycle. A failed poll and the pulls
// of a server without the long poll keep the whole wait, and so does a poll
// that would name the same sessions at the same sync ids as the last one the
// server answered with changes (its pull brought nothing newer).
//
// Subscribe, Remove, Pause and Stop abort the poll in progress. Each abort
// also advances a generation that the cycle notes before it rebuilds its
// subscription list, so an abort that lands between the rebuild and the
// send is not lost: that poll is given up before it goes out.
//
// Lock order: mutex before the registry's and an event database's locks;
// neither it nor anything else is held while calling the syncer or the
// request client.
class LongPoller : public Task {
public:
    struct Session {
        enum Status { SUBSCRIBED = 0, UNSUBSCRIBED = 1 };

        explicit Session(uint64_t id = 0) : sess_id(id) {}

        uint64_t sess_id;
        // In the subscription list only: the sync id read at the rebuild and
        // the entry found then.
        uint64_t sync_id = 0;
        Status status = UNSUBSCRIBED;
        Registry::Entry entry;
    };

    // The poller thread's own.
    struct Context {
        void Clear();

        Connection connection;
        // Ascending session id.
        std::list<Session> subscription_list;
    };

    static constexpr int32_t MIN_LONG_POLL_SUPPORT_VERSION = 3400;

    // syncer is not owned.
    LongPoller(uint64_t conn_id, Syncer* syncer);
    // Stops and joins first.
    ~LongPoller() override;

    // 0; a session registered already keeps its status.
    int Register(uint64_t sess_id);
    // 0, or -1 for a session that is not registered.
    int Subscribe(uint64_t sess_id);
    int Unsubscribe(uint64_t sess_id);
    int Remove(uint64_t sess_id);
    int Pause() override;
    int Resume() override;
    int Stop() override;
    int SetAbort(bool abort) override;

    // The wait between two cycles, 5 s unless a test or benchmark asks for
    // a shorter one; pollers made afterwards use it.
    static void SetCyclePause(unsigned milliseconds);

protected:
    void DoTask() override;
    // Called once the subscription list is rebuilt, just before the abort
    // flag is lowered for the poll; a seam for tests.
    virtual void SubscriptionsBuilt() {}

private:
    bool UpdateContext();
    bool IsSupportLongPoll() const;
    int LongPollEvent(uint64_t generation);
    int LongPoll(PObject& reply, uint64_t generation);
    int ProcessResponse(const PObject& reply);
    void FallBackPullEvent();
    // Waits out the cycle, or less once the generation moved past
    // `generation` when `subscription_ends_it`.
    void CyclePause(bool subscription_ends_it, uint64_t generation);
    void WakeCyclePause();
    // The sessions and sync ids of the subscription list.
    std::map<uint64_t, uint64_t> Subscriptions() const;

    Context context;
    std::mutex mutex;
    std::map<uint64_t, Session> sessions;
    const uint64_t conn_id;
    Syncer* const syncer;
    const unsigned cycle_pause_ms;
    // Polled by the request client as one whole word.
    int abort_flag = 0;
    std::atomic<uint64_t> abort_generation{0};
    std::atomic<int> run{1};
    // Ends the wait between cycles early; held only around the task's
    // state lock.
    std::mutex pause_lock;
    std::condition_variable pause_signal;
    // The poller thread's own: what the last poll the server answered with
    // changes named.
    std::map<uint64_t, uint64_t> last_answered;
};
