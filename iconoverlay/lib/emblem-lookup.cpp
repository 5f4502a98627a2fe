/*
 * Answers which sync emblem a path gets, and fills the cache that the answer draws on. A lookup
 * first asks the system database for the switch and the innermost session holding the path, then
 * stops early if the session or its connection is unusable. Next it runs the path through the
 * session, system and profile filters, and only a path that passes them is looked up in PathCache.
 * PrepareCacheTable loads that shared cache separately; until it has run, paths missing from the
 * cache count as synced. Filter trouble lets a path pass, while a locked database is reported as
 * busy so the caller can retry.
 */
#include "iconoverlay/lib/emblem-lookup.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "filter/dv-filter.h"
#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/path-cache.h"
#include "lib/filestatus/file-status-info.h"
#include "lib/policy/policy.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/util/home-dir.h"

namespace {

// The cache loader runs off the main thread and may wait longer, though
// not so long that stopping the extension waits on it.
constexpr int kLoaderBusyWaitMs = 5000;

const char* const kClientFolder = "/.Driftvale";

const char* const kEnableSql = "SELECT value FROM system_table WHERE key = 'enable_iconoverlay';";
const char* const kFilteredSql = "SELECT value FROM system_table WHERE key = 'enable_filtered_iconoverlay';";
// The folder is compared as a byte prefix of the bound path: no character
// of a folder name means anything but itself, and the longest folder, the
// innermost session, wins.
const char* const kSessionSql =
    "SELECT st.id, st.status, st.error, st.sync_folder, ct.status, ct.error, ct.package_version "
    "FROM session_table AS st, connection_table AS ct "
    "WHERE st.is_daemon_enable = 1 AND st.conn_id = ct.id "
    "AND length(CAST(st.sync_folder AS BLOB)) > 0 "
    "AND substr(CAST(?1 AS BLOB), 1, length(CAST(st.sync_folder AS BLOB))) = CAST(st.sync_folder AS BLOB) "
    "ORDER BY length(CAST(st.sync_folder AS BLOB)) DESC LIMIT 1;";
const char* const kDumpSql = "select path, syncStatus from fstatinfo";

bool HomeFolder(std::string& home)
{
    ustring found;
    if (GetCurrentUserHomePath(found) != 0)
        return false;
    home.assign(found.c_str(), found.length());
    return true;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The timeout belongs to the connection, so it can be set only once the database is open. From
// then on SQLite retries a locked database for up to busy_ms before it reports SQLITE_BUSY.
int OpenForReading(SqliteConnection& db, const std::string& path, int busy_ms)
{
    const int rc = db.openReadOnly(ustring(path));
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db.get(), busy_ms);
    return rc;
}

bool IsBusy(int rc)
{
    // The low byte is the primary result code, so extended codes count too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// A parsed filter file, released with the object.
class FilterFile {
public:
    // The member initializers run before this body, so filter_init gets a zeroed Filter and
    // m_ready stays false if it fails.
    FilterFile() { m_ready = filter_init(&m_filter) == 0; }
    ~FilterFile() { filter_destroy(&m_filter); }
    // A copy would hold the same filter contents, and both destructors would release them.
    FilterFile(const FilterFile&) = delete;
    FilterFile& operator=(const FilterFile&) = delete;

    bool ready() const { return m_ready; }
    // After a failed init nothing is read, so callers may call read without asking ready first.
    bool read(const std::string& path) { return m_ready && filter_read(&m_filter, path.c_str()) == 0; }
    const Filter* get() const { return &m_filter; }

private:
    Filter m_filter{};
    bool m_ready = false;
};

std::string SessionFolder(const std::string& home, uint64_t session_id)
{
    return home + kClientFolder + "/data/session/" + std::to_string(session_id);
}

// 0 with the setting, 0 or 1; EMBLEM_LOOKUP_BUSY; failures read as off.
int should_show_filtered_overlay(bool& show)
{
    // Cleared first, so every early return below leaves the setting off.
    show = false;
    std::string db_path;
    if (get_system_db_path(db_path) != 0) {
        DFVL_LOG(LOG_ERR, "Failed to get system db path\n");
        return 0;
    }
    SqliteConnection db;
    if (OpenForReading(db, db_path, kBusyWaitMs) != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "open db failed. db-path:[%s] errmsg:[%s]\n", db_path.c_str(),
                 db.openError().c_str());
        return 0;
    }
    SqliteStatement stmt(db.get(), kFilteredSql);
    if (stmt.status() != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "should_show_filtered_overlay: sqlite3_prepare_v2: %s (%d)\n", db.errorMessage(),
                 stmt.status());
        return IsBusy(stmt.status()) ? EMBLEM_LOOKUP_BUSY : 0;
    }
    const int rc = stmt.step();
    if (rc == SQLITE_ROW) {
        // Only a stored 1 turns the setting on; any other value counts as off.
        show = stmt.int64At(0) == 1;
        return 0;
    }
    DFVL_LOG(LOG_ERR, "get enable_filtered_iconoverlay failed\n");
    // A missing row ends as SQLITE_DONE, which is not busy, and so reads as off.
    return IsBusy(rc) ? EMBLEM_LOOKUP_BUSY : 0;
}

