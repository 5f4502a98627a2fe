#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/event/event.h"
#include "client/eventdb/db-file-info.h"
#include "client/eventdb/filtered-event.h"
#include "client/eventdb/sql-clause.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-group-commit.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "ustring/ustring.h"

class FileList;

// The event database of one sync session ("event-db.sqlite") with its
// signature store: the last synchronised state of every path, the changes
// held back by filters, and the local recycle bin records.
//
// Any thread may call any operation: each one that touches the database
// holds m_dbMutex for all its SQLite work. initialize() and destroy() take no
// lock; they run before the object is shared and after its last holder.
// Every value reaches SQLite as a bound parameter, through statements the
// connection keeps prepared. Results: 0 for success and -1 for failure
// unless an operation says otherwise.
class FileEventDB {
public:
    typedef DBFileInfo Entry;

    // The writes of one thread committed as one transaction: a folder's
    // records cost one commit instead of one each. Made on the stack by the
    // writing thread, which holds the database for the batch's life (other
    // threads wait: keep network and disk work outside). Every operation of
    // that thread joins the batch, and so does a batch made inside it; only
    // the outermost one commits. A write that fails inside fails the whole
    // batch: later writes are refused, and commit() rolls everything back
    // and returns -1, as does a batch that goes without commit(). Signature
    // files are moved into the store only once the batch has committed, so a
    // rolled-back record never leaves one behind.
    class Batch {
    public:
        explicit Batch(FileEventDB& db);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // 0 when every write of the batch is in the database (for an inner
        // batch: none has failed so far); -1 otherwise, or when the batch
        // has already ended.
        int commit();

    private:
        int end(bool commit);

        FileEventDB& m_db;
        std::unique_lock<std::recursive_mutex> m_lock;
        bool m_ended = false;
    };

    struct EventInfo {
        uint64_t row_id = 0;
        uint64_t sync_id = 0;
    };

    struct RotateRecord {
        ustring path;     // in the recycle bin
        ustring rel_path; // in the sync folder
        bool operator<(const RotateRecord& o) const { return path < o.path; }
        ustring toString() const;
    };

    enum FILTER_FLAG {
        FILTER_FLAG_INCLUDE_CHILD = 1, // the path and every path below it
        FILTER_FLAG_REMOVED_ONLY = 2,  // only records whose isExist is 0
        FILTER_FLAG_CASELESS = 4,      // ignore ASCII letter case
    };

    // Source of the times of recycle bin records; nullptr reads the system clock.
    using Clock = time_t (*)();

    FileEventDB();
    ~FileEventDB();
    FileEventDB(const FileEventDB&) = delete;
    FileEventDB& operator=(const FileEventDB&) = delete;

    // Opens or creates the database at location (a new file gets mode 0600)
    // and creates what is missing of the schema; 0 also when already open.
    int initialize(const ustring& location);
    void destroy();
    // Hands the connection's page cache back, but for the pages an open
    // batch holds; what is read later comes again from the file. Does
    // nothing while another thread holds the database.
    void releaseMemory();
    const ustring& getProfilePath() const { return m_profilePath; }
    void setClock(Clock clock) { m_clock = clock; }

    // Group commit of path records: from then on the records setEventInfo
    // writes outside a Batch, from any thread, share one transaction,
    // committed once the first is `age` old or `limit` are in, before any
    // other kind of write, and by commitGroup(). A kill loses an uncommitted
    // group and nothing before it; the next pull and rescan write its
    // records again from the files and the server. An age of 0 turns it off
    // (the default): every record commits alone.
    void setGroupCommit(std::chrono::milliseconds age, size_t limit);
    // Commits the open group and runs the actions waiting for it; 0, or -1
    // when the group was lost.
    int commitGroup();
    // Runs action once every record written so far is committed, with its
    // signature in the store: at once when none waits, else on the thread
    // that commits the group. Dropped
    // with its group when that is lost. The action must not wait for this
    // database's lock holders.
    void afterCommit(std::function<void()> action);
    // Whether records wait for their group's commit, or signatures and
    // actions for the thread that places and runs them after it.
    bool commitPending();
    // Transactions committed since the database was opened; for tests and
    // benchmarks.
    uint64_t commitCount();
    // Makes an entry placed in folder (a rename into it, a folder made in
    // it) durable before any record written after this call commits. With
    // group commit on, the folder is fsynced once just before the next
    // commit, for every entry placed in it meanwhile; else at once. 0, or
    // the negative errno of syncing at once.
    int syncFolderBeforeCommit(const ustring& folder);

