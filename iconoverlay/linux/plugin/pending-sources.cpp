/*
 * Holds one reference to each queued GLib source from Add until Done or RemoveAll takes it out of
 * the set; whichever takes it out drops that reference.
 */
#include "iconoverlay/linux/plugin/pending-sources.h"

#include <vector>

PendingSources::~PendingSources()
{
    RemoveAll();
}

void PendingSources::Add(GSourceFunc fn, gpointer data, GDestroyNotify destroy, guint delay_ms)
{
    GSource* source = delay_ms == 0 ? g_idle_source_new() : g_timeout_source_new(delay_ms);
    g_source_set_callback(source, fn, data, destroy);
    // Attached under the mutex, so a callback that runs at once finds its
    // source recorded when it calls Done.
    const MutexLock hold(m_mutex);
    g_source_attach(source, nullptr);
    m_sources.insert(source);
}

void PendingSources::Done()
{
    GSource* current = g_main_current_source();
    {
        const MutexLock hold(m_mutex);
        // Nothing erased means RemoveAll already took this source and drops the reference itself.
        if (m_sources.erase(current) == 0)
            return;
    }
    g_source_unref(current);
}

void PendingSources::RemoveAll()
{
    std::set<GSource*> sources;
    {
        // Emptied under the lock but destroyed outside it, so a destroy callback that calls Add
        // cannot deadlock.
        const MutexLock hold(m_mutex);
        sources.swap(m_sources);
    }
    for (GSource* source : sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

size_t PendingSources::Size() const
{
    const MutexLock hold(m_mutex);
    return m_sources.size();
}
