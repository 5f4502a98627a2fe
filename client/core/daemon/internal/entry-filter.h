#pragma once

#include "client/core/daemon-services/registry.h"

// Applies the session's current black and white lists through ReplaceFilter
// in merge mode, what the change lets through queued by the entry's own
// generators: 0, or -1 with the stored rules left as they were.
int ReplaceEntryFilter(const Registry::Entry& entry);
