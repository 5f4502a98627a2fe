/*
 * Keeps a history of file actions in an SQLite database, cuts it back to a configured number of
 * entries and reads it in filtered pages. initialize must succeed before entries can be written or
 * read, and the public methods take m_mutex for their whole run. An append inserts, counts and
 * trims in one transaction, then remembers the row count and the limit. The next append reuses
 * both unless data_version shows that another connection has committed in between. Queries are put
 * together from fixed SQL text, with the filter's values bound to placeholders.
 */
#include "lib/history-db/history-db.h"

#include <algorithm>
#include <sqlite3.h>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "lib/system-db/client-db-file.h"

namespace {

const char* const kComp = "history_db_debug";

// Can run on each open: existing tables and indexes are kept, and OR IGNORE leaves stored settings
// alone, overriding the key column's ON CONFLICT REPLACE. BEGIN IMMEDIATE takes the write lock
// before the first check.
const char* const kSchemaScript =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS config_table ("
    "key VARCHAR PRIMARY KEY ON CONFLICT REPLACE, "
    "value VARCHAR DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS history_table ("
    "id INTEGER primary key autoincrement, "
    "session_id INTEGER DEFAULT 0, "
    "action INTEGER DEFAULT 0, "
    "update_time INTEGER DEFAULT 0, "
    "is_dir INTEGER DEFAULT 0, "
    "name TEXT NOT NULL COLLATE NOCASE, "
    "path TEXT NOT NULL COLLATE NOCASE, "
    "opt TEXT NOT NULL COLLATE NOCASE, "
    "sync_folder TEXT NOT NULL COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS history_table_path_idx ON history_table(path);"
    // Pages are read newest first: without it every
    // page sorts the whole history.
    "CREATE INDEX IF NOT EXISTS history_table_time_idx ON history_table(update_time);"
    "INSERT OR IGNORE INTO config_table VALUES ('release_version', '16');"
    "INSERT OR IGNORE INTO config_table VALUES ('rotate_cnt', '100000');"
    "INSERT OR IGNORE INTO config_table VALUES ('update_cnt', '0');"
    "COMMIT;";

// dumpEntries reads these columns by position, 0 to 7, so a change of order here must be made
// there too.
const char* const kColumns = "SELECT session_id, action, update_time, is_dir, name, path, opt, sync_folder "
                             "FROM history_table";

// The key word is matched as text: its own "%", "_" and "\" are escaped.
std::string ContainsPattern(const ustring& key_word)
{
    // The word 50%_a becomes %50\%\_a%, which finds that exact text anywhere in a name.
    std::string pattern = "%";
    for (const char c : key_word.view()) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// Appends the filter's conditions, with "?" for each value, in the order
// the values are pushed; the grouping by path is the caller's.
void AppendFilterCondition(const HistoryDB::Filter& filter, std::string& sql, std::vector<SqlValue>& values)
{
    // The constant condition lets each later one start with " AND ", whichever of them come first.
    sql += " WHERE 1";
    if (!filter.all_session) {
        sql += " AND session_id = ?";
        values.emplace_back(static_cast<int64_t>(filter.session_id));
    }
    if (!filter.all_action) {
        // The entry's action must hold every bit of the filter's.
        sql += " AND (action & ?) = ?";
        // Pushed twice, once for each "?". With a filter of 6 an action of 7 passes, since 7 & 6
        // is 6, while 4 does not, since 4 & 6 is 4.
        values.emplace_back(static_cast<int64_t>(filter.action));
        values.emplace_back(static_cast<int64_t>(filter.action));
    }
    if (filter.is_end_date_valid) {
        sql += " AND update_time <= ?";
        values.emplace_back(static_cast<int64_t>(filter.end_date));
    }
    if (filter.is_begin_date_valid) {
        sql += " AND update_time >= ?";
        values.emplace_back(static_cast<int64_t>(filter.begin_date));
    }
    if (filter.only_file)
        sql += " AND is_dir = 0";
    if (!filter.key_word.empty()) {
        sql += " AND name LIKE ? ESCAPE '\\'";
        values.emplace_back(ContainsPattern(filter.key_word));
    }
}

} // namespace

// The statements an append needs, prepared once per opened database and reset after use so that
// the next append can run them again.
struct HistoryDB::AppendStatements {
    explicit AppendStatements(sqlite3* db)
        : insert(db, "INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, opt, "
                     "sync_folder) VALUES (?, ?, ?, ?, ?, ?, ?, ?);"),
          count_up(db, "UPDATE config_table SET value = value + ? WHERE key = 'update_cnt';"),
          data_version(db, "PRAGMA data_version;"), count_all(db, "SELECT count(*) FROM history_table;"),
          // Fails, as an OFFSET of the limit would, on a missing limit or one
          // that is not a whole number (a LIMIT of 0 would skip the test).
          check_limit(db,
                      "SELECT 1 LIMIT 1 OFFSET (SELECT value FROM config_table WHERE key = 'rotate_cnt');"),
          limit(db, "SELECT CAST(value AS NUMERIC) FROM config_table WHERE key = 'rotate_cnt';"),
          drop_oldest(db,
                      "DELETE FROM history_table WHERE id IN (SELECT id FROM history_table ORDER BY id ASC "
                      "LIMIT ?);")
    {
    }

    SqliteStatement insert;
    // The value is stored as text; the addition reads it as a number, so '41' plus 3 is stored as
    // '44'.
    SqliteStatement count_up;
    // The number changes when another connection has committed, but not through this connection's
    // own commits.
    SqliteStatement data_version;
    SqliteStatement count_all;
    // Only its error matters: an offset of 1 or more skips the single row, and that is still a
    // success.
    SqliteStatement check_limit;
    SqliteStatement limit;
    // Oldest means the lowest id, whatever update_time says.
    SqliteStatement drop_oldest;
};

namespace {

// Steps a statement that yields one integer (0 for no row) and resets it.
int StepInteger(SqliteStatement& stmt, int64_t& value)
{
    const int rc = stmt.step();
    // The column has to be read before the reset, which ends the row.
    value = rc == SQLITE_ROW ? stmt.int64At(0) : 0;
    stmt.reset();
    // A row and no row are both success, folded into SQLITE_OK so that callers can chain steps
    // with one test.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int RunAndReset(SqliteStatement& stmt)
{
    const int rc = stmt.run();
    stmt.reset();
    return rc;
}

} // namespace

HistoryDB& HistoryDB::getInstance()
{
    static HistoryDB instance;
    return instance;
}

HistoryDB::HistoryDB()
{
    LOG_DEBUG(kComp, "HistoryDB constructed");
}

HistoryDB::~HistoryDB()
{
    LOG_DEBUG(kComp, "HistoryDB deconstructed");
}

int HistoryDB::initialize(const ustring& path)
{
    const MutexLock hold(m_mutex);
    // A second call keeps the open database even when path differs; destroy() has to come first to
    // switch.
    if (m_db) {
        LOG_INFO(kComp, "HistoryDB has been initialized (no-op)");
        return 0;
    }
    int result = -1;
    // Opened in a local and moved to the member only after the schema has run, so a failure leaves
    // the object closed.
    SqliteConnection db;
    if (OpenClientDatabase(path, "config_table", "HistoryDB", kComp, db) == 0) {
        char* raw_error = nullptr;
        const int rc = sqlite3_exec(db.get(), kSchemaScript, nullptr, nullptr, &raw_error);
        // The message is allocated by SQLite and must be freed with sqlite3_free, on success and
        // failure alike.
        const std::unique_ptr<char, decltype(&sqlite3_free)> error(raw_error, sqlite3_free);
        if (rc != SQLITE_OK) {
            LOG_ERROR(kComp, "HistoryDB: Failed to initialize database at '%s'. [%d] %s", path.c_str(), rc,
                      sqlite3_errmsg(db.get()));
            LOG_ERROR(kComp, "initialize fail %s", error ? error.get() : sqlite3_errstr(rc));
        } else {
            m_db = std::move(db);
            m_db_path = path;
            // Needs the connection already in m_db, since the statements are prepared on it.
            m_append = std::make_unique<AppendStatements>(m_db.get());
            // -1 means the count is unknown, which makes the first append count the table and read
            // the limit.
            m_entries = -1;
            LOG_INFO(kComp, "HistoryDB has been initialized with location '%s'", path.c_str());
            result = 0;
        }
    }
    LOG_INFO(kComp, "Initialize history db done");
    return result;
}

void HistoryDB::destroy()
{
    const MutexLock hold(m_mutex);
    if (!m_db) {
        LOG_INFO(kComp, "HistoryDB has been deinitialzed (no-op)");
        return;
    }
    m_append.reset(); // statements go before their connection
    m_db.close();
    m_db_path.clear();
    m_entries = -1;
    LOG_INFO(kComp, "HistoryDB has been deinitialzed");
}

// Reads m_db without locking, so the caller must already hold m_mutex.
bool HistoryDB::isOpen(const char* closed_line) const
{
    if (!m_db)
        LOG_INFO(kComp, "%s", closed_line);
    return static_cast<bool>(m_db);
}

int HistoryDB::readLimit(int64_t& limit)
{
    int64_t unused = 0;
    // Has to come before the limit is read: the CAST turns a value such as 'abc' into 0, and a
    // missing row reads as 0 too. Either would make trim delete the whole history.
    int rc = StepInteger(m_append->check_limit, unused);
    if (rc == SQLITE_OK)
        rc = StepInteger(m_append->limit, limit);
    limit = std::max<int64_t>(limit, 0); // a negative OFFSET counts as none
    return rc;
}

int HistoryDB::trim(int64_t& entries, int64_t limit)
{
    // The rotate_cnt newest ids stay, as "ORDER BY id DESC LIMIT -1 OFFSET
    // rotate_cnt" would leave them; with the count known, only the rows
    // that go are visited.
    const int64_t excess = entries - limit;
    // With 100003 entries and a limit of 100000 the excess is 3: the three lowest ids go and
    // entries drops to 100000.
    if (excess <= 0)
        return SQLITE_OK;
    int rc = m_append->drop_oldest.bindAll(excess);
    if (rc == SQLITE_OK)
        rc = m_append->drop_oldest.run();
    m_append->drop_oldest.reset();
    // Subtracts the rows the DELETE really removed. entries is the caller's working copy, not yet
    // the member.
    if (rc == SQLITE_OK)
        entries -= sqlite3_changes(m_db.get());
    return rc;
}

int HistoryDB::updateEntry(const Entry& entry)
{
    // Each call is a transaction of its own, so several entries are cheaper in one updateEntries.
    return updateEntries({entry});
}

int HistoryDB::updateEntries(const std::vector<Entry>& added)
{
    const MutexLock hold(m_mutex);
    if (!isOpen("HistoryDB has not been initialized"))
        return -1;
    if (added.empty())
        return 0;
    sqlite3* const db = m_db.get();
    AppendStatements& s = *m_append;
    int64_t version = -1;
    // The work is done on copies that go back to the members only after the commit. A failure on
    // the way leaves m_entries at -1, and the next append counts afresh.
    int64_t entries = m_entries;
    int64_t limit = m_limit;
    m_entries = -1; // known again only once this append is committed

    // An immediate transaction holds the write lock from the start, so no other connection can
    // commit between the reading of data_version and this commit.
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    if (rc == SQLITE_OK)
        rc = StepInteger(s.data_version, version);
    // The entries outlive each row's step: their texts are not copied.
    for (auto entry = added.begin(); rc == SQLITE_OK && entry != added.end(); ++entry) {
        s.insert.borrowTexts();
        rc = s.insert.bindAll(static_cast<int64_t>(entry->session_id), static_cast<int64_t>(entry->action),
                              static_cast<int64_t>(entry->update_time),
                              static_cast<int64_t>(entry->is_dir ? 1 : 0), entry->name.view(),
                              entry->path.view(), entry->opt.view(), entry->sync_folder.view());
        if (rc == SQLITE_OK)
            rc = s.insert.run();
        // Runs after a failure as well, and readies the statement for the next entry's values.
        s.insert.reset();
    }
    // The count of appended entries goes up once for the whole append.
    if (rc == SQLITE_OK)
        rc = s.count_up.bindAll(static_cast<int64_t>(added.size()));
    if (rc == SQLITE_OK)
        rc = RunAndReset(s.count_up);
    if (rc == SQLITE_OK) {
        // This connection never writes the limit: both stay as they were
        // unless another connection has committed since.
        if (entries >= 0 && version == m_data_version) {
            // With 500 entries known and 3 added this gives 503 without reading the table.
            entries += static_cast<int64_t>(added.size());
        } else {
            // The rows added above are already in the table and in this count, so their number
            // must not be added again.
            rc = StepInteger(s.count_all, entries);
            if (rc == SQLITE_OK)
                rc = readLimit(limit);
        }
    }
    // Trimming before the commit makes the inserts and the deletions they cause take effect
    // together or not at all. With a limit of 2 and 5 entries added, the first three of those are
    // dropped as well.
    if (rc == SQLITE_OK)
        rc = trim(entries, limit);
    if (rc == SQLITE_OK)
        rc = transaction.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "updateFileEntry fail ret = %d %s", rc, sqlite3_errmsg(db));
        return -1; // the guard rolls the transaction back
    }
    m_entries = entries;
    m_limit = limit;
    m_data_version = version;
    return 0;
}

int HistoryDB::clearEntries()
{
    const MutexLock hold(m_mutex);
    if (!isOpen("HistoryDB has not been initialized"))
        return -1;
    LOG_DEBUG(kComp, "clear HistoryDB");
    // Only the entries go: config_table keeps update_cnt, and AUTOINCREMENT does not hand out the
    // old ids again.
    const int rc = SqliteRun(m_db.get(), "DELETE FROM history_table;");
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "clearHistoryDB fail ret = %d %s", rc, sqlite3_errmsg(m_db.get()));
        m_entries = -1;
        return -1;
    }
    // m_data_version can stay, because this connection's own commit does not change data_version.
    // A commit by another connection since the last append still forces a recount.
    m_entries = 0;
    return 0;
}

