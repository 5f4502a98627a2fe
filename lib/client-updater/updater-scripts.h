#pragma once

// The fixed scripts of the upgrade steps that a benchmark also runs
// through the sqlite3 shell, as its reference. Each runs inside the
// transaction of its step.

// Filter database version 2: the tables and indexes that every session
// needs, created when absent, and version 2 unless a version is stored.
extern const char kFilterDbSchema[];
// The tables of version 2 for filtered events, which step 11 adds.
extern const char kFilterDbResumeTables[];
// Step 10: package_version after the 26 columns of release 9.
extern const char kReleaseTenConnectionTable[];
// Step 11: the server version and certificate columns, the share version
// and permission mode of the sessions, event database version 8 (run after
// its pragmas).
extern const char kReleaseElevenConnectionTable[];
extern const char kReleaseElevenSessionTable[];
extern const char kEventTableVersionEight[];
// Step 12: the user's identity on the server.
extern const char kReleaseTwelveConnectionTable[];
// Steps 14, 15 and 16 on "sys.sqlite"; step 15 also on every event database.
extern const char kReleaseFourteenSchema[];
extern const char kReleaseFifteenSchema[];
extern const char kRecycleBinTable[];
extern const char kReleaseSixteenSchema[];
