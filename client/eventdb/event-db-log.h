#pragma once

#include "lib/log/logger.h"
#include "ustring/ustring.h"

// The log component of every message of the event database.
inline const ustring kEventDbComp("event_db_debug");