    // config_table
    int getSyncId(uint64_t& sync_id);
    int setSyncId(uint64_t sync_id);
    int getUid(uint32_t& uid);
    int updateUid(uint32_t uid);
    // -1 when the key has no row; a null value reads as "".
    int getConfigStrByKey(const ustring& key, ustring& str);
    // A key without a row is not added; still 0.
    int updateConfigStrByKey(const ustring& key, const ustring& str);

    // A backslash before every "%", "_" and backslash, for LIKE ... ESCAPE '\'.
    static std::string EscapeLikeString(const std::string& in);
    static const char* GetTableName(bool is_server);
    // Conditions on path and isExist, values bound (see FILTER_FLAG).
    static std::list<SqlClause> GetConditions(const ustring& path, int flag);
    // " AND (" condition ") " for each condition, in order.
    static void AppendConditions(SqlClause& query, const std::list<SqlClause>& conditions);
    // The store name of row id in ("12/34/.56" for 0x123456) into out (at
    // least 25 bytes), ended by a zero byte; returns its length.
    static int path_convert(uint64_t in, char* out);

    // Path records. setEventInfo writes the row, a placeholder or a raised
    // maxSyncID for every ancestor up to "/", and drops the path's filtered
    // records, all in one transaction; then it moves signaturePath (of a
    // file) into the store. A lost signature is logged, not failed.
    int setEventInfo(const DBFileInfo& eventInfo);
    // 1 found (the local view and signaturePath filled), 0 no row, -1 for an
    // empty path or a database failure.
    int getEventInfo(const ustring& strPath, DBFileInfo& info);
    int updateEventRecordLocalMtime(const ustring& path, uint32_t m_time);
    // Moves old_path and its sub-tree, keeping row ids; fails and changes
    // nothing when a new path is taken.
    int renameLocalEventInfo(const ustring& old_path, const ustring& new_path, uint64_t sync_id,
                             uint64_t max_id);
    // Delete the path and its sub-tree; "/" is refused with 0.
    int rmLocalEventInfo(const ustring& path);
    int commitRemove(const ustring& path);
    int clear();
    // Deletes everything two or more levels deep.
    int rmAllFolders();
    int DumpEventTable();
    // Not supported: always -1.
    int getPathByInode(uint64_t inode, ustring& path);
    int setPathInode(const ustring& path, uint64_t inode);

    // Uploads in flight. A file's upload is recorded, durably, before it is
    // sent, so that after a kill between the server's taking it and the
    // record of its outcome, the server's change of the path is known for
    // that upload's echo. The path's next record (setEventInfo) ends it.
    struct UploadInFlight {
        ustring path;
        uint64_t base_sync_id = 0; // the record's syncID the upload replaces
        uint64_t size = 0;
        ustring hash;
        uint32_t local_mtime = 0; // the local time of the content sent
    };
    // Writes the row into the open group and commits the group: 0 once the
    // row is in the file, else -1 (and the upload must not go).
    int recordUploadInFlight(const UploadInFlight& upload);
    // 1 found, 0 none, -1 failure.
    int getUploadInFlight(const ustring& path, UploadInFlight& upload);

