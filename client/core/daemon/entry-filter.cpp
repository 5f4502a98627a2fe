/*
 * Builds a temporary filter session around a registry entry and returns ReplaceFilter's result
 * unchanged.
 */
#include "client/core/daemon/internal/entry-filter.h"

#include "client/core/event-generator/event-generator.h"
#include "client/core/filter-utils/filter-utils.h"

int ReplaceEntryFilter(const Registry::Entry& entry)
{
    EntryEventQueue queue(entry);
    FilterSession session;
    session.sess_id = entry.sess_id;
    // These raw pointers are only borrowed; the entry's smart pointers must stay alive until the
    // call returns.
    session.black_list = entry.black_list.get();
    session.white_list = entry.white_list.get();
    session.event_db = entry.event_db.get();
    session.queue = &queue;
    return ReplaceFilter(session, true);
}
