/*
 * Reads the local events recorded as filtered by access rights for one path and pushes each of
 * them again for the context's session. The path and the flag must be set before Exec runs, as
 * both go straight into the database read.
 */
#include "client/core/callbacks/reload-local-acl-event-callback.h"

#include <vector>

#include "client/core/callbacks/callbacks-internal.h"
#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/eventdb/filtered-event.h"
#include "lib/log/logger.h"

void ReloadLocalACLFilteredEventCallback::Exec(EventContext& context)
{
    Registry::Entry entry = context.GetEntry();
    const unsigned long long sess_id = entry.sess_id;
    LOG_INFO(kComponent,
             "ReloadLocalACLFilteredEventCallback: reload local filtered events from database for session "
             "'%llu'. path [%s]\n",
             sess_id, reload_path.c_str());
    std::vector<FilteredEvent> records;
    // Only a negative result is a failure, and it ends the callback with nothing pushed. An empty
    // result passes, and the loop below then does nothing.
    if (context.GetEventDatabaseSafe().getLocalFilteredEvent(FilteredEvent::FILTERED_ACL, reload_path,
                                                             reload_flag, records) < 0) {
        LOG_WARNING(kComponent, "failed to load local event for session '%llu'. path [%s]... \n", sess_id,
                    reload_path.c_str());
        return;
    }
    for (const FilteredEvent& record : records) {
        LOG_INFO(kComponent, "Push Local filtered event for path [%s]\n", record.path.c_str());
        PushEvent(entry, record);
    }
}
