/*
 * Keeps each session's selective-sync rules as rows of a SQLite database and turns them back into
 * a SelectiveSyncInfo. The public methods that read or write take m_db_mutex, fetch the open
 * connection and pass it to the free functions above them, which take no lock themselves. Writes
 * of a whole rule set run inside InWriteTransaction, where a -1 from a helper gives up the entire
 * change. Reading and writing need a successful initialize() first, and again after destroy().
 */
#include "client/core/filter-db/filter-db.h"

#include <memory>
#include <sqlite3.h>

#include "client/core/filter-db/filter-db-schema.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"

namespace {

const char* const kComp = "filter_db_debug";

// Other processes (the desktop client) may hold the file's lock for a while.
constexpr int kBusyTimeoutMs = 300000;

const char* const kCreateScript =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "BEGIN;" DV_FILTER_DB_TABLES "INSERT OR IGNORE INTO config_table (key, value) VALUES ('version', 15);"
    "COMMIT;";

// The tables a rule may be inserted into. The table name cannot be bound, so
// each table has its own fixed statement and no caller's text reaches SQL.
struct RuleTable {
    const char* name;
    // InsertRule binds by position, so each statement must keep the order sess_id, sync_id,
    // filter_type, filter_desc.
    const char* insert_sql;
};
constexpr RuleTable kWhiteListTable = {
    "white_list_table",
    "INSERT INTO white_list_table (sess_id, sync_id, filter_type, filter_desc) VALUES (?, ?, ?, ?);"};
constexpr RuleTable kFilterTable = {
    "filter_table",
    "INSERT INTO filter_table (sess_id, sync_id, filter_type, filter_desc) VALUES (?, ?, ?, ?);"};
constexpr RuleTable kFilterRangeTable = {
    "filter_range_table",
    "INSERT INTO filter_range_table (sess_id, sync_id, filter_type, filter_desc) VALUES (?, ?, ?, ?);"};

const RuleTable* FindRuleTable(const ustring& name)
{
    for (const RuleTable* table : {&kWhiteListTable, &kFilterTable, &kFilterRangeTable}) {
        if (name == table->name)
            return table;
    }
    return nullptr;
}

// The tables' ON CONFLICT IGNORE makes a duplicate end in SQLITE_DONE without adding a row, so it
// counts as success. sync_id is not part of the key: storing the same text with sync_id 7 over a
// row with 0 leaves 0.
int InsertRule(sqlite3* db, const RuleTable& table, uint64_t sess_id, int type, const FilterInfo& rule)
{
    SqliteStatement stmt(db, table.insert_sql);
    int rc = stmt.status();
    if (rc == SQLITE_OK) {
        // SQLite integers are signed 64-bit. The delete and read functions cast sess_id in the
        // same way, so an id above INT64_MAX still finds its own rows.
        rc = stmt.bindAll(static_cast<int64_t>(sess_id), static_cast<int64_t>(rule.sync_id),
                          static_cast<int64_t>(type), rule.filter_desc);
        if (rc != SQLITE_OK) {
            LOG_ERROR(kComp, "FilterDB: Failed to sqlite3_mprintf.");
            return -1;
        }
        LOG_DEBUG(kComp, "setFilter sql : %s", stmt.expandedSql().c_str());
        rc = stmt.step();
    }
    // A failed prepare and a failed step both arrive here; a finished INSERT reports SQLITE_DONE,
    // not SQLITE_OK.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "FilterDB setFilter fail: %d.", rc);
        return -1;
    }
    return 0;
}

// Stops at the first failure. Rows already inserted are left to the caller's transaction to take
// back.
int InsertRules(sqlite3* db, const RuleTable& table, uint64_t sess_id, int type, const FilterInfoSet& rules)
{
    for (const FilterInfo& rule : rules) {
        if (InsertRule(db, table, sess_id, type, rule) < 0)
            return -1;
    }
    return 0;
}

