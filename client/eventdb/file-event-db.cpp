/*
 * Opens and closes the SQLite event database, reads and writes its config values, and builds
 * filter conditions and write wrappers for other statements. The getters hold the read lock while
 * they step a statement; writes run inside a WriteScope, which undoes them unless commit()
 * succeeds. Two SQL functions registered on opening call back into this code: deleting an
 * event_table row fires a trigger that removes the row's signature file.
 */
#include "client/eventdb/file-event-db.h"

#include <sqlite3.h>

#include <cstdlib>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/path-range.h"
#include "lib/fs/fs.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

// Everything before the last "/"; the whole text when there is none.
ustring FolderOf(const ustring& path)
{
    const size_t slash = path.rfind('/');
    return slash == ustring::npos ? path : path.substr(0, slash);
}

void BaseNameFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    // sqlite3_value_bytes() counts the UTF-8 text that sqlite3_value_text() made, so it is called
    // second.
    const ustring name = BaseName(ustring(std::string_view(
        reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(argv[0])))));
    sqlite3_result_text(ctx, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
}

void RemoveSignatureFunction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const uint64_t id = static_cast<uint64_t>(sqlite3_value_int64(argv[0]));
    if (id != 0) {
        const ustring* sign_path = static_cast<const ustring*>(sqlite3_user_data(ctx));
        char name[32];
        FileEventDB::path_convert(id, name);
        FSRemove(*sign_path + "/" + name);
    }
    // The delete trigger compares this result with the rowids of config_table, which SQLite
    // numbers from 1: 0 matches no row, so the trigger's UPDATE changes nothing.
    sqlite3_result_int(ctx, 0);
}

int ReadConfig(SqliteConnection& db, const char* sql, const ustring& key, ustring& value)
{
    const SqliteStatementCache::Lease lease = db.prepare(sql);
    SqliteStatement& stmt = *lease;
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d] %s", stmt.status(), stmt.errorMessage());
        return -1;
    }
    stmt.bind(1, key);
    const int rc = stmt.step();
    // An unknown key ends in SQLITE_DONE and so fails too; value is left as it was.
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: [%d] %s", rc, stmt.errorMessage());
        return -1;
    }
    value = stmt.textAt(0);
    return 0;
}

int ReadNumber(SqliteConnection& db, const ustring& key, uint64_t& number)
{
    ustring text;
    if (ReadConfig(db, "SELECT value FROM config_table WHERE key = ?1;", key, text) < 0)
        return -1;
    // Parsing stops at the first non-digit and gives 0 when there is no number: "12x" reads as 12.
    number = std::strtoull(text.c_str(), nullptr, 10);
    return 0;
}

} // namespace

// An UPDATE adds no row, so a key must already exist to be stored; the schema inserts sync_id,
// version, uid, group and is_admin.
int FileEventDB::writeConfig(const ustring& key, const ustring& value)
{
    return writeSingle("writeConfig", [&] {
        return m_db.run("UPDATE config_table SET value = ?1 WHERE key = ?2;", value, key);
    });
}

ustring BaseName(const ustring& path)
{
    const size_t slash = path.rfind('/');
    const ustring name = slash == ustring::npos ? path : path.substr(slash + 1);
    LOG_DEBUG(kEventDbComp, "base name of '%s' is '%s'", path.c_str(), name.c_str());
    return name;
}

ustring FileEventDB::RotateRecord::toString() const
{
    return "RotateRecord(path = '" + path + "', rel_path = '" + rel_path + "')";
}

FileEventDB::FileEventDB() : m_group(m_db, kEventDbComp, [this] { commitGroup(); })
{
    LOG_DEBUG(kEventDbComp, "event db <%p> is created", static_cast<void*>(this));
}

FileEventDB::~FileEventDB()
{
    destroy();
    LOG_DEBUG(kEventDbComp, "event db <%p> is deleted", static_cast<void*>(this));
}

