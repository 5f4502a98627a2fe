#pragma once

#include "client/core/daemon-services/registry.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/event/event.h"

// The dispatcher's one global filter: the local folder's own plain event,
// events of a paused session, and what a non-recursive session does not
// sync. Each rule is true when it drops the event.
class PreliminaryFilter : public EventFilter {
public:
    // A local directory event of "/" that asks for no scan: done.
    bool FilterLocalRootEvent(const Event& event, const Registry::Entry& entry);
    // A paused session's event other than an expand or rescan: given back.
    bool FilterPauseSession(const Event& event, const Registry::Entry& entry);
    // Drops nothing.
    bool FilterLocalWatchNotExist(const Event& event, const Registry::Entry& entry);
    // A non-recursive session syncs only what lies directly in its folder:
    // anything deeper is done.
    bool FilterEventForNoRecursive(const Event& event, const Registry::Entry& entry);

protected:
    bool FilterEvent() override;
};
