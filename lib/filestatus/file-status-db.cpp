#include "lib/filestatus/file-status-db.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-group-commit.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/util/home-dir.h"

namespace {

const char* const kComp = "fstat_db_debug";
constexpr int kBusyTimeoutMs = 300000;

// The page cache is bounded (in KiB): its rows are written in groups, and a
// cache the size of the tree's records would only add to the daemon's memory.
const char* const kPragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; PRAGMA cache_size = -256;";
const char* const kCreateTable =
    "create table if not exists fstatinfo (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path text unique NOT NULL, fileType integer NOT NULL, "
    "syncStatus integer NOT NULL);";
const char* const kCreateIndex = "create index if not exists fstatinfo_path_idx on fstatinfo(path);";
const char* const kColumns = "select id, path, fileType, syncStatus from fstatinfo ";

// The process's one connection to the database. The daemon writes a row
// for every path it starts and finishes, so opening the file for each of
// them would cost more than the write itself.
struct Store {
    // The timer ends before the members it reaches.
    ~Store() { group.Stop(); }

    std::mutex lock;
    std::string m_fstatDBPath;
    SqliteConnection db;
    // The open group of status writes, and what waits for it; under lock
    // but for the timer, which calls FileStatusDB::commitGroup().
    SqliteGroupCommit group{db, kComp, [] { FileStatusDB::commitGroup(); }};
    std::vector<std::function<void()>> after_group;
    std::vector<std::function<void()>> ready;
};

Store& TheStore()
{
    static Store store;
    return store;
}

// The file lists the user's files: open() creates it private.
int OpenConnection(const std::string& path, SqliteConnection& db, std::string& errmsg)
{
    if (path.empty()) {
        errmsg = "no database path set";
        return SQLITE_CANTOPEN;
    }
    const int rc = db.open(path);
    if (rc != SQLITE_OK) {
        errmsg = db.openError();
        return rc;
    }
    ::sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    return SQLITE_OK;
}

// Which failure line an operation writes when the database cannot be opened.
enum class OpenLine { Lower, Capital, Short };

// One operation's hold on the store: the lock for its whole run and the
// connection, opened on first use.
class Session {
public:
    Session() : m_store(TheStore()), m_guard(m_store.lock) {}

    // SQLITE_OK, or the logged error code of opening.
    int Open(OpenLine line)
    {
        if (m_store.db)
            return SQLITE_OK;
        std::string errmsg;
        const int rc = OpenConnection(m_store.m_fstatDBPath, m_store.db, errmsg);
        if (rc != SQLITE_OK) {
            const char* const path = m_store.m_fstatDBPath.c_str();
            switch (line) {
            case OpenLine::Lower:
                LOG_ERROR(kComp, "open db failed. db-path:[%s] errCode:[%d] errmsg:[%s]", path, rc,
                          errmsg.c_str());
                break;
            case OpenLine::Capital:
                LOG_ERROR(kComp, "Open db failed. db-path:[%s] errCode:[%d] errmsg:[%s]", path, rc,
                          errmsg.c_str());
                break;
            case OpenLine::Short:
                LOG_ERROR(kComp, "FileStatusDB: failed to open database (%s)", errmsg.c_str());
                break;
            }
            return rc;
        }
        if (m_store.db.exec(kPragmas) != SQLITE_OK)
            LOG_ERROR(kComp, "sqlite3_exec error. cmd:(%s)  error:(%s)", kPragmas, ErrMsg());
        return SQLITE_OK;
    }

    // Each text is prepared once for the connection: the daemon runs the
    // same few for every file it carries.
    SqliteStatementCache::Lease Prepare(std::string_view sql) { return m_store.db.prepare(sql); }