int FileEventDB::initialize(const ustring& location)
{
    if (m_db) {
        LOG_INFO(kEventDbComp, "FileEventDB has been initialized (no-op)");
        return 0;
    }
    // The database holds the user's tree: open() creates a new file private.
    int rc = m_db.open(location);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "FileEventDB: Failed to open database at '%s'. [%d] %s", location.c_str(), rc,
                  m_db.openError().c_str());
        return -1;
    }
    // The schema's trigger may name remove_signature before it is registered: SQLite looks the
    // function up when a statement uses the trigger.
    rc = m_db.exec(eventdb_sql::kSchema);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "FileEventDB: Failed to initialize database at '%s'. [%d] %s",
                  location.c_str(), rc, m_db.errorMessage());
        // A failure after the schema's BEGIN leaves its transaction open; closing the connection
        // rolls it back.
        m_db.close();
        return -1;
    }
    // SQLite keeps the address of m_signPath, not its text, so the path set further down is the
    // one the function reads.
    rc = sqlite3_create_function(m_db.get(), "remove_signature", 1, SQLITE_UTF8, &m_signPath,
                                 RemoveSignatureFunction, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(m_db.get(), "base_name", 1, SQLITE_UTF8, nullptr, BaseNameFunction,
                                     nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "FileEventDB: Failed to create function. %s (%d)", m_db.errorMessage(), rc);
        m_db.close();
        return -1;
    }
    // Without this, a row removed by REPLACE conflict handling would not fire the delete trigger,
    // and its signature file would stay.
    rc = m_db.exec("PRAGMA recursive_triggers = true;");
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "FileEventDB: Failed to enable recursive triggers. %s (%d)",
                  m_db.errorMessage(), rc);
        m_db.close();
        return -1;
    }
    m_eventDBPath = location;
    const ustring folder = FolderOf(location);
    m_signPath = folder + "/sign";
    m_profilePath = folder + "/profiles";
    FSMKDirP(m_profilePath, nullptr, false, 0700);
    LOG_INFO(kEventDbComp, "FileEventDB has been initialized with location '%s'", m_eventDBPath.c_str());
    LOG_INFO(kEventDbComp, "FileEventDB::m_signPath has been initialized with location '%s'",
             m_signPath.c_str());
    return 0;
}

void FileEventDB::destroy()
{
    {
        const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
        m_group.SetPolicy(std::chrono::milliseconds(0), 0);
    }
    // Has to come before close(), since SQLite rolls back a transaction still open when its
    // connection closes.
    commitGroup();
    // The group's callback, commitGroup(), works on the connection, so the group is stopped before
    // that is closed.
    m_group.Stop();
    m_signPath.clear();
    m_eventDBPath.clear();
    m_profilePath.clear();
    if (!m_db) {
        LOG_INFO(kEventDbComp, "FileEventDB has been deinitialzed (no-op)");
        return;
    }
    m_db.close();
    LOG_INFO(kEventDbComp, "FileEventDB has been deinitialzed");
}

void FileEventDB::releaseMemory()
{
    // A database another thread works on is not idle: its cache stays.
    const std::unique_lock<std::recursive_mutex> lock(m_dbMutex, std::try_to_lock);
    // The mutex is recursive: the try also succeeds for a thread that already holds it.
    if (lock.owns_lock() && m_db)
        sqlite3_db_release_memory(m_db.get());
}

int FileEventDB::getSyncId(uint64_t& sync_id)
{
    const auto lock = lockForRead();
    return ReadNumber(m_db, "sync_id", sync_id);
}

// Takes no lock itself, so the caller has to hold it. Anything but SQLITE_DONE answers true,
// errors included: false means that the query ran and found nothing.
bool FileEventDB::hasRow(const SqlClause& query)
{
    const SqliteStatementCache::Lease lease = m_db.prepare(query.text);
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues(query.values);
    if (rc == SQLITE_OK)
        rc = stmt.step();
    return rc != SQLITE_DONE;
}

int FileEventDB::setSyncId(uint64_t sync_id)
{
    // Kept as decimal text, so a value above the signed 64-bit range of SQLite's integers survives
    // the round trip through ReadNumber().
    return writeConfig("sync_id", ustring(std::to_string(sync_id)));
}

int FileEventDB::getUid(uint32_t& uid)
{
    const auto lock = lockForRead();
    // Read into a local first, so uid stays untouched on failure; updateUid() stores 32-bit
    // values, which the cast below keeps whole.
    uint64_t value = 0;
    if (ReadNumber(m_db, "uid", value) < 0)
        return -1;
    uid = static_cast<uint32_t>(value);
    return 0;
}

