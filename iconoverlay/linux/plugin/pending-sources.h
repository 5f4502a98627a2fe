#pragma once

#include <glib.h>

#include <set>

#include "include/mutex.h"

// The callbacks an extension instance has queued on the main context (idle
// callbacks, short time-outs), so that they can be taken back before the
// instance's context is freed or the library unloaded: a callback left
// queued would run on freed memory or unmapped code. Add may be called
// from any thread; Done and RemoveAll run on the main thread.
class PendingSources {
public:
    PendingSources() = default;
    ~PendingSources();
    PendingSources(const PendingSources&) = delete;
    PendingSources& operator=(const PendingSources&) = delete;

    // Queues fn(data) on the default main context, as an idle callback or
    // after delay_ms; destroy frees data once the source is gone.
    void Add(GSourceFunc fn, gpointer data, GDestroyNotify destroy, guint delay_ms = 0);
    // Called by a callback that returns G_SOURCE_REMOVE, for its own source.
    void Done();
    // Removes every source still queued; their data is freed at once.
    void RemoveAll();
    size_t Size() const;

private:
    mutable Mutex m_mutex;
    // One reference each.
    std::set<GSource*> m_sources GUARDED_BY(m_mutex);
};