int HistoryDB::dumpEntries(const Filter& filter, std::list<Entry>& entries)
{
    const MutexLock hold(m_mutex);
    if (!isOpen("HistoryDB has not been initialized"))
        return -1;
    std::string sql = kColumns;
    std::vector<SqlValue> values;
    if (filter.is_distinct) {
        // Each path's newest entry by its id: a bare column of a grouped
        // query would come from whichever row SQLite picks.
        sql += " WHERE id IN (SELECT max(id) FROM history_table";
        // The filter works inside the grouping, so each path gives its newest matching entry, even
        // when a newer one fails the filter.
        AppendFilterCondition(filter, sql, values);
        // The path column is NOCASE, so "/Docs/a" and "/docs/A" fall into one group.
        sql += " GROUP BY path)";
    } else {
        AppendFilterCondition(filter, sql, values);
    }
    // Entries of the same second are ordered by id, so that pages do not overlap or skip rows
    // while the table is unchanged.
    sql += " ORDER BY update_time DESC, id DESC LIMIT ? OFFSET ?;";
    // These two follow the filter's values because their placeholders come last. A limit of 50
    // with a start of 100 gives the 101st to the 150th match.
    values.emplace_back(static_cast<int64_t>(filter.limit));
    values.emplace_back(static_cast<int64_t>(filter.start));

    SqliteStatement stmt(m_db.get(), sql);
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "dumpFileEntry: sqlite3_prepare_v2: %s (%d)", sqlite3_errmsg(m_db.get()),
                  stmt.status());
        return -1;
    }
    if (stmt.bindValues(values) != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_mprintf failed");
        return -1;
    }
    LOG_DEBUG(kComp, "sql = %s", stmt.expandedSql().c_str());
    // Rows gather here and are swapped in only after the last one, so a failed read leaves the
    // caller's list as it was and a full one replaces its content.
    std::list<Entry> read;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        Entry e;
        e.session_id = stmt.uint64At(0);
        e.action = static_cast<DriftvaleClient::FileAction>(stmt.int32At(1));
        e.update_time = stmt.uint32At(2);
        e.is_dir = stmt.int64At(3) != 0;
        e.name = stmt.textAt(4);
        e.path = stmt.textAt(5);
        e.opt = stmt.textAt(6);
        e.sync_folder = stmt.textAt(7);
        LOG_DEBUG(kComp, "Entry: {session_id=%llu, action=%d, is_dir = %d, name='%s', path='%s' }",
                  static_cast<unsigned long long>(e.session_id), static_cast<int>(e.action), e.is_dir ? 1 : 0,
                  e.name.c_str(), e.path.c_str());
        read.push_back(std::move(e));
    }
    // The loop ends on anything but a row; only SQLITE_DONE means that the result was read to its
    // end.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "sqlite3_step failed");
        return -1;
    }
    entries.swap(read);
    return 0;
}

int HistoryDB::entryCount(const Filter& filter)
{
    const MutexLock hold(m_mutex);
    if (!isOpen("entryCount: HistoryDB has not been initialized"))
        return -1;
    std::string sql = "SELECT count(id) FROM history_table";
    std::vector<SqlValue> values;
    // start and limit are not applied, so the result is the total over all pages.
    AppendFilterCondition(filter, sql, values);
    // A grouped count gives one row per path: three entries for /a and one for /b give the rows 3
    // and 1. The outer query counts those rows and answers 2.
    if (filter.is_distinct)
        sql = "SELECT count(*) FROM (" + sql + " GROUP BY path)";
    sql += ";";

    SqliteStatement stmt(m_db.get(), sql);
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "entryCount: sqlite3_prepare_v2: %s (%d)", sqlite3_errmsg(m_db.get()),
                  stmt.status());
        return -1;
    }
    int rc = stmt.bindValues(values);
    if (rc == SQLITE_OK)
        rc = stmt.step();
    // A count gives a row even when nothing matches, so any other result is a failure.
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kComp, "sqlite3_step: [%d] %s", rc, sqlite3_errmsg(m_db.get()));
        return -1;
    }
    return static_cast<int>(stmt.int64At(0));
}
