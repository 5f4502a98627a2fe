#pragma once

#include <cstdint>

#include "include/system-db-data.h"
#include "ustring/ustring.h"

// A sync session's private folder DATA/session/<id>, which the daemon is
// given as "config_path": "db/" holds its event database and signatures,
// "conf/" its black, white and forced-hash lists, copied from the
// package's defaults (APP/conf) on its first start and kept after that.
// Run on the daemon manager's thread.

// How long the integrity check waits for another user's lock on an event
// database: 300000 ms unless set (tests set less).
void SetSessionDBBusyTimeout(int milliseconds);

// 0 when the SQLite database at path is sound; 1 when it could not be
// checked for a reason that is no damage (it is locked, or cannot be
// read), so it must be kept; -1 when it is damaged: missing, empty, not a
// database, corrupt, or its check reports a problem or nothing at all.
// Each outcome but 0 is logged at ERROR.
int DBIntegrityCheck(const ustring& path);

// Readies the session's folder before "add_session": a damaged event
// database costs the session its db/ folder and its rows of the filter
// database; the folders are made and the default lists copied where they
// are missing; the session's white-list default goes into the filter
// database. The sync folder is made only for a new task (new_task): the
// folder of a task that exists already and has gone missing is left so, and
// the daemon refuses the session. info.sync_folder becomes its real path
// when it exists. Failures are logged only; the caller sends "add_session"
// whatever happened.
void PrepareSessionEnv(SessionInfo& info, bool change_icon, bool new_task);

// Removes the session's stored row, its filter-database rows and its
// folder with everything in it: 0 when the folder is gone (also when it
// never existed), and the session is forgotten by the pause cache; -1 when
// it could not be removed (the row is gone anyway).
int RemoveSessionEnv(uint64_t session_id);