// Each entry of the session's profiles folder is one filter file, and the file must pass them all:
// the first refusal ends the scan. A session without that folder has no profiles to fail.
bool is_file_pass_all_profile(const std::string& home, uint64_t session_id, uint64_t size,
                              const std::string& relative_path)
{
    const std::string folder = SessionFolder(home, session_id) + "/db/profiles";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return true;
    for (;;) {
        // A null from readdir means either the end or an error, and only errno tells them apart,
        // so it must be cleared before each call. An error is logged, and the profiles not yet
        // read count as passed.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                DFVL_LOG(LOG_ERR, "Fail on read dir (%s)\n", folder.c_str());
            return true;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!is_pass_one_filter(folder + "/" + name, size, relative_path))
            return false;
    }
}

// True means the path is not filtered out. Every failure to find or read a filter also gives true,
// so a broken setup leads to the cached status and not to the emblem for unsupported files.
bool is_file_supported(const std::string& path, const SystemDbInfo& record, bool is_dir, uint64_t size)
{
    std::string home;
    if (!HomeFolder(home)) {
        DFVL_LOG(LOG_ERR, "get install path failed\n");
        DFVL_LOG(LOG_ERR, "failed to get global system filter path\n");
        return true;
    }
    const std::string system_filter = home + kClientFolder + "/Driftvale.app/conf/filter";
    const std::string session_filter =
        SessionFolder(home, record.sess_info.sess_rowid) + "/conf/blacklist.filter";
    FilterFile session;
    FilterFile system;
    if (!session.ready() || !system.ready()) {
        DFVL_LOG(LOG_ERR, "Initialize filter failed\n");
        return true;
    }
    // Both files must load before either is tested; if one can't be read, the other's rules are
    // not applied.
    for (const auto& [filter, file] :
         {std::make_pair(&session, &session_filter), std::make_pair(&system, &system_filter)}) {
        if (!filter->read(*file)) {
            DFVL_LOG(LOG_ERR, "Failed to load filter file:'%s'\n", file->c_str());
            return true;
        }
    }
    // This limit is on the absolute path in bytes, and only the system filter is asked.
    if (filter_test_full_path_size(system.get(), path.size()) != 0)
        return false;
    // A directory's own size says nothing about its contents, so size rules apply to files alone.
    if (!is_dir &&
        (filter_test_file_size(session.get(), size) != 0 || filter_test_file_size(system.get(), size) != 0))
        return false;
    // From the folder's final "/" on, so that it begins with "/".
    const std::string& folder = record.sess_info.sync_folder;
    // For the folder "/home/u/Sync/" of 13 bytes, "/home/u/Sync/a/b.txt" is cut at index 12 and
    // gives "/a/b.txt". The session query matched the folder as a prefix of the path, so the index
    // lies within the path.
    const std::string relative = path.substr(folder.empty() ? 0 : folder.size() - 1);
    if (filter_test_path(session.get(), is_dir, relative.c_str()) != 0 ||
        filter_test_path(system.get(), is_dir, relative.c_str()) != 0)
        return false;
    // A directory is passed on with size 0, because the profile test takes a size for whatever it
    // is given.
    return is_file_pass_all_profile(home, record.sess_info.sess_rowid, is_dir ? 0 : size, relative);
}

