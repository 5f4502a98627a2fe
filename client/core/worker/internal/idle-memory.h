#pragma once

#include <functional>

#include "include/mutex.h"

// Counts the workers that hold work; the last of them to run out of events
// commits what the burst left in open groups and hands back the memory it
// left behind. A sync leaves each thread's
// malloc arena holding the chunks it freed (the file readers' buffers of a
// megabyte among them) and each session's event database with its page
// cache full; an idle daemon has no use for either, and a later event takes
// what it needs again (the pages from the system's file cache).
//
// Threads: Enter and Leave come from every worker; the release runs on the
// thread of the last Leave, with the count's mutex released.
class IdleMemory {
public:
    // release: what the last Leave runs; empty: ReleaseIdleMemory.
    explicit IdleMemory(std::function<void()> release = {});

    // A worker took an event while it held none.
    void Enter();
    // A worker found no event after it had one.
    void Leave();

    // The count every worker of the process shares.
    static IdleMemory& Workers();

private:
    const std::function<void()> release;
    Mutex mutex;
    int busy GUARDED_BY(mutex) = 0;
};

// Commits the groups still open (the sessions' records, then the file
// status rows), empties the page caches of the sessions' event databases,
// then gives the free pages of every malloc arena back to the system.
void ReleaseIdleMemory();
