#pragma once

#include "client/eventpool/event-list2.h"
#include "ustring/ustring.h"

// Where the event manager records the sync status of the paths it takes in,
// besides the reports of its pools. Called with the manager's lock held, so
// no step calls into the event manager.
class EventStatusSink : public EventPoolStatusSink {
public:
    // Writes the FSTAT_SYNCING row of an absolute path; 0, or non-zero when
    // the status database could not be opened.
    virtual int SetSyncing(const ustring& absPath, bool isDir) = 0;
    // Tells the file manager that the path is syncing.
    virtual void ReportSyncing(const ustring& absPath, const ustring& syncFolder) = 0;
};
