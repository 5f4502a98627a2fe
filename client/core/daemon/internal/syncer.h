#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "client/core/connection/connection.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/working-directory/working-directory.h"
#include "client/eventdb/filtered-event.h"
#include "client/task/task.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class Channel;

// The one thread that brings server changes in. It keeps a queue of pull
// jobs, at most one per session; for the job at the front it asks the
// server for the session's changes since its sync id ("pull_event"), first
// applies a change of the user's groups or of the server profiles the reply
// names, then turns each change record into a server event, and queues the
// session again with the sync id reached. A session found up to date gets
// its registered first rescan and is handed to the long poll.
//
// The stored sync id is the session's checkpoint: it moves up to what the
// last pass reached only once the event pool holds none of the session's
// server events, so after a restart pulling resumes from changes that were
// all handed to the workers.
//
// Threads: the command thread and the long pollers queue jobs and rescans
// and steer the task; everything else runs on the syncer's own thread,
// which alone touches the context. queue_lock and rescan_events_lock are
// never held together nor while calling out.
class Syncer : public Task {
public:
    enum JobState { STAT_NEW = 0, STAT_QUEUEING = 1, STAT_PROCESSING = 2 };

    struct Job {
        // Where the next pull starts; 0: from the stored sync id.
        uint64_t next_sync_id = 0;
        JobState _state = STAT_NEW;
    };

    // The job in hand with private copies of its session and connection;
    // cleared between jobs, so an idle syncer holds none of their objects.
    struct Context {
        void Clear();

        Registry::Entry entry;
        Connection connection;
        Job job;
        // The last pull brought nothing but the echoes of the session's own
        // changes while more of its local events were still running.
        bool echoes_only = false;
    };

    // The hidden folder of each sync root where received files land.
    static constexpr const char* WORKING_DIR = kWorkingDirectoryName;

    explicit Syncer(TaskManager* owner = nullptr);
    // Stops and joins first.
    ~Syncer() override;

    // Runs on the syncer's thread before each session's first rescan is
    // issued (the daemon waits there for the session's folder to be
    // watched); set before the thread starts.
    void SetBeforeFirstRescan(std::function<void()> wait) { before_first_rescan = std::move(wait); }

    // Pause and Stop raise the abort flag, which every channel the syncer
    // uses polls, so an exchange in progress fails at once.
    int Pause() override;
    int Resume() override;
    int Stop() override;

    // Ends the exchange of the job in hand when it is on that connection,
    // so that a reload of the connection gets its channel back; the job is
    // pulled again after the retry wait.
    void Interrupt(uint64_t conn_id);
    // Lets go of a session being removed: its queued pull is dropped and a
    // pull in hand is aborted and waited for, at most limit, until the
    // syncer holds no copy of its entry (nor so its event database). True
    // when it let go in time.
    bool Release(uint64_t sess_id, std::chrono::milliseconds limit);

    // Queues a pull unless one is queued or in hand; wakes an idle syncer.
    void AddPullEventJob(uint64_t sess_id);
    // The session's one full rescan, issued when it is next found up to
    // date; a second call replaces the merge flag. The session is no longer
    // caught up until then.
    void AddRescanEvent(uint64_t sess_id, bool merge);
    // Whether a pull found the session up to date since its rescan was
    // registered, its rescan is issued, and no pull of it is queued or in
    // hand.
    bool IsCaughtUp(uint64_t sess_id);
    // The sync id the session was last found up to date at (0: never), which
    // the stored one lags while events of it are set aside.
    uint64_t CaughtUpSyncId(uint64_t sess_id);
    // The workers finished the last server event of the session: an idle
    // syncer pulls its next changes, or stores its caught-up sync id, now
    // rather than at its next look.
    void NoteServerEventsDone(uint64_t sess_id);

protected:
    void DoTask() override;

private:
    // The job queue (queue_lock).
    bool PopPullEventJob(uint64_t& sess_id, Job& job);
    void AddPullEventJobInternal(uint64_t sess_id, const Job& job);
    void DonePullEventJob(uint64_t sess_id);
    // What ends an idle wait, counted: jobs queued from outside, and
    // sessions whose server events the workers finished.
    struct Marks {
        uint64_t arrivals = 0;
        uint64_t drains = 0;
    };
    Marks Arrivals();
    // Waits up to a second for a job queued from outside since Arrivals gave
    // seen, a pause or a stop; or for a session's server events done, once
    // the last pull is kDrainedPullGap old.
    void IdleWait(Marks seen);
    // After a pull of echoes only: the next pull of the session waits until
    // the last one is kDrainedPullGap old, so that the echoes of uploads
    // still going on come back many to a pull (and to a stored sync id),
    // not one or two each. A job queued from outside since seen, another
    // session's job, a pause or a stop end the wait.
    void EchoWait(Marks seen);

    // The connection and session of the job in hand (0 between jobs), under
    // queue_lock; lowers the flag an Interrupt or a Release raised once
    // that job is over, and wakes a Release waiting for it.
    void SetJob(uint64_t conn_id, uint64_t sess_id);
    // Drops the context of the job just done, before any wait.
    void ReleaseJob();

    // Between jobs: the sessions whose events held their checkpoint back
    // when a pull found them up to date store it once none is left.
    void StoreCaughtUpSyncIds();
    int UpdateContext();
    bool PrepareSession();
    int PullEvent();
    int PullEventFromServer(PObject& reply);
    int ProcessEvents(const PObject& reply);
    int HandleError(int code);
    void SendRescanEvent(uint64_t sess_id);
    void ReplaceSessionFilter();

    // Requests on the session connection's pooled channels (syncer-channel.cpp).
    int RunProtocol(Channel& ch, uint8_t cmd, const PObject& request, PObject& reply);
    int RequestChannel(Channel& ch);
    int ProtoPullEvent(const PObject& request, PObject& reply);
    int ProtoGetProfile(const PObject& request, PObject& reply);
    int ProtoRequest(uint8_t cmd, const char* name, const char* what, const PObject& request, PObject& reply);
    ustring WorkingFolder() const;

    // The user's groups and the server profiles (syncer-profile.cpp).
    int ReloadGroupSet(PObject& reply);
    // Each queues its events and returns 0, or -1 when the records to queue
    // could not be read.
    int RescanACLEventDB();
    int ReloadLocalFilteredEvent(const ustring& path, FilteredEvent::FilterType type);
    int ReloadServerFilter(PObject& reply);
    bool IsProfileChanged(const PObject& reply);
    int ReloadProfile();
    int UpdateProfile(PObject& reply);
    void CleanProfilefile(PObject& reply);

    Context context;
    // Read by the channels and the notice sender as one whole word.
    int abort_flag = 0;

    std::mutex rescan_events_lock;
    std::map<uint64_t, bool> rescan_events;

    std::mutex queue_lock;
    std::condition_variable queue_signal;
    std::deque<uint64_t> job_queue;
    std::map<uint64_t, Job> job_info;
    // Counts the jobs queued from outside, so that an idle wait ends at a
    // new one but not at the syncer's own re-queue.
    uint64_t arrivals = 0;
    // Counts the NoteServerEventsDone calls for a queued or caught-up
    // session; and when the last pull went out.
    uint64_t drains = 0;
    std::chrono::steady_clock::time_point last_pull;
    std::function<void()> before_first_rescan;
    uint64_t job_conn_id = 0;
    uint64_t job_sess_id = 0;
    // The sessions found up to date since their rescan was registered, with
    // the sync id they were found at.
    std::map<uint64_t, uint64_t> caught_up;
    // An Interrupt raised the abort flag for the job in hand.
    bool interrupted = false;
};
