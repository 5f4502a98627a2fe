#pragma once

#include "lib/sqlite/sqlite-connection.h"
#include "ustring/ustring.h"

// Opening one of the desktop client's own database files ("sys.sqlite",
// "history.sqlite") before its schema script runs.
//
// A missing or empty file becomes a new, private (0600) database. An
// existing file is taken only when SQLite finds it sound (quick_check) and it
// holds no tables or the table that marks it as ours; anything else (random
// bytes, a damaged file, another program's database) is refused and left
// byte for byte as it was, since the schema script would write into it.
// An accepted file that others may read is made private again, unless the
// path is a symbolic link, whose target is not ours to change.
//
// Returns 0 with the connection open and its busy time-out set, or -1 after
// an ERROR line, under comp, that names the owner label, the path and the
// reason.
int OpenClientDatabase(const ustring& path, const char* owner_table, const char* label, const char* comp,
                       SqliteConnection& db);
