#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// The desktop client's two writes to the daemon's filter database
// "filter.sqlite". Both wait a bounded time for the daemon's lock.

// Creates the database and its tables when missing (a new file is private)
// and gives the session its default white-list row once. 0 or -1.
int InsertWhiteListDBDefaultValue(const ustring& filter_db_path, uint64_t session_id);

// Deletes the session's rows of filter_table and filter_range_table; the
// white list stays. 0 also when the file or the tables do not exist (nothing
// is created), -1 on failure.
int CleanUpFilterDBBySession(const ustring& filter_db_path, uint64_t session_id);
