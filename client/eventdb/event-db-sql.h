#pragma once

// The SQL of FileEventDB in one place, so that the query plans of the hot
// statements can be checked against a real database file. Every value is a
// bound parameter; table names are the only words put together at run time.
namespace eventdb_sql {

// The schema; "IF NOT EXISTS" throughout, so opening an existing database
// changes nothing in it. The desktop client's upgrade steps read these
// tables: columns, types and index names stay as they are.
inline constexpr char kSchema[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    // The connection's page cache, in KiB: finished files are committed in
    // groups, so a small cache costs little time and keeps the daemon's
    // memory from growing with the tree.
    "PRAGMA cache_size = -256;"
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS event_table ("
    "id integer primary key, "
    "fileType integer NOT NULL, "
    "isExist integer NOT NULL, "
    "syncID NUMERIC NOT NULL, "
    "maxSyncID NUMERIC NOT NULL, "
    "fileSize NUMERIC NOT NULL, "
    "fileModTime NUMERIC NOT NULL, "
    "localFileModTime NUMERIC NOT NULL, "
    "fileCheckSum text NOT NULL, "
    "path text unique NOT NULL, "
    "macHash text NOT NULL DEFAULT '', "
    "inode INTEGER NOT NULL DEFAULT 0, "
    "execBit INTEGER NOT NULL DEFAULT 0, "
    "serverExecBit INTEGER NOT NULL DEFAULT 0, "
    "unixUid INTEGER NOT NULL DEFAULT 0, "
    "unixGid INTEGER NOT NULL DEFAULT 0, "
    "unixMode INTEGER NOT NULL DEFAULT 0, "
    "unixHash TEXT NOT NULL DEFAULT '', "
    "serverUnixUid INTEGER NOT NULL DEFAULT 0, "
    "serverUnixGid INTEGER NOT NULL DEFAULT 0, "
    "serverUnixMode INTEGER NOT NULL DEFAULT 0, "
    "aclAttribute TEXT NOT NULL DEFAULT '', "
    "serverAclAttribute TEXT NOT NULL DEFAULT '', "
    "aclHash TEXT NOT NULL DEFAULT '', "
    "serverAclHash TEXT NOT NULL DEFAULT '', "
    "sharePrivDisabled INTEGER NOT NULL DEFAULT 0, "
    "sharePrivDenyList TEXT NOT NULL DEFAULT '', "
    "sharePrivRoList TEXT NOT NULL DEFAULT '', "
    "sharePrivRwList TEXT NOT NULL DEFAULT '', "
    "sharePrivHash TEXT NOT NULL DEFAULT '', "
    "serverSharePrivDisabled INTEGER NOT NULL DEFAULT 0, "
    "serverSharePrivDenyList TEXT NOT NULL DEFAULT '', "
    "serverSharePrivRoList TEXT NOT NULL DEFAULT '', "
    "serverSharePrivRwList TEXT NOT NULL DEFAULT '', "
    "serverSharePrivHash TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS config_table ("
    "key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, "
    "value VARCHAR NOT NULL);"
    "CREATE TABLE IF NOT EXISTS server_filter_table ("
    "id integer primary key, "
    "isExist integer NOT NULL, "
    "fileType integer NOT NULL, "
    "filterType integer NOT NULL, "
    "syncID NUMERIC NOT NULL, "
    "maxSyncID NUMERIC NOT NULL, "
    "name TEXT NOT NULL, "
    "fileSize NUMERIC NOT NULL, "
    "fileModTime NUMERIC NOT NULL, "
    "fileCheckSum text NOT NULL, "
    "path text unique NOT NULL, "
    "macHash text NOT NULL DEFAULT '', "
    "execBit INTEGER NOT NULL DEFAULT 0, "
    "unixUid INTEGER NOT NULL DEFAULT 0, "
    "unixGid INTEGER NOT NULL DEFAULT 0, "
    "unixMode INTEGER NOT NULL DEFAULT 0, "
    "inode INTEGER NOT NULL DEFAULT 0, "
    "aclAttribute TEXT NOT NULL DEFAULT '', "
    "aclHash TEXT NOT NULL DEFAULT '', "
    "sharePrivDisabled INTEGER NOT NULL DEFAULT 0, "
    "sharePrivDenyList TEXT NOT NULL DEFAULT '', "
    "sharePrivRoList TEXT NOT NULL DEFAULT '', "
    "sharePrivRwList TEXT NOT NULL DEFAULT '', "
    "sharePrivHash TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS local_filter_table ("
    "fileType INTEGER NOT NULL, "
    "isExist INTEGER NOT NULL, "
    "filterType integer NOT NULL, "
    "syncID NUMERIC NOT NULL, "
    "maxSyncID NUMERIC NOT NULL, "
    "name TEXT NOT NULL, "
    "fileSize INTEGER, "
    "fileCheckSum TEXT NOT NULL, "
    "fileModTime NUMERIC NOT NULL, "
    "path TEXT UNIQUE NOT NULL, "
    "macHash text NOT NULL DEFAULT '', "
    "execBit INTEGER, "
    "unixUid INTEGER, "
    "unixGid INTEGER, "
    "unixMode INTEGER, "
    "inode INTEGER NOT NULL DEFAULT 0, "
    "aclAttribute TEXT NOT NULL DEFAULT '', "
    "aclHash TEXT NOT NULL DEFAULT '', "
    "sharePrivDisabled INTEGER NOT NULL DEFAULT 0, "
    "sharePrivDenyList TEXT NOT NULL DEFAULT '', "
    "sharePrivRoList TEXT NOT NULL DEFAULT '', "
    "sharePrivRwList TEXT NOT NULL DEFAULT '', "
    "sharePrivHash TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS recycle_bin_table ("
    "id integer primary key, "
    "path text unique NOT NULL, "
    "relPath text NOT NULL DEFAULT '', "
    "fileSize NUMERIC NOT NULL, "
    "fileCheckSum text NOT NULL, "
    "macHash text default NULL, "
    "time NUMERIC NOT NULL);"
    // An upload about to be sent, until the path's next record: what the
    // server may take in before a kill (its digest and size, the local
    // time it was read at, the sync id of the version it replaces). A
    // database made before the table gets it on opening.
    "CREATE TABLE IF NOT EXISTS upload_table ("
    "path TEXT PRIMARY KEY NOT NULL, "
    "baseSyncID INTEGER NOT NULL, "
    "fileSize INTEGER NOT NULL, "
    "fileCheckSum TEXT NOT NULL, "
    "localFileModTime INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS event_table_syncID_idx ON event_table(syncID);"
    "CREATE INDEX IF NOT EXISTS event_table_maxSyncID_idx ON event_table(maxSyncID);"
    "CREATE INDEX IF NOT EXISTS event_table_path_idx ON event_table(path);"
    "CREATE INDEX IF NOT EXISTS event_table_fileCheckSum_idx ON event_table(fileCheckSum);"
    "CREATE INDEX IF NOT EXISTS event_table_macHash_idx ON event_table(macHash);"
    "CREATE INDEX IF NOT EXISTS event_table_isExist_idx ON event_table(isExist);"
    "CREATE INDEX IF NOT EXISTS recycle_bin_table_fileCheckSum_idx ON recycle_bin_table(fileCheckSum);"
    "CREATE INDEX IF NOT EXISTS recycle_bin_table_macHash_idx ON recycle_bin_table(macHash);"
    "CREATE INDEX IF NOT EXISTS recycle_bin_table_time_idx ON recycle_bin_table(time);"
    "CREATE INDEX IF NOT EXISTS server_filter_table_path_idx ON server_filter_table(path);"
    "CREATE INDEX IF NOT EXISTS local_filter_table_path_idx ON local_filter_table(path);"
    "INSERT or IGNORE INTO config_table VALUES('sync_id', '0');"
    "INSERT or IGNORE INTO config_table VALUES('version', 15);"
    "INSERT or IGNORE INTO config_table VALUES('uid', 0);"
    "INSERT or IGNORE INTO config_table VALUES('group', '');"
    "INSERT or IGNORE INTO config_table VALUES('is_admin', '');"
    "CREATE TRIGGER IF NOT EXISTS event_table_delete_trigger AFTER DELETE ON event_table FOR EACH ROW "
    "BEGIN UPDATE config_table SET value = '' WHERE rowid = remove_signature(OLD.id); END;"
    "COMMIT;";

// A sub-tree is the range of paths between a folder's path + "/" and its
// path + "0" ("0" follows "/" in byte order): exactly the paths below the
// folder, matched case-sensitively, with no pattern characters to escape,
// and served by the path index. isExist is written "+isExist" wherever it
// stands beside a path or hash condition: the column has nearly one value,
// yet without statistics the planner would take its index and scan every
// row.

// ?1 path
inline constexpr char kSelectRecord[] =
    "SELECT id, isExist, syncID, maxSyncID, fileType, fileSize, fileCheckSum, macHash, localFileModTime, "
    "fileModTime, execBit, unixUid, unixGid, unixMode, aclAttribute, aclHash, sharePrivDisabled, "
    "sharePrivDenyList, sharePrivRoList, sharePrivRwList, sharePrivHash, unixHash, inode, path "
    "FROM event_table WHERE path = ?1;";

// ?1 path, ?2..?33 the other columns but isExist, in the order of the list.
// The row of an existing path is updated in place and keeps its id, and with
// it the name of its signature file.
inline constexpr char kUpsertRecord[] =
    "INSERT INTO event_table (path, isExist, fileType, syncID, maxSyncID, fileSize, fileModTime, "
    "localFileModTime, fileCheckSum, macHash, inode, execBit, serverExecBit, unixUid, unixGid, unixMode, "
    "unixHash, serverUnixUid, serverUnixGid, serverUnixMode, aclAttribute, serverAclAttribute, aclHash, "
    "serverAclHash, sharePrivDisabled, sharePrivDenyList, sharePrivRoList, sharePrivRwList, sharePrivHash, "
    "serverSharePrivDisabled, serverSharePrivDenyList, serverSharePrivRoList, serverSharePrivRwList, "
    "serverSharePrivHash) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33) "
    "ON CONFLICT(path) DO UPDATE SET isExist = 1, fileType = excluded.fileType, syncID = excluded.syncID, "
    "maxSyncID = excluded.maxSyncID, fileSize = excluded.fileSize, fileModTime = excluded.fileModTime, "
    "localFileModTime = excluded.localFileModTime, fileCheckSum = excluded.fileCheckSum, "
    "macHash = excluded.macHash, inode = excluded.inode, execBit = excluded.execBit, "
    "serverExecBit = excluded.serverExecBit, unixUid = excluded.unixUid, unixGid = excluded.unixGid, "
    "unixMode = excluded.unixMode, unixHash = excluded.unixHash, serverUnixUid = excluded.serverUnixUid, "
    "serverUnixGid = excluded.serverUnixGid, serverUnixMode = excluded.serverUnixMode, "
    "aclAttribute = excluded.aclAttribute, serverAclAttribute = excluded.serverAclAttribute, "
    "aclHash = excluded.aclHash, serverAclHash = excluded.serverAclHash, "
    "sharePrivDisabled = excluded.sharePrivDisabled, sharePrivDenyList = excluded.sharePrivDenyList, "
    "sharePrivRoList = excluded.sharePrivRoList, sharePrivRwList = excluded.sharePrivRwList, "
    "sharePrivHash = excluded.sharePrivHash, serverSharePrivDisabled = excluded.serverSharePrivDisabled, "
    "serverSharePrivDenyList = excluded.serverSharePrivDenyList, "
    "serverSharePrivRoList = excluded.serverSharePrivRoList, "
    "serverSharePrivRwList = excluded.serverSharePrivRwList, "
    "serverSharePrivHash = excluded.serverSharePrivHash;";

// ?1 folder path, ?2 max sync id, ?3 mtime, ?4 local mtime. A folder that was
// never recorded itself gets a placeholder row (mode 0x755 = 1877, one hex
// digit per class as ACL modes are read); an existing one only has its
// maxSyncID raised.
inline constexpr char kUpsertAncestor[] =
    "INSERT INTO event_table (path, isExist, syncID, maxSyncID, fileType, fileSize, fileCheckSum, inode, "
    "fileModTime, localFileModTime, execBit, macHash, aclAttribute, aclHash, unixUid, unixGid, unixMode, "
    "unixHash, serverExecBit, serverUnixUid, serverUnixGid, serverUnixMode, serverAclAttribute, "
    "serverAclHash, serverSharePrivDisabled, serverSharePrivDenyList, serverSharePrivRoList, "
    "serverSharePrivRwList, serverSharePrivHash, sharePrivDisabled, sharePrivDenyList, sharePrivRoList, "
    "sharePrivRwList, sharePrivHash) VALUES (?1, 1, 0, ?2, 1, 0, '', 0, ?3, ?4, 1, '', '', '', 0, 0, 1877, "
    "'', "
    "1, 0, 0, 1877, '', '', 0, '', '', '', '', 0, '', '', '', '') "
    "ON CONFLICT(path) DO UPDATE SET maxSyncID = excluded.maxSyncID WHERE maxSyncID < excluded.maxSyncID;";

// ?1 path: a recorded path has no filtered records.
inline constexpr char kDeleteLocalFiltered[] = "DELETE FROM local_filter_table WHERE path = ?1;";
inline constexpr char kDeleteServerFiltered[] = "DELETE FROM server_filter_table WHERE path = ?1;";
inline constexpr char kDeleteUploadInFlight[] = "DELETE FROM upload_table WHERE path = ?1;";

// ?1 max sync id, ?2 folder path.
inline constexpr char kRaiseMaxSyncId[] =
    "UPDATE event_table SET maxSyncID = ?1 WHERE path = ?2 AND maxSyncID < ?1;";

// ?1 path, ?2 lower bound, ?3 upper bound (exclusive) of the paths below it.
inline constexpr char kSelfOrBelow[] = "path = ?1 OR (path > ?2 AND path < ?3)";

// ?1 new path, ?2 old path, ?3/?4 the range below the old path.
inline constexpr char kRenameSubtree[] = "UPDATE event_table SET path = ?1 || substr(path, length(?2) + 1) "
                                         "WHERE path = ?2 OR (path > ?3 AND path < ?4);";

// The file-list columns: fileType, localFileModTime, fileSize, aclHash, path.
inline constexpr char kListAll[] =
    "SELECT fileType, localFileModTime, fileSize, aclHash, path FROM event_table WHERE +isExist = 1;";
// ?1/?2 the range below the prefix.
inline constexpr char kListBelow[] =
    "SELECT fileType, localFileModTime, fileSize, aclHash, path FROM event_table "
    "WHERE path > ?1 AND path < ?2 AND +isExist = 1;";
// The same, from the greatest path down: the order of the path index,
// read as the rescan compares.
inline constexpr char kListBelowDescending[] =
    "SELECT fileType, localFileModTime, fileSize, aclHash, path FROM event_table "
    "WHERE path > ?1 AND path < ?2 AND +isExist = 1 ORDER BY path DESC;";
// ?1/?2 the range below the folder; a child has no "/" after ?1.
inline constexpr char kListChildren[] =
    "SELECT fileType, localFileModTime, fileSize, aclHash, path FROM event_table "
    "WHERE path > ?1 AND path < ?2 AND +isExist = 1 AND instr(substr(path, length(?1) + 1), '/') = 0;";
// The same, ?3 the greatest sync id listed.
inline constexpr char kListChildrenUpTo[] =
    "SELECT fileType, localFileModTime, fileSize, aclHash, path FROM event_table "
    "WHERE path > ?1 AND path < ?2 AND +isExist = 1 AND instr(substr(path, length(?1) + 1), '/') = 0 "
    "AND syncID <= ?3;";

// ?1 checksum
inline constexpr char kPathByHash[] =
    "SELECT path FROM event_table WHERE fileCheckSum = ?1 AND +isExist = 1 LIMIT 1;";

} // namespace eventdb_sql