int InsertSessionRules(sqlite3* db, uint64_t sess_id, const SelectiveSyncInfo& info)
{
    // The references avoid copying the sets and are valid only while info is. A blocked extension
    // is already held as a suffix, so "tmp" arrives as ".tmp" and is stored under
    // FILTER_TYPE_SUFFIX; FILTER_TYPE_EXT is used here for the white list alone.
    const struct {
        const FilterInfoSet& rules;
        const RuleTable& table;
        int type;
    } groups[] = {
        {info.black_path, kFilterTable, FilterDB::FILTER_TYPE_PATH},
        {info.black_name, kFilterTable, FilterDB::FILTER_TYPE_NAME},
        {info.black_prefix, kFilterTable, FilterDB::FILTER_TYPE_PREFIX},
        {info.black_suffix, kFilterTable, FilterDB::FILTER_TYPE_SUFFIX},
        {info.black_glob, kFilterTable, FilterDB::FILTER_TYPE_GLOB},
        {info.black_common_prefix, kFilterTable, FilterDB::FILTER_TYPE_COMMON_PREFIX},
        {info.white_ext, kWhiteListTable, FilterDB::FILTER_TYPE_EXT},
    };
    for (const auto& group : groups) {
        if (InsertRules(db, group.table, sess_id, group.type, group.rules) < 0)
            return -1;
    }
    // Always one size row, also when the size is not known (empty text).
    return InsertRule(db, kFilterTable, sess_id, FilterDB::FILTER_TYPE_FILE_SIZE, info.black_size);
}

// Clears the two tables that InsertSessionRules fills. A session without rows also ends in
// SQLITE_DONE, so removing nothing is a success. Both deletes belong in one transaction, or a
// failure of the second would leave only the white list.
int DeleteSessionRules(sqlite3* db, uint64_t sess_id)
{
    for (const char* sql :
         {"DELETE FROM filter_table WHERE sess_id = ?;", "DELETE FROM white_list_table WHERE sess_id = ?;"}) {
        SqliteStatement stmt(db, sql);
        int rc = stmt.bindAll(static_cast<int64_t>(sess_id));
        if (rc == SQLITE_OK) {
            LOG_DEBUG(kComp, "removeSelectiveSyncInfo: SQL = %s", stmt.expandedSql().c_str());
            rc = stmt.step();
        }
        if (rc != SQLITE_DONE) {
            LOG_ERROR(kComp, "FiltetDB::removeSelectiveSyncInfo(%d): sess_id = %llu", rc,
                      static_cast<unsigned long long>(sess_id));
            return -1;
        }
    }
    return 0;
}

// Runs work, which returns 0 or -1, as one write transaction: 0 when it and
// the commit succeed; otherwise -1 and nothing of it is kept.
template <typename Work>
int InWriteTransaction(sqlite3* db, const char* operation, uint64_t sess_id, Work work)
{
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    // A failed begin and a failed commit share the log line below. When work fails the function
    // returns at once, since the helpers have logged their own error, and the transaction goes out
    // of scope uncommitted.
    if (rc == SQLITE_OK) {
        if (work() < 0)
            return -1;
        rc = transaction.commit();
        if (rc == SQLITE_OK)
            return 0;
    }
    LOG_ERROR(kComp, "FilterDB::%s: transaction failed for sess_id = %llu: %s (%d).", operation,
              static_cast<unsigned long long>(sess_id), sqlite3_errmsg(db), rc);
    return -1;
}

// Reads the session's rows of one table; store files each row by its type
// and returns false for a type that has no place in this table.
template <typename Store>
int ReadSessionRules(sqlite3* db, const char* label, const char* sql, uint64_t sess_id, Store store)
{
    SqliteStatement stmt(db, sql);
    int rc = stmt.status();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s failed1 : %s (%d).", label, sqlite3_errmsg(db), rc);
        return -1;
    }
    if (stmt.bindAll(static_cast<int64_t>(sess_id)) != SQLITE_OK) {
        LOG_ERROR(kComp, "FilterDB: Failed to sqlite3_mprintf.");
        return -1;
    }
    LOG_DEBUG(kComp, "%s sql : %s", label, stmt.expandedSql().c_str());
    // After the loop rc holds the code that ended it. SQLITE_DONE is the normal end, also for a
    // session with no rows, which gives 0 and stores nothing.
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const int64_t type = stmt.int64At(0);
        const FilterInfo rule(stmt.uint64At(1), stmt.textAt(2));
        // An unknown type is logged and passed over, so one such row does not stop the remaining
        // rules from being read.
        if (!store(type, rule))
            LOG_ERROR(kComp, "Unknow filter_type: %lld", static_cast<long long>(type));
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "sqlite3_step: %s (%d)", sqlite3_errmsg(db), rc);
        return -1;
    }
    return 0;
}

} // namespace