    // A row's write joins the open group when grouping is on; anything else
    // commits the group first.
    bool BeginRowWrite()
    {
        if (!m_store.group.Enabled() || m_store.group.BeginWrite() != SQLITE_OK) {
            CommitGroup();
            return false;
        }
        return true;
    }
    void EndRowWrite(bool grouped, bool written)
    {
        if (!grouped)
            return;
        const bool full = m_store.group.EndWrite(written);
        if (!m_store.group.Open() && !full)
            DropGroup();
        else if (full)
            CommitGroup();
    }
    // Commits the open group; its actions become ready, and the timer runs
    // them at once rather than at some later group's commit.
    int CommitGroup()
    {
        if (!m_store.group.Open())
            return SQLITE_OK;
        const int rc = m_store.group.Commit();
        if (rc != SQLITE_OK) {
            DropGroup();
            return rc;
        }
        for (auto& action : m_store.after_group)
            m_store.ready.push_back(std::move(action));
        m_store.after_group.clear();
        if (!m_store.ready.empty())
            m_store.group.Nudge();
        return SQLITE_OK;
    }
    void DropGroup()
    {
        if (!m_store.after_group.empty())
            LOG_WARNING(kComp, "%zu status changes were lost with their group", m_store.after_group.size());
        m_store.after_group.clear();
    }
    const char* ErrMsg() const { return m_store.db.errorMessage(); }
    const std::string& Path() const { return m_store.m_fstatDBPath; }
    Store& Held() { return m_store; }

private:
    Store& m_store;
    std::unique_lock<std::mutex> m_guard;
};

// Every path that begins with prefix lies in [prefix, PrefixEnd(prefix)) in
// SQLite's byte-wise text order, and no other does. The prefix tests use
// such ranges rather than LIKE, which ignores letter case, would give "%"
// and "_" in names their wildcard meaning, and cannot use the path index.
ustring PrefixEnd(const ustring& prefix)
{
    ustring end = prefix; // prefix ends in "/" or "\", so the last byte never overflows
    end[end.length() - 1] = static_cast<char>(end[end.length() - 1] + 1);
    return end;
}

void ReadRow(const SqliteStatement& stmt, FileStatusInfo& info)
{
    info.clear();
    info.path = stmt.textAt(FSTAT_DB_PATH);
    info.fileType = stmt.int32At(FSTAT_DB_FILETYPE);
    info.syncStatus = stmt.int32At(FSTAT_DB_SYNCSTATUS);
}

// Runs a write whose result is only logged: the callers' result is that of
// opening the database.
bool RunWrite(Session& s, SqliteStatement& stmt)
{
    const int rc = stmt.step();
    if (rc != SQLITE_DONE)
        LOG_ERROR(kComp, "sqlite3_exec error. errCode:(%d) error:[%s]", rc, s.ErrMsg());
    return rc == SQLITE_DONE;
}

// A row's write, in the open group when grouping is on.
void RunRowWrite(Session& s, SqliteStatement& stmt)
{
    const bool grouped = s.BeginRowWrite();
    s.EndRowWrite(grouped, RunWrite(s, stmt));
}

bool AnyRow(Session& s, SqliteStatement& stmt, const char* sql)
{
    const int rc = stmt.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        LOG_ERROR(kComp, "get_table error. sql:[%s] errCode:[%d] errmsg:[%s]", sql, rc, s.ErrMsg());
    return false;
}

} // namespace

FileStatusDB::FileStatusDB(const ustring& path)
{
    initialize(path);
}

int FileStatusDB::initialize(const ustring& location)
{
    if (location.empty()) {
        LOG_ERROR(kComp, "fstat-db path is empty.");
        return -1;
    }
    Session s;
    Store& store = s.Held();
    s.CommitGroup();
    store.db.close();
    store.m_fstatDBPath = location.str();
    std::string errmsg;
    if (OpenConnection(store.m_fstatDBPath, store.db, errmsg) != SQLITE_OK) {
        LOG_ERROR(kComp, "open db failed. db-path:[%s] errmsg:[%s]", location.c_str(), errmsg.c_str());
        return -1;
    }
    for (const char* sql : {kPragmas, kCreateTable, kCreateIndex}) {
        if (store.db.exec(sql) != SQLITE_OK) {
            LOG_ERROR(kComp, "sqlite3_exec error. cmd:(%s)  error:(%s)", sql, s.ErrMsg());
            store.db.close();
            return -1;
        }
    }
    return 0;
}