    // Filtered events
    static FilteredEvent ToFilteredEvent(const Event& ev, FilteredEvent::FilterType filter_type);
    static Event ToEvent(const FilteredEvent& f, uint64_t sess_id);
    // Whether a filter test code names a rule whose refusals are recorded.
    static bool IsValidFilterType(int filter_type);
    int setLocalFilteredEvent(const FilteredEvent& e);
    // A server folder takes every recorded path below it along.
    int setServerFilteredEvent(const FilteredEvent& e);
    // Append the records of the type that meet every condition.
    int getLocalFilteredEvent(FilteredEvent::FilterType type, const std::list<SqlClause>& conditions,
                              std::vector<FilteredEvent>& event_list);
    int getServerFilteredEvent(FilteredEvent::FilterType type, const std::list<SqlClause>& conditions,
                               std::vector<FilteredEvent>& event_list);
    int getLocalFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag,
                              std::vector<FilteredEvent>& event_list);
    int getServerFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag,
                               std::vector<FilteredEvent>& event_list);
    int rmLocalFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag);
    int rmServerFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag);
    int expandLocalFilteredEvent(const ustring& path);
    // The server view: server_filter_table, and the server columns of the
    // event_table rows it does not hold.
    int getServerEvent(const std::list<SqlClause>& conditions, std::vector<DBFileInfo>& ev_list);
    // prefix and its sub-tree, ignoring ASCII case on purpose.
    int getServerEventByPrefix(const ustring& prefix, std::vector<DBFileInfo>& event_list);
    // 1 found, 0 none, -1 failure; exact and case-sensitive.
    int getServerEventByPath(const ustring& path, DBFileInfo& db_info);

    // Recycle bin records and lookups by hash
    int addFileToRecycleBin(const ustring& unique_path, const ustring& rel_path, uint64_t file_size,
                            const ustring& file_hash, const ustring& mac_hash);
    int dumpFileToRecycleBin(const ustring& unique_path, const ustring& path);
    int dumpDirToRecycleBin(const ustring& unique_prefix, const ustring& path);
    int rmRecycleByPath(const ustring& path);
    int resetRecycleBin();
    int rmRotateRecords(uint32_t criteria_time);
    int getOldestRecyleTime(uint32_t& time);
    int getRotateList(uint32_t criteria_time, std::set<RotateRecord>& rotate_list);
    // The lookups give 1 and the output, 0 leaving it as it was, or -1.
    int getFilePathByHash(const ustring& file_hash, ustring& path);
    int getFilePathByHashFromRecycle(const ustring& file_hash, ustring& path);
    int getMacAttributeByHash(const ustring& mac_hash, ustring& path);
    int getQuilACLByHash(const ustring& acl_hash, ustring& acl_attribute);
    int getSharePrivilegeByHash(const ustring& share_priv_hash, DBFileInfo& record);

    // File lists, filled under the lock; flist must not call back into this
    // object. Entries added before a failure stay.
    int getFileList(FileList* flist, const ustring& prefix);
    int getFileListWithoutRecursive(FileList* flist, const ustring& prefix);
    int getFileListWithoutRecursive(FileList* flist, const ustring& prefix, uint64_t syncID);