// The object is built on the first call, which C++ makes once even with several threads, and it
// starts without an open database.
FilterDB& FilterDB::getInstance()
{
    static FilterDB instance;
    return instance;
}

FilterDB::FilterDB()
{
    LOG_DEBUG(kComp, "FilterDB constructed");
}

FilterDB::~FilterDB()
{
    LOG_DEBUG(kComp, "FilterDB deconstructed");
}

// The connection stays in a local until the script has succeeded. An early return therefore closes
// it and leaves m_db unset, so a later call can try again. While a database is open, a call with
// another path returns 0 and changes nothing.
int FilterDB::initialize(const ustring& path)
{
    const MutexLock hold(m_db_mutex);
    if (m_db) {
        LOG_INFO(kComp, "FilterDB has been initialized (no-op)");
        return 0;
    }
    // SQLite would open an empty name as a private temporary database.
    if (path.empty()) {
        LOG_ERROR(kComp, "FilterDB: Failed to open database at '%s'. [%d] %s", path.c_str(), SQLITE_CANTOPEN,
                  sqlite3_errstr(SQLITE_CANTOPEN));
        return -1;
    }

    SqliteConnection db;
    int rc = db.open(path);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "FilterDB: Failed to open database at '%s'. [%d] %s", path.c_str(), rc,
                  db.openError().c_str());
        return -1;
    }
    // Set before the tables are created, so that a desktop client writing to
    // the file at this moment delays the start instead of failing it.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

    char* raw_error = nullptr;
    rc = sqlite3_exec(db.get(), kCreateScript, nullptr, nullptr, &raw_error);
    // sqlite3_exec allocates the message, so it must go back through sqlite3_free. It can be null
    // even after an error, hence the fallback to the code's general text below.
    const std::unique_ptr<char, decltype(&sqlite3_free)> error(raw_error, sqlite3_free);
    if (rc != SQLITE_OK) {
        const char* const text = error ? error.get() : sqlite3_errstr(rc);
        LOG_ERROR(kComp, "FilterDB: Failed to initialize database at '%s'. [%d] %s", path.c_str(), rc,
                  sqlite3_errmsg(db.get()));
        LOG_ERROR(kComp, "FilterDB init fail %s", text);
        return -1;
    }

    m_db = std::move(db);
    m_filter_db_path = path;
    LOG_INFO(kComp, "FilterDB has been initialized with location '%s'", path.c_str());
    return 0;
}

int FilterDB::destroy()
{
    const MutexLock hold(m_db_mutex);
    if (!m_db) {
        LOG_INFO(kComp, "FilterDB has been deinitialzed (no-op)");
        return 0;
    }
    m_db.close();
    m_filter_db_path.clear();
    LOG_INFO(kComp, "FilterDB has been deinitialzed");
    return 0;
}

// The caller must keep the mutex for as long as it uses the pointer, because destroy() closes the
// connection under the same mutex.
sqlite3* FilterDB::openConnection() const
{
    if (!m_db)
        LOG_ERROR(kComp, "FilterDB: the database is not open.");
    return m_db.get();
}