// The session and its connection: 0, EMBLEM_LOOKUP_FAILED or EMBLEM_LOOKUP_BUSY.
int get_iconoverlay_status(const std::string& path, SystemDbInfo& record)
{
    std::string db_path;
    if (get_system_db_path(db_path) != 0) {
        DFVL_LOG(LOG_ERR, "Get system DB path failed\n");
        return EMBLEM_LOOKUP_FAILED;
    }
    if (!Exists(db_path)) {
        DFVL_LOG(LOG_ERR, "System DB '%s' not existed\n", db_path.c_str());
        return EMBLEM_LOOKUP_FAILED;
    }
    SqliteConnection db;
    if (OpenForReading(db, db_path, kBusyWaitMs) != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "open db failed. db-path:[%s] errmsg:[%s]\n", db_path.c_str(),
                 db.openError().c_str());
        return EMBLEM_LOOKUP_FAILED;
    }
    {
        SqliteStatement stmt(db.get(), kEnableSql);
        if (stmt.status() != SQLITE_OK) {
            DFVL_LOG(LOG_ERR, "Get Iconoverlay enabled failed: '%s', %d\n", db.errorMessage(), stmt.status());
            return IsBusy(stmt.status()) ? EMBLEM_LOOKUP_BUSY : EMBLEM_LOOKUP_FAILED;
        }
        const int rc = stmt.step();
        // A missing setting is a failure, unlike a stored 0, which is a valid answer and means
        // off.
        if (rc == SQLITE_DONE) {
            DFVL_LOG(LOG_ERR, "Get iconoverlay enabled status failed\n");
            return EMBLEM_LOOKUP_FAILED;
        }
        if (rc != SQLITE_ROW) {
            DFVL_LOG(LOG_ERR, "sqlite3_step error:'%s', %d\n", db.errorMessage(), rc);
            return IsBusy(rc) ? EMBLEM_LOOKUP_BUSY : EMBLEM_LOOKUP_FAILED;
        }
        record.enable = stmt.int32At(0);
    }
    SqliteStatement stmt(db.get(), kSessionSql);
    if (stmt.status() != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "prepare for get session status error: %s (%d)\n", db.errorMessage(),
                 stmt.status());
        return IsBusy(stmt.status()) ? EMBLEM_LOOKUP_BUSY : EMBLEM_LOOKUP_FAILED;
    }
    stmt.bind(1, std::string_view(path));
    const int rc = stmt.step();
    // When no session holds the path, the record keeps its defaults, a session status of 0 and an
    // empty folder, and the result is still 0. The caller has to tell this from the record.
    if (rc == SQLITE_ROW) {
        record.sess_info.sess_rowid = stmt.uint64At(0);
        record.sess_info.sess_status = stmt.int32At(1);
        record.sess_info.sess_error = stmt.int32At(2);
        const ustring folder = stmt.textAt(3);
        record.sess_info.sync_folder.assign(folder.c_str(), folder.length());
        record.conn_info.conn_status = stmt.int32At(4);
        record.conn_info.conn_error = stmt.int32At(5);
        record.conn_info.package_version = stmt.int32At(6);
    } else if (rc != SQLITE_DONE) {
        DFVL_LOG(LOG_ERR, "sqlite3_step: [%d] %s, path = '%s'\n", rc, db.errorMessage(), path.c_str());
        return IsBusy(rc) ? EMBLEM_LOOKUP_BUSY : EMBLEM_LOOKUP_FAILED;
    }
    return 0;
}

} // namespace

int get_system_db_path(std::string& path)
{
    std::string home;
    if (!HomeFolder(home))
        return -1;
    path = home + kClientFolder + "/data/db/sys.sqlite";
    return 0;
}

const char* EmblemName(int file_status)
{
    switch (file_status) {
    case FSTAT_SYNCED:
        return "driftvale-uptodate";
    case FSTAT_SYNCING:
        return "driftvale-syncing";
    // Files that can't be synced for lack of permission share the emblem of unsupported ones.
    case FSTAT_UNSUPPORT:
    case FSTAT_NO_PERM:
        return "driftvale-unsyncable";
    case FSTAT_READ_ONLY:
        return "driftvale-readonly";
    // FSTAT_UNKNOWN ends up here, which is how a filtered path is left without an emblem.
    default:
        return nullptr;
    }
}