int FileEventDB::updateUid(uint32_t uid)
{
    return writeConfig("uid", ustring(std::to_string(uid)));
}

int FileEventDB::getConfigStrByKey(const ustring& key, ustring& str)
{
    const auto lock = lockForRead();
    return ReadConfig(m_db, "SELECT ifnull(value, '') FROM config_table WHERE key = ?1;", key, str);
}

int FileEventDB::updateConfigStrByKey(const ustring& key, const ustring& str)
{
    return writeConfig(key, str);
}

std::string FileEventDB::EscapeLikeString(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        // The backslash is escaped as well, since the LIKE clause in GetConditions() names it as
        // ESCAPE: a_b% becomes a\_b\%.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

const char* FileEventDB::GetTableName(bool is_server)
{
    return is_server ? "server_filter_table" : "local_filter_table";
}

// The clauses are to be joined by AND, as AppendConditions() does. Their "?" are numbered by
// position, so the values must keep the order of the text.
std::list<SqlClause> FileEventDB::GetConditions(const ustring& path, int flag)
{
    std::list<SqlClause> conditions;
    const bool caseless = (flag & FILTER_FLAG_CASELESS) != 0;
    const std::string equal = caseless ? "path = ? COLLATE NOCASE" : "path = ?";
    if ((flag & FILTER_FLAG_INCLUDE_CHILD) == 0) {
        conditions.push_back(SqlClause{equal, {path.str()}});
    } else if (caseless) {
        // Deliberately caseless: LIKE ignores ASCII case, and the escaped
        // prefix keeps "%" and "_" in a name from matching other paths.
        const std::string prefix = path == "/" ? std::string() : path.str();
        // For "/" the prefix is empty, so the pattern is "/%" and not "//%"; "/a_b" gives
        // "/a\_b/%".
        conditions.push_back(SqlClause{"(" + equal + " OR path LIKE ? ESCAPE '\\')",
                                       {path.str(), EscapeLikeString(prefix) + "/%"}});
    } else {
        // For "/a" the range runs from "/a/" to "/a0", both excluded: "/a/b" is in, "/ab" and
        // "/a-b" are out.
        const PathRange below = Below(path);
        conditions.push_back(
            SqlClause{"(" + equal + " OR (path > ? AND path < ?))", {path.str(), below.low, below.high}});
    }
    if ((flag & FILTER_FLAG_REMOVED_ONLY) != 0)
        conditions.push_back(SqlClause{"+isExist = 0", {}});
    return conditions;
}

void FileEventDB::AppendConditions(SqlClause& query, const std::list<SqlClause>& conditions)
{
    for (const SqlClause& condition : conditions) {
        // Starts with AND, so query must already end in a WHERE condition; the brackets keep an OR
        // inside the clause from reaching its neighbours.
        query.append(" AND (");
        query.append(condition);
        query.append(") ");
    }
}

time_t FileEventDB::now() const
{
    return m_clock != nullptr ? m_clock() : ::time(nullptr);
}

int FileEventDB::runInTransaction(const std::vector<SqlClause>& statements)
{
    WriteScope scope(*this, WriteScope::kTransaction);
    int rc = scope.status();
    // Stops at the first failure; the scope then ends without commit(), which undoes the
    // statements before it. The caller gets SQLite's own code, where writeSingle() gives -1.
    for (size_t i = 0; rc == SQLITE_OK && i < statements.size(); ++i)
        rc = SqliteRun(m_db, statements[i]);
    if (rc == SQLITE_OK)
        rc = scope.commit();
    if (rc != SQLITE_OK)
        LOG_ERROR(kEventDbComp, "sqlite3_exec: [%d] %s", rc, m_db.errorMessage());
    return rc;
}

int FileEventDB::writeSingle(const char* operation, const std::function<int()>& run)
{
    WriteScope scope(*this, WriteScope::kSingleStatement);
    int rc = scope.status();
    if (rc == SQLITE_OK)
        rc = run();
    if (rc == SQLITE_OK)
        rc = scope.commit();
    // The scope still holds the lock here, so another thread using it cannot replace SQLite's
    // message before it is logged.
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "%s failed: %s (%d).", operation, m_db.errorMessage(), rc);
        return -1;
    }
    return 0;
}