int FilterDB::setConfigItem(const ustring& key, const ustring& value)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;
    // OR REPLACE overrides the ON CONFLICT IGNORE declared on the key column. A plain INSERT would
    // report success for an existing key and keep its old value.
    SqliteStatement stmt(db, "INSERT OR REPLACE INTO config_table (key, value) VALUES (?, ?);");
    int rc = stmt.status();
    if (rc == SQLITE_OK) {
        if (stmt.bindAll(key, value) != SQLITE_OK) {
            LOG_ERROR(kComp, "FilterDB: sqlite3_mprintf failed.");
            return -1;
        }
        rc = stmt.step();
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "setConfigItem fail: %s (%d).", sqlite3_errmsg(db), rc);
        return -1;
    }
    return 0;
}

int FilterDB::setSelectiveSyncInfo(uint64_t sess_id, const SelectiveSyncInfo& info)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;
    return InWriteTransaction(db, "setSelectiveSyncInfo", sess_id,
                              [&] { return InsertSessionRules(db, sess_id, info); });
}

int FilterDB::getSelectiveSyncInfo(uint64_t sess_id, SelectiveSyncInfo& info)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;

    const auto store_black = [&info](int64_t type, const FilterInfo& rule) {
        switch (type) {
        case FILTER_TYPE_FILE_SIZE:
            // The size is a single value, so a stored row overwrites what info held, while the
            // sets below are added to.
            info.black_size = rule;
            return true;
        case FILTER_TYPE_NAME:
            info.black_name.insert(rule);
            return true;
        case FILTER_TYPE_PATH:
            info.black_path.insert(rule);
            return true;
        case FILTER_TYPE_EXT:
            // Gives a row "tmp" the same form as the suffix ".tmp"; if both are stored, the set
            // keeps one.
            info.black_suffix.insert(FilterInfo(rule.sync_id, "." + rule.filter_desc));
            return true;
        case FILTER_TYPE_COMMON_PREFIX:
            info.black_common_prefix.insert(rule);
            return true;
        case FILTER_TYPE_GLOB:
            info.black_glob.insert(rule);
            return true;
        case FILTER_TYPE_SUFFIX:
            info.black_suffix.insert(rule);
            return true;
        case FILTER_TYPE_PREFIX:
            info.black_prefix.insert(rule);
            return true;
        default:
            return false;
        }
    };
    const auto store_white = [&info](int64_t type, const FilterInfo& rule) {
        if (type != FILTER_TYPE_EXT)
            return false;
        info.white_ext.insert(rule);
        return true;
    };

    if (ReadSessionRules(db, "ConvertFilterDBToSelectiveSyncInfo",
                         "SELECT filter_type, sync_id, filter_desc FROM filter_table WHERE sess_id = ?;",
                         sess_id, store_black) < 0)
        return -1;
    return ReadSessionRules(
        db, "ConvertWhiteFilterDBToSelectiveSyncInfo",
        "SELECT filter_type, sync_id, filter_desc FROM white_list_table WHERE sess_id = ?;", sess_id,
        store_white);
}

int FilterDB::removeSelectiveSyncInfo(uint64_t sess_id)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;
    return InWriteTransaction(db, "removeSelectiveSyncInfo", sess_id,
                              [&] { return DeleteSessionRules(db, sess_id); });
}

int FilterDB::replaceSelectiveSyncInfo(uint64_t sess_id, const SelectiveSyncInfo& info)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;
    // The delete must come first because the size text is part of the key: inserting "200" beside
    // a stored "100" would add a second size row instead of changing the first. Rules missing from
    // info would stay as well.
    return InWriteTransaction(db, "replaceSelectiveSyncInfo", sess_id, [&] {
        if (DeleteSessionRules(db, sess_id) < 0)
            return -1;
        return InsertSessionRules(db, sess_id, info);
    });
}

int FilterDB::setFilterInfo(const ustring& table, uint64_t sess_id, int type, const FilterInfo& rule)
{
    const MutexLock hold(m_db_mutex);
    sqlite3* const db = openConnection();
    if (!db)
        return -1;
    const RuleTable* const found = FindRuleTable(table);
    if (!found) {
        LOG_ERROR(kComp, "FilterDB: unknown table '%s'.", table.c_str());
        return -1;
    }
    // A single INSERT is its own transaction in SQLite, so none is opened here. The type is stored
    // unchecked.
    return InsertRule(db, *found, sess_id, type, rule);
}
