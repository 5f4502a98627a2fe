#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/filestatus/file-status-info.h"
#include "ustring/ustring.h"

// Positions of the columns of fstatinfo, on which the extension's reads rely.
enum __tag_FSTAT_DB_SQL_FIELD_TYPE {
    FSTAT_DB_ID = 0,
    FSTAT_DB_PATH = 1,
    FSTAT_DB_FILETYPE = 2,
    FSTAT_DB_SYNCSTATUS = 3
};

// The sync status of the paths the daemon is working on, in
// "file-status.sqlite", which the file-manager extension reads for its
// emblems. The table is a cache, emptied at every daemon start.
//
// Every member is static and safe from any thread: the process keeps one
// connection, opened by initialize (or by the first operation after it),
// and a mutex lets one operation at a time use it. The extension reads
// meanwhile through the write-ahead log; writers of other processes are
// serialised by SQLite's busy time-out of 5 minutes. Paths are compared
// byte for byte, letter case included. Log lines go to the component
// "fstat_db_debug".
class FileStatusDB {
public:
    // The constructor does what initialize does; the destructor nothing.
    explicit FileStatusDB(const ustring& path);
    ~FileStatusDB() = default;

    // Remembers the database's path and creates the table and its index if
    // missing; 0, or -1.
    static int initialize(const ustring& location);
    // Closes the connection and forgets the path.
    static void destroy();

    // The database the extension reads: "/.Driftvale/data/db/file-status.sqlite"
    // under the home folder. 0, or -1 when the home folder is unknown.
    static int homeDBPath(ustring& path);

    // These three return 0 when the database could be opened (also when the
    // statement then failed, which is logged), otherwise SQLite's error code.
    // Inserts the row, or replaces the row of the same path (with a new id).
    static int setFileSyncStat(const FileStatusInfo& fstatInfo);
    // Deletes the row of exactly that path.
    static int rmFileStatByPath(const ustring& path);
    // Deletes the row of the info's path and of every path below it ("/" or
    // "\" after it).
    static int rmFileSyncStat(const FileStatusInfo& fstatInfo);

    // 1 with the row of exactly that path, 0 when it has none (info cleared),
    // -1 on error.
    static int getFileSyncStat(const ustring& strFileName, FileStatusInfo* pfileStatusInfo);
    // The rows of the direct children of strDirName in path order, skipping
    // start rows and giving at most limit (all for a negative limit); the
    // number of rows, or -1 on error.
    static int getFileSyncStats(const ustring& strDirName, int start, int limit,
                                std::vector<FileStatusInfo>& stats);
    static bool isAnyFileSyncing();
    // Whether any path below strPrefixDir (not the folder itself) is syncing.
    static bool isAnySubFileDirSyncing(const ustring& strPrefixDir);
    // Group commit of the row writes (the three above): from then on they
    // share one transaction, committed once the first is `age` old or
    // `limit` are in, before any other write, and by commitGroup(). A kill
    // loses an uncommitted group (rows the daemon writes again as it
    // carries the files); an age of 0 turns it off, the default.
    static void setGroupCommit(std::chrono::milliseconds age, size_t limit);
    // Commits the open group and runs what waits for it; 0, or -1 when the
    // group was lost.
    static int commitGroup();
    // Runs action once every row write so far is committed: at once when
    // none waits, else on the thread that commits the group.
    static void afterCommit(std::function<void()> action);
    // Whether row writes wait for their group's commit, or what waits for
    // that commit for its thread to run.
    static bool commitPending();
    // Transactions committed since the connection was opened.
    static uint64_t commitCount();
    // Statements the connection keeps prepared.
    static size_t keptStatements();
    // Turns every FSTAT_SYNCING row into FSTAT_SYNCED; 0 or -1.
    static int updateAllSyncingEntry();
    // Deletes every row and compacts the file; 0 or -1.
    static int removeAllEntry();
};
