/*
 * Keeps the client's settings as key/value rows of system_table and copies them to and from the
 * caller's structs. Setters with several keys hand their pairs to SetKeys, while getGeneralOptions
 * and getUserProxyInfo walk the whole table through ReadKeys and pick out the keys they know. A
 * key's spelling is the only link between a setter and its getter, so both must change together.
 * Each method takes m_dbMutex before it looks at m_db and holds it until it returns.
 */
#include <string>

#include "lib/sqlite/sqlite-transaction.h"
#include "lib/system-db/system-db-internal.h"
#include "lib/system-db/system-db.h"
#include "lib/util/password-obfuscation.h"

using systemdb::Flag;
using systemdb::kComp;

namespace {

// The key's declaration ignores a second insert of a key; every writer here
// replaces instead.
const char* const kSetKey = "INSERT OR REPLACE INTO system_table (key, value) VALUES (?, ?);";

// Writes every (key, value) pair in one transaction: all or nothing.
int SetKeys(sqlite3* db, const char* operation, const std::vector<std::pair<const char*, SqlValue>>& pairs)
{
    // Immediate asks SQLite for the write lock at the start, so a busy database shows up in
    // status() before any pair is written.
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    if (rc == SQLITE_OK) {
        SqliteStatement set(db, kSetKey);
        for (const auto& [key, value] : pairs) {
            rc = set.bindValues({std::string(key), value});
            if (rc == SQLITE_OK)
                rc = set.run();
            if (rc != SQLITE_OK)
                break;
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // without this the second pair would fail with SQLITE_MISUSE.
            set.reset();
        }
    }
    if (rc == SQLITE_OK)
        rc = transaction.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s fail ret = %d %s", operation, rc, sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

// Walks every row of system_table; read(key, row) sees the rows whose key
// is not NULL (the value in column 2), null_key() the others, and
// unprepared() runs when the statement cannot be made.
template <typename Read, typename NullKey, typename Unprepared>
int ReadKeys(sqlite3* db, const char* operation, Read read, NullKey null_key, Unprepared unprepared)
{
    // SQLite allows NULL in a primary key that isn't INTEGER; the first column tells such a row
    // from one whose key is empty text. The callbacks rely on this column order.
    SqliteStatement stmt(db, "SELECT key IS NULL, key, value FROM system_table;");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "%s: sqlite3_prepare_v2: %s (%d)", operation, sqlite3_errmsg(db), stmt.status());
        unprepared();
        return -1;
    }
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        if (stmt.int64At(0) != 0)
            null_key();
        else
            read(stmt.textAt(1), stmt);
    }
    // The loop also ends on an error such as SQLITE_BUSY, and the fields set from earlier rows
    // then stay set.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "sqlite3_step: [%d] %s", rc, sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

} // namespace

int SystemDB::setGeneralOptions(const GeneralOptions& o)
{
    LOG_DEBUG(kComp, "%d, %d, %d, %d, %d, %d, '%s'", o.enable_desktop_notification, o.enable_iconoverlay,
              o.enable_startup, o.use_bw_icon, o.show_tutorial, o.sync_mode, o.open_folder.c_str());
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // The value column is declared VARCHAR, so SQLite keeps a bound integer as text: a sync_mode
    // of 2 is stored as '2' and int32At() in getGeneralOptions turns it back into 2.
    return SetKeys(m_db.get(), "setGeneralOptions",
                   {
                       {"enable_desktop_notification", Flag(o.enable_desktop_notification)},
                       {"enable_iconoverlay", Flag(o.enable_iconoverlay)},
                       {"enable_filtered_iconoverlay", Flag(o.enable_filtered_iconoverlay)},
                       // Written as text, as earlier releases did.
                       {"enable_startup", std::string(o.enable_startup ? "1" : "0")},
                       {"use_black_white_icon", Flag(o.use_bw_icon)},
                       {"show_tutorial", Flag(o.show_tutorial)},
                       {"sync_mode", int64_t(o.sync_mode)},
                       {"open_folder", o.open_folder.str()},
                   });
}

int SystemDB::getGeneralOptions(GeneralOptions& o)
{
    LOG_DEBUG(kComp, "getGeneralOptions");
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // Each entry holds a reference into o, so assigning f.flag writes the caller's field even
    // though the table is const. A new on/off option needs a line here and one in
    // setGeneralOptions.
    const struct {
        const char* key;
        bool& flag;
    } flags[] = {
        {"enable_desktop_notification", o.enable_desktop_notification},
        {"enable_iconoverlay", o.enable_iconoverlay},
        {"enable_filtered_iconoverlay", o.enable_filtered_iconoverlay},
        {"enable_startup", o.enable_startup},
        {"use_black_white_icon", o.use_bw_icon},
        {"show_tutorial", o.show_tutorial},
    };
    return ReadKeys(
        m_db.get(), "getGeneralOptions",
        [&](const ustring& key, const SqliteStatement& row) {
            for (const auto& f : flags) {
                if (key == f.key) {
                    // Only a value that reads as 1 switches the option on: '1' gives true, '0' and
                    // '2' give false.
                    f.flag = row.int64At(2) == 1;
                    return;
                }
            }
            if (key == "sync_mode")
                o.sync_mode = row.int32At(2);
            else if (key == "open_folder")
                o.open_folder = row.textAt(2);
        },
        [] {}, [] {});
}