void FileStatusDB::destroy()
{
    {
        Session s;
        s.Held().group.SetPolicy(std::chrono::milliseconds(0), 0);
    }
    commitGroup();
    TheStore().group.Stop();
    Session s;
    s.Held().db.close();
    s.Held().m_fstatDBPath.clear();
}

void FileStatusDB::setGroupCommit(std::chrono::milliseconds age, size_t limit)
{
    Session s;
    s.Held().group.SetPolicy(age, limit);
}

int FileStatusDB::commitGroup()
{
    std::vector<std::function<void()>> ready;
    int rc = SQLITE_OK;
    {
        Session s;
        rc = s.CommitGroup();
        ready.swap(s.Held().ready);
    }
    for (const auto& action : ready)
        action();
    return rc == SQLITE_OK ? 0 : -1;
}

void FileStatusDB::afterCommit(std::function<void()> action)
{
    {
        Session s;
        Store& store = s.Held();
        if (store.group.Open()) {
            store.after_group.push_back(std::move(action));
            return;
        }
        if (!store.ready.empty()) {
            store.ready.push_back(std::move(action));
            store.group.Nudge();
            return;
        }
    }
    action();
}

bool FileStatusDB::commitPending()
{
    Session s;
    const Store& store = s.Held();
    return store.group.Open() || !store.ready.empty();
}

uint64_t FileStatusDB::commitCount()
{
    Session s;
    return s.Held().db.commits();
}

size_t FileStatusDB::keptStatements()
{
    Session s;
    return s.Held().db.keptStatements();
}

int FileStatusDB::homeDBPath(ustring& path)
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0)
        return -1;
    path = home + "/.Driftvale/data/db/file-status.sqlite";
    return 0;
}

int FileStatusDB::setFileSyncStat(const FileStatusInfo& fstatInfo)
{
    Session s;
    const int rc = s.Open(OpenLine::Lower);
    if (rc != SQLITE_OK)
        return rc;
    const SqliteStatementCache::Lease stmt =
        s.Prepare("insert or replace into fstatinfo (id, path, fileType, syncStatus) "
                  "values(NULL, ?1, ?2, ?3);");
    stmt->borrowTexts();
    stmt->bindAll(fstatInfo.path, fstatInfo.fileType, fstatInfo.syncStatus);
    RunRowWrite(s, *stmt);
    return 0;
}

int FileStatusDB::rmFileStatByPath(const ustring& path)
{
    Session s;
    const int rc = s.Open(OpenLine::Capital);
    if (rc != SQLITE_OK)
        return rc;
    const SqliteStatementCache::Lease stmt = s.Prepare("delete from fstatinfo where path = ?1;");
    stmt->borrowTexts();
    stmt->bindAll(path);
    RunRowWrite(s, *stmt);
    return 0;
}

int FileStatusDB::rmFileSyncStat(const FileStatusInfo& fstatInfo)
{
    Session s;
    const int rc = s.Open(OpenLine::Lower);
    if (rc != SQLITE_OK)
        return rc;
    const ustring below_slash = fstatInfo.path + "/";
    const ustring below_backslash = fstatInfo.path + "\\";
    const SqliteStatementCache::Lease stmt =
        s.Prepare("delete from fstatinfo where path = ?1 or (path >= ?2 and path < ?3) "
                  "or (path >= ?4 and path < ?5);");
    stmt->bindAll(fstatInfo.path, below_slash, PrefixEnd(below_slash), below_backslash,
                  PrefixEnd(below_backslash));
    RunRowWrite(s, *stmt);
    return 0;
}