private:
    friend class RecordedEntries;
    class WriteScope;

    // Everything below runs under the lock of the public operation.
    int contains(const char* utf8_path, EventInfo& info);
    // A signature file made for path's record, and where the store keeps it.
    struct Placement {
        ustring path;
        ustring signature;
        ustring destination;
    };
    // Where the store keeps the signature of path's record: 0, or -1 when
    // there is no record.
    int signatureDestination(const ustring& path, ustring& destination);
    // Places the signature at once, after those of committed groups still
    // waiting: 0 or -1.
    int setSignature(const ustring& path, const ustring& signature);
    // Moves a signature file into the store, under m_placeMutex; touches no
    // table. 0, or -1 after an ERROR line.
    static int placeSignature(const Placement& placement);
    // Places each in turn, a failure logged as a lost signature.
    static void placeSignatures(const std::vector<Placement>& placements);
    int setSingleRecord(const DBFileInfo& e);
    int updateParentRecord(const ustring& path, uint64_t sync_id, uint32_t mtime, uint32_t local_mtime);
    int removeSubtree(const ustring& path, bool with_server_filter);
    // Whether the query finds a row (also when it fails, so that the write
    // it guards runs and reports the failure).
    bool hasRow(const SqlClause& query);
    // All or none of the statements, as a transaction of their own or as
    // part of the open batch; SQLite's result code. Takes the lock.
    int runInTransaction(const std::vector<SqlClause>& statements);
    // One write statement in a scope of its own (run gives its SQLite result
    // code): 0, or -1 after an ERROR line naming the operation.
    int writeSingle(const char* operation, const std::function<int()>& run);
    // Takes the lock; a batch's pending ancestor raises are written first.
    std::unique_lock<std::recursive_mutex> lockForRead();
    // Writes the batch's pending ancestor raises; a failure fails the batch.
    int settleBatch();
    // Commits the open group under the lock: its signatures and its actions
    // wait for commitGroup(), which places the one and then runs the other. A group
    // whose commit fails is written again (regroupLocked); one whose
    // folders cannot be synced stays open, with its actions, until a later
    // commit syncs them. SQLite's result code.
    int commitGroupLocked();
    void dropGroup();
    // After a failed commit, or a record that failed part-way, which
    // rolled the group back: its records are written again as the next
    // group, ahead of any later write, and its actions wait for that one
    // (why says which in the WARNING line). A failure, unlike a kill,
    // leaves the daemon running, and what it writes next (a sync id past
    // these records) would otherwise stand without them, so that no pull
    // ever brought them again.
    void regroupLocked(const char* why);
    // fsyncs the folders waiting for the next commit: SQLITE_OK, or
    // SQLITE_IOERR after an ERROR line when one failed. A folder that
    // failed waits for the next commit again: what it holds is not known
    // to be on the disk until a sync of it succeeds.
    int syncFoldersLocked();
    // Sets the value of an existing key; takes the lock.
    int writeConfig(const ustring& key, const ustring& value);
    int setFilteredEvent(const FilteredEvent& event);
    int getFilteredEvent(bool is_server, FilteredEvent::FilterType type,
                         const std::list<SqlClause>& conditions, std::vector<FilteredEvent>& event_list);
    int removeFilteredEvent(bool is_server, FilteredEvent::FilterType type,
                            const std::list<SqlClause>& conditions);
    int listFiles(FileList* flist, const SqlClause& query, size_t name_offset, bool by_path);
    time_t now() const;

    // These take the lock themselves.
    // The first row that sql, with the hash bound to ?1, yields is given to
    // read: 1, 0 without a row, -1 on failure (prepare_error names it).
    int lookupByHash(const char* sql, const ustring& hash, const char* prepare_error,
                     const std::function<void(const SqliteStatement& row)>& read);
    // Runs the statements that move path's records into the recycle bin as
    // one transaction, the sync folder itself being refused. 0, or -1 logged
    // as operation's failure.
    int recycle(const char* operation, const ustring& path, const std::vector<SqlClause>& statements);

    ustring m_eventDBPath;
    ustring m_profilePath;
    ustring m_signPath;
    // Recursive, so that the operations of a batch's thread take it again.
    std::recursive_mutex m_dbMutex;
    SqliteConnection m_db;
    Clock m_clock = nullptr;
    // The open batch, under m_dbMutex.
    int m_batchDepth = 0;
    bool m_batchFailed = false;
    std::optional<SqliteTransaction> m_batchTx;
    // Folders whose rows the batch has written or raised, each with the
    // maxSyncID it is still to be raised to (0: none). A folder's records
    // share their ancestors: raising each once per batch, not once per
    // record, is most of what a batch saves.
    std::map<ustring, uint64_t> m_batchFolders;
    // (path, signature file) of the batch's records, stored at its commit.
    std::vector<std::pair<ustring, ustring>> m_batchSignatures;
    // The open group of records, under m_dbMutex but for its timer, which
    // calls commitGroup().
    SqliteGroupCommit m_group;
    // The records written into the open group, for regroupLocked.
    std::vector<DBFileInfo> m_groupRecords;
    std::vector<std::pair<ustring, ustring>> m_groupSignatures;
    // The signatures of committed groups, in commit order, for commitGroup()
    // to place once it has let the lock go: the workers that write records
    // meanwhile do not wait for the renames. Under m_dbMutex.
    std::vector<Placement> m_unplaced;
    // Held from taking placements off m_unplaced, under m_dbMutex, until
    // they are done, and by every placement: a later signature of a row
    // never lands before an earlier one. Taken after m_dbMutex, never before.
    std::mutex m_placeMutex;
    // Folders to fsync before the next commit, under m_dbMutex.
    std::set<ustring> m_foldersToSync;
    // Waiting for the open group, and ready to run since its commit.
    std::vector<std::function<void()>> m_afterGroup;
    std::vector<std::function<void()>> m_readyActions;
};

// What follows the last "/" of path; all of it without a "/"; "" when it
// ends with "/". The SQL function base_name does the same.
ustring BaseName(const ustring& path);
