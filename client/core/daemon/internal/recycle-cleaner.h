#pragma once

#include <ctime>
#include <functional>

#include "client/core/daemon-services/registry.h"
#include "client/eventdb/file-event-db.h"
#include "client/task/task.h"
#include "ustring/ustring.h"

class TaskManager;

// Purges the sessions' local recycle bins by age: an item stays at least
// kKeepSeconds and goes in the first visit of its session after that. The
// thread visits one session per second in ascending id, wrapping round, and
// waits 3 s when there is no session or a database step failed.
//
// It reads the registry and the event databases only through their own
// locked operations and takes no lock of its own.
class RecycleCleaner : public Task {
public:
    // Seconds since the epoch.
    using Clock = std::function<time_t()>;

    static constexpr time_t kKeepSeconds = 1800;

    struct Context {
        // The session visited last; empty before the first visit.
        Registry::Entry entry;
    };

    // An empty clock reads the system time.
    explicit RecycleCleaner(TaskManager* owner = nullptr, Clock clock = {});
    // Stops and joins first, so the thread never sees a half-destroyed task.
    ~RecycleCleaner() override;

    // 0 with the session after the last one visited in context; -1 (and an
    // empty context) when the registry holds no session.
    int UpdateContext();
    // Purges the context's session when its oldest item is due: 0 when
    // nothing was due or the purge ran, -1 when a database step failed.
    int Rotate();
    // The context session's recycle bin folder.
    ustring GetRecycleBinDir() const;
    // 0 when the record's item is gone from the bin, -1 when it was not
    // removed (or its path names no single item inside the bin).
    int HandleRemove(const FileEventDB::RotateRecord& record);

    // At a session's set-up: the bin and its records outlive the daemon's
    // runs, so that what the user could take back stays its full time.
    // Removes the items of bin no record names (left by a stop between an
    // item's move and its record) and gives the oldest record's time, the
    // session's recycle_time (0 for none). Records of items gone go at
    // their time like any other. 0, or -1 when a database step failed.
    static int TidyAtSetUp(FileEventDB& db, const ustring& bin, uint32_t& oldest);

protected:
    void DoTask() override;

private:
    time_t Now() const;

    Context context;
    const Clock m_clock;
};