int GetIconOverlayInfoByPath(const std::string& path, IconOverlayInfo& info)
{
    SystemDbInfo record;
    const int rc = get_iconoverlay_status(path, record);
    if (rc != 0) {
        DFVL_LOG(LOG_ERR, "get icon overlay session status failed:\n");
        return rc;
    }
    std::string home;
    if (HomeFolder(home))
        SetPolicyHomeFolder(ustring(home));
    if (!IsValidNode(ustring(record.sess_info.sync_folder), ustring(path))) {
        DFVL_LOG(LOG_ERR, "path '%s' is not a valid node\n", path.c_str());
        return EMBLEM_LOOKUP_FAILED;
    }
    // An emblem needs a connected, error-free connection, an error-free session that is up to date
    // or syncing, and the switch on. A paused session, status 3, gets none, and neither does a
    // path without a session, whose status is still 0. This is a real answer, so the result is 0
    // with enable cleared.
    if (record.conn_info.conn_error != 0 || record.sess_info.sess_error != 0 ||
        record.conn_info.conn_status != 0 || record.enable == 0 ||
        (record.sess_info.sess_status != 1 && record.sess_info.sess_status != 2)) {
        info.enable = 0;
        return 0;
    }
    int status = FSTAT_UNKNOWN;
    // The one failure this call can report is a locked system database, so any non-zero result
    // means busy.
    if (get_file_status_by_path(path, record, status) != 0)
        return EMBLEM_LOOKUP_BUSY;
    info.enable = 1;
    info.file_status = status;
    return 0;
}

int get_file_status_by_path(const std::string& path, const SystemDbInfo& record, int& status)
{
    struct stat st {};
    // The link itself is examined, not its target, so a dangling link still counts as present. A
    // path that no longer exists is reported as synced without asking the filters.
    if (::lstat(path.c_str(), &st) != 0) {
        status = FSTAT_SYNCED;
        return 0;
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_file_supported(path, record, is_dir, static_cast<uint64_t>(st.st_size))) {
        PathCache& cache = PathCache::GetInstance();
        // A folder is tested by prefix first, so that syncing below it shows on the folder even
        // when its own entry says otherwise.
        if (is_dir && cache.GetSyncingStatusByPrefix(path) == FSTAT_SYNCING) {
            status = FSTAT_SYNCING;
            return 0;
        }
        PathCache::Entry entry;
        // A path the cache doesn't know counts as synced.
        status = cache.Find(path, entry) == 0 ? entry.file_status : FSTAT_SYNCED;
        return 0;
    }
    bool show = false;
    const int rc = should_show_filtered_overlay(show);
    if (rc != 0)
        return rc;
    // A filtered path shows the unsupported emblem only if the user setting asks for it;
    // FSTAT_UNKNOWN draws nothing.
    status = show ? FSTAT_UNSUPPORT : FSTAT_UNKNOWN;
    return 0;
}

bool is_pass_one_filter(const std::string& profile_file, uint64_t size, const std::string& relative_path)
{
    FilterFile filter;
    // A failed init and an unreadable file both end here, since read covers the two.
    if (!filter.read(profile_file))
        return true;
    // The size and the path must both pass; a non-zero result from either test means that the
    // filter refuses the file.
    return filter_test_file_size(filter.get(), size) == 0 &&
           filter_test_path(filter.get(), false, relative_path.c_str()) == 0;
}

void PrepareCacheTable()
{
    std::string home;
    if (!HomeFolder(home)) {
        DFVL_LOG(LOG_ERR, "%s [%d]: get install path failed\n", __func__, __LINE__);
        return;
    }
    const std::string db_path = home + kClientFolder + "/data/db/file-status.sqlite";
    if (!Exists(db_path)) {
        DFVL_LOG(LOG_ERR, "file status db not exist\n");
        return;
    }
    SqliteConnection db;
    const int open_rc = OpenForReading(db, db_path, kLoaderBusyWaitMs);
    if (open_rc != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "open db failed. db-path:[%s] err:%d\n", db_path.c_str(), open_rc);
        return;
    }
    SqliteStatement stmt(db.get(), kDumpSql);
    if (stmt.status() != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "Get file status db failed: '%s', %d\n", db.errorMessage(), stmt.status());
        return;
    }
    // Rows are gathered first and handed over in one call, so the cache isn't involved while the
    // database is being read. The early returns above leave the cache as it was.
    std::vector<PathCache::Entry> rows;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const std::string_view path = stmt.textViewAt(0);
        // The view is good only until the next step, so the path is copied into the row.
        if (!path.empty())
            rows.push_back({std::string(path), stmt.int32At(1)});
    }
    if (rc != SQLITE_DONE)
        DFVL_LOG(LOG_ERR, "%s(%d):sqlite3_step: [%d] %s\n", db_path.c_str(), __LINE__, rc, db.errorMessage());
    // The rows read before a failure are kept.
    PathCache::GetInstance().UpdateAll(rows);
}
