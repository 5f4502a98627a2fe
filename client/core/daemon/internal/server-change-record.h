#pragma once

#include "client/core/daemon-services/registry.h"
#include "protocol/pobject.h"

// The server's change records of one session: each map of a "pull_event"
// reply's "event_list" becomes a server event, unless it only echoes the
// daemon's own work.

// What PushEvent made of a server change record (one map of a "pull_event"
// reply's "event_list").
enum ChangeRecordResult : int {
    // The path could leave the sync folder or reach the working folder
    // (IsSyncablePath); nothing was looked at or queued.
    RECORD_REFUSED = -1,
    // The local folder already holds the change: an echo of the daemon's
    // own work.
    RECORD_ECHO = 0,
    RECORD_QUEUED = 1,
    // A deletion of a path the event database does not know.
    RECORD_UNKNOWN_DELETE = 2,
};

// Turns one server change record of the session into a server event unless
// it echoes what the local folder holds; no sync rule is applied here (the
// workers do). A ChangeRecordResult.
int PushEvent(Registry::Entry& entry, const PObject& record);
