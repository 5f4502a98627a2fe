#pragma once

class FaultyLocalFs;

// Has the process's SQLite files meet the rules of faults, as the daemon's
// own writes do: a write into a database or journal fails as the rule for
// "write" on its path says (ENOSPC as a full disk), a sync as the rule for
// "fsync". A VFS over the default one becomes the default; call it once, at
// start-up, before a database opens. faults outlives the process's use.
void InstallSqliteFaults(FaultyLocalFs& faults);
