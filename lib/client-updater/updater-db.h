#pragma once

#include <functional>

#include "lib/sqlite/sqlite-connection.h"
#include "ustring/ustring.h"

// How the upgrade steps handle the database files they change.
//
// A step never edits a live file in place and never copies its bytes: a
// byte copy misses rows that sit only in the -wal, can take half a
// transaction beside a hot journal, and a file renamed over a live one meets
// that file's stale -wal at the next open. Instead SQLite's backup API makes
// the working copy (reading the live file as SQLite sees it) and writes the
// edited copy back into the live file in one transaction of its own, so a
// kill at any moment leaves the live file whole, old or new.

// Every connection of the upgrade waits this long for a lock that the sync
// daemon or another program holds, then fails the step, which runs again
// at the next start.
constexpr int kUpdaterBusyTimeoutMs = 10000;

// The journal of the filter database "filter.sqlite"; run outside any
// transaction: the journal mode cannot change inside one.
constexpr char kPragmas[] = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
// The filter type of the white-list row that takes in a whole session.
constexpr int kWhiteListAll = -12;

// Opens an existing database read-write with the bounded busy time-out;
// never creates a file. 0, or SQLite's code.
int UpdaterOpenDatabase(const ustring& path, SqliteConnection& db);

// Removes a database file with its -journal, -wal and -shm files; 0 also
// when none exists, -1 when one cannot be removed.
int RemoveDatabaseFiles(const ustring& path);

// Makes copy a new private (0600) database holding what src holds, after
// discarding whatever a killed run left at copy. 0, or -1 after an ERROR line
// under comp; what src holds is not changed.
int CopyDatabase(const ustring& src, const ustring& copy, const char* comp);

// Writes the content of copy into the existing database target in one
// transaction and removes copy; target is made private (0600) unless it is
// a symbolic link. 0, or -1 after an ERROR line under comp, with target as it
// was.
int ReplaceDatabase(const ustring& copy, const ustring& target, const char* comp);

// Makes a database file private unless the path is a symbolic link, whose
// target is not ours to change.
void MakeDatabasePrivate(const ustring& path);

// What EditThroughWorkingCopy logs at each failure, printf formats: the
// copy and rename texts take the two paths (database and copy, copy and
// database), the others SQLite's message and code. A null text logs
// nothing (the edit logs its own).
struct WorkingCopyMessages {
    const char* copy_failed;
    const char* open_failed;
    const char* edit_failed;
    const char* rename_failed;
    // ANALYZE and VACUUM after the edit, when not null.
    const char* compact_failed = nullptr;
};

// The edit of one database, given the open working copy inside its
// transaction: 0, or -1 to discard the copy.
typedef std::function<int(SqliteConnection&)> DatabaseEdit;

// Copies the database to copy_path, runs edit on the copy in one
// transaction (then compacts it when the messages ask for that) and writes
// the copy back into the database only when all of it succeeded; the copy
// is removed in every case. 0, or -1 with the database as it was.
int EditThroughWorkingCopy(const ustring& db_path, const ustring& copy_path,
                           const WorkingCopyMessages& messages, const DatabaseEdit& edit, const char* comp);

// A file copied into a new private (0600) file, which appears whole or not
// at all: 0 or -1.
int CopyPrivateFile(const ustring& src, const ustring& dst);

// Where a test may stop the process: after every copy, batch, replacement
// and removal the steps call the hook with the point's name. No hook is set
// outside tests.
typedef void (*UpdaterPointHook)(const char* point);
void SetUpdaterPointHook(UpdaterPointHook hook);
void UpdaterPoint(const char* point);