int SystemDB::setLanguageOptions(const ustring& language)
{
    LOG_DEBUG(kComp, "set setLanguageOptions");
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // A single statement is atomic in SQLite by itself, so no transaction is opened here.
    return systemdb::RunLogged(m_db.get(), "setLanguageOptions", kSetKey, "language", language) == SQLITE_OK
               ? 0
               : -1;
}

int SystemDB::setComputername(const ustring& name)
{
    LOG_DEBUG(kComp, "set computer name %s", name.c_str());
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    sqlite3* const db = m_db.get();
    // The name lives in two tables and SetKeys writes only one, so this method runs its own
    // transaction: if the UPDATE fails, the new system_table value is undone too.
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    if (rc == SQLITE_OK)
        rc = SqliteRun(db, kSetKey, "computer_name", name);
    // An UPDATE that finds no connection rows is still SQLITE_OK, so the name can be set before
    // the first connection exists.
    if (rc == SQLITE_OK)
        rc = SqliteRun(db, "UPDATE connection_table SET computer_name = ?;", name);
    if (rc == SQLITE_OK)
        rc = transaction.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "setComputername fail ret = %d %s", rc, sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

int SystemDB::setUserProxyInfo(const ProxyInfo& proxy)
{
    LOG_DEBUG(kComp, "set setUserProxyInfo");
    LOG_DEBUG(kComp, "ip %s", proxy.proxy_ip.c_str());
    LOG_DEBUG(kComp, "proxy_port %d", proxy.proxy_port);
    LOG_DEBUG(kComp, "user_name %s", proxy.user_name.c_str());
    std::string encoded;
    SyncPassEnc(proxy.password, encoded);
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    return SetKeys(m_db.get(), "setProxyInfo",
                   {
                       {"user_use_proxy", Flag(proxy.use_proxy)},
                       {"user_use_sys_proxy", Flag(proxy.use_sys_proxy)},
                       {"user_proxy_ip", proxy.proxy_ip},
                       {"user_proxy_port", int64_t(proxy.proxy_port)},
                       {"user_proxy_domain", proxy.domain},
                       {"user_proxy_host", proxy.host},
                       {"user_proxy_user", proxy.user_name},
                       {"user_proxy_pass", encoded},
                   });
}

int SystemDB::getUserProxyInfo(ProxyInfo& proxy)
{
    LOG_DEBUG(kComp, "getUserProxyInfo");
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const struct {
        const char* key;
        std::string& text;
    } texts[] = {
        {"user_proxy_ip", proxy.proxy_ip},
        {"user_proxy_domain", proxy.domain},
        {"user_proxy_host", proxy.host},
        {"user_proxy_user", proxy.user_name},
    };
    // A NULL key or a statement that can't be prepared clears proxy, where getGeneralOptions
    // leaves its struct alone. A closed database returns earlier and leaves proxy untouched.
    return ReadKeys(
        m_db.get(), "getUserProxyInfo",
        [&](const ustring& key, const SqliteStatement& row) {
            for (const auto& t : texts) {
                if (key == t.key) {
                    t.text = row.textAt(2).str();
                    return;
                }
            }
            // The port is cut to 16 bits: 8080 comes back as 8080, while a stored 65616 would read
            // as 80.
            if (key == "user_use_proxy")
                proxy.use_proxy = row.int64At(2) == 1;
            else if (key == "user_use_sys_proxy")
                proxy.use_sys_proxy = row.int64At(2) == 1;
            else if (key == "user_proxy_port")
                proxy.proxy_port = static_cast<uint16_t>(row.int64At(2));
            else if (key == "user_proxy_pass") {
                // Emptied first so that the caller's earlier password can't remain, whatever the
                // decoder does with its output.
                proxy.password.clear();
                SyncPassDec(row.textAt(2).str(), proxy.password);
            }
        },
        [&] {
            LOG_ERROR(kComp, "get proxy info failed, use default setting");
            proxy.clear();
        },
        [&] { proxy.clear(); });
}

int SystemDB::checkLinked(int& linked)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    SqliteStatement stmt(m_db.get(), "SELECT value FROM system_table WHERE key = 'linked';");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "checkLinked: sqlite3_prepare_v2: %s (%d)", sqlite3_errmsg(m_db.get()),
                  stmt.status());
        return -1;
    }
    // The key is the primary key, so at most one row matches and a single step settles it. An
    // error leaves linked as it was.
    const int rc = stmt.step();
    if (rc == SQLITE_ROW)
        linked = stmt.int32At(0);
    else if (rc == SQLITE_DONE)
        linked = 0;
    else {
        LOG_ERROR(kComp, "checkLinked: sqlite3_step: %s (%d)", sqlite3_errmsg(m_db.get()), rc);
        return -1;
    }
    return 0;
}