int FileStatusDB::getFileSyncStat(const ustring& strFileName, FileStatusInfo* pfileStatusInfo)
{
    if (strFileName.empty()) {
        LOG_ERROR(kComp, "filepath is empty.");
        return -1;
    }
    if (!pfileStatusInfo) {
        LOG_ERROR(kComp, "FileStatusInfo  is NULL.");
        return -1;
    }
    Session s;
    if (s.Open(OpenLine::Lower) != SQLITE_OK)
        return -1;
    const SqliteStatementCache::Lease stmt = s.Prepare((std::string(kColumns) + "where path = ?1;"));
    stmt->bindAll(strFileName);
    const int rc = stmt->step();
    if (rc == SQLITE_ROW) {
        ReadRow(*stmt, *pfileStatusInfo);
        return 1;
    }
    if (rc == SQLITE_DONE) {
        pfileStatusInfo->clear();
        return 0;
    }
    LOG_ERROR(kComp, "get fstat info failed. file-path:[%s] errCode:[%d] errmsg:[%s]", s.Path().c_str(), rc,
              s.ErrMsg());
    return -1;
}

int FileStatusDB::getFileSyncStats(const ustring& strDirName, int start, int limit,
                                   std::vector<FileStatusInfo>& stats)
{
    stats.clear();
    if (strDirName.empty()) {
        LOG_ERROR(kComp, "dirpath is empty.");
        return -1;
    }
    Session s;
    if (s.Open(OpenLine::Lower) != SQLITE_OK)
        return -1;
    // A direct child is below the folder and has no further "/" after it.
    const ustring below = strDirName + "/";
    const SqliteStatementCache::Lease stmt =
        s.Prepare((std::string(kColumns) +
                   "where path >= ?1 and path < ?2 and instr(substr(path, length(?1) + 1), '/') = 0 "
                   "order by path limit ?3 offset ?4;"));
    stmt->bindAll(below, PrefixEnd(below), limit, start);
    int rc;
    while ((rc = stmt->step()) == SQLITE_ROW) {
        stats.emplace_back();
        ReadRow(*stmt, stats.back());
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "get fstat info failed. file-path:[%s] errCode:[%d] errmsg:[%s]", s.Path().c_str(),
                  rc, s.ErrMsg());
        stats.clear();
        return -1;
    }
    return static_cast<int>(stats.size());
}

bool FileStatusDB::isAnyFileSyncing()
{
    Session s;
    if (s.Open(OpenLine::Lower) != SQLITE_OK)
        return false;
    const char* const sql = "select id from fstatinfo where syncStatus = ?1 limit 2;";
    const SqliteStatementCache::Lease stmt = s.Prepare(sql);
    stmt->bindAll(FSTAT_SYNCING);
    return AnyRow(s, *stmt, sql);
}

bool FileStatusDB::isAnySubFileDirSyncing(const ustring& strPrefixDir)
{
    if (strPrefixDir.empty()) {
        LOG_ERROR(kComp, "prefix dirpath is empty.");
        return false;
    }
    Session s;
    if (s.Open(OpenLine::Lower) != SQLITE_OK)
        return false;
    const char* const sql =
        "select id from fstatinfo where path >= ?1 and path < ?2 and syncStatus = ?3 limit 2;";
    const ustring below = strPrefixDir + "/";
    const SqliteStatementCache::Lease stmt = s.Prepare(sql);
    stmt->bindAll(below, PrefixEnd(below), FSTAT_SYNCING);
    return AnyRow(s, *stmt, sql);
}

int FileStatusDB::updateAllSyncingEntry()
{
    Session s;
    if (s.Open(OpenLine::Short) != SQLITE_OK)
        return -1;
    s.CommitGroup();
    const SqliteStatementCache::Lease stmt =
        s.Prepare("UPDATE fstatinfo SET syncStatus = ?1 WHERE syncStatus = ?2;");
    stmt->bindAll(FSTAT_SYNCED, FSTAT_SYNCING);
    const int rc = stmt->step();
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "FileStatusDB: sqlite3_exec: %s  (%d)", s.ErrMsg(), rc);
        return -1;
    }
    return 0;
}

int FileStatusDB::removeAllEntry()
{
    Session s;
    if (s.Open(OpenLine::Short) != SQLITE_OK)
        return -1;
    s.CommitGroup();
    const int rc = s.Held().db.exec("DELETE FROM fstatinfo;ANALYZE;VACUUM;");
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "FileStatusDB: sqlite3_exec: %s  (%d)", s.ErrMsg(), rc);
        return -1;
    }
    return 0;
}
