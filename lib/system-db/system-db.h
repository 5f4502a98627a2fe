#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "ustring/ustring.h"

class SqliteStatement;

// "sys.sqlite", the desktop client's system database: server connections,
// sync tasks, the shares last seen on each server and the client's
// settings. One connection for the whole process, opened by initialize()
// and closed by destroy(); the updater opens the same file through this
// class to read the general options, and the file-manager extension reads
// some columns with its own statements.
//
// Every operation takes the one mutex around its whole use of the
// connection, so statements of two threads never interleave and destroy()
// never closes the connection under a running statement. Operations return
// 0 or -1 unless said otherwise, and -1 at once while the database is closed.
// Every value is bound; a write of several statements is one transaction,
// so -1 means nothing of it was kept. The session token and the stored
// passwords never reach a log line.
class SystemDB {
public:
    SystemDB() = delete;

    // Several operations of one thread as one transaction, for a writer
    // whose rows are only whole together: while it lives the calls of
    // other threads wait, the operations run inside it (each its own part,
    // undone alone when it fails), and without a successful commit() none
    // of it is kept.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // 0 once begun; -1 while the database is closed or when it could
        // not begin.
        int status() const { return m_transaction && m_transaction->status() == 0 ? 0 : -1; }
        // 0, or -1 (logged) with nothing kept.
        int commit();

    private:
        std::unique_lock<std::recursive_mutex> m_hold;
        std::unique_ptr<SqliteTransaction> m_transaction;
    };

    // Opens the file (its folder must exist), creating the schema when
    // missing; 0 also when already open (the open file is kept).
    static int initialize(const ustring& path);
    // Opens an existing file for reading only, for a reader that must
    // neither create it nor wait for a writer: a missing file is -1, and a
    // read while a writer holds it fails at once. 0 also when already open.
    static int openReadOnly(const ustring& path);
    static void destroy();

    // Connections. The account password is never stored and reads empty;
    // the proxy password is stored only in its obfuscated form.
    static int setConnectionEntry(ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel);
    // Rewrites every row of info.bh_id (never username, linked, status,
    // error or the user columns) and sets info.conn_id to the lowest id of
    // them; -1 when no row has that bh_id.
    static int updateConnectionEntry(ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel);
    // -1 also when there is no such row; entry is then left as it was.
    static int getConnectionEntryByConnID(uint64_t id, ConnectionEntry& entry);
    static int getConnectionInfoById(uint64_t id, ConnectionInfo& info);
    // In ascending id order; after a failure the rows read so far stay.
    static int getConnectionEntryList(std::list<ConnectionEntry>& list);
    // The row only: sessions, cached shares and files are the caller's.
    static int deleteConnection(uint64_t id);
    static int setConnectionStatus(uint64_t id, int status);
    static int setConnectionErr(uint64_t id, int error);
    static int setLinkByConnection(uint64_t id, int linked);
    static int setPackageVersion(uint64_t id, const VersionInfo& version);
    // One build number per connection, largest first.
    static int getPackageVersionList(std::list<long>& list);

    // Sessions. sync_folder is stored with one "/" appended and read back
    // without trailing separators.
    static int addNewSessionInfo(SessionInfo& info);
    // Rewrites the rows of the same share name (ASCII case ignored), view and
    // connection and sets info.session_id to the lowest id of them; -1 when
    // there is none.
    static int updateSessionInfo(SessionInfo& info);
    // 0 also when there is no such row (info then unchanged).
    static int getSessionInfoBySessionID(uint64_t id, SessionInfo& info);
    // 1 found, 0 not found, -1 failure; the folder must match exactly.
    static int getSessionInfoByLocalFolder(const ustring& folder, SessionInfo& info);
    static int getUsedSession(std::list<SessionInfo>& list);
    static int getSessionListByConnectionID(std::list<SessionInfo>& list, uint64_t conn_id);
    // The enabled sessions of one connection, or of all when conn_id is 0.
    static int getEnabledSession(std::list<SessionInfo>& list, uint64_t conn_id);
    static int deleteSession(uint64_t id);
    // Deletes every session row.
    static int disableAllSession();
    static void resetSessionPermission();
    static int setReadOnlyBySession(uint64_t id);
    static int setSessionStatus(uint64_t id, int status);
    static int setSessionErr(uint64_t id, int error);
    // The session's status and error and those of its connection; -1 when
    // either row is missing.
    static int getSessionStatusAndErr(uint64_t id, int& session_status, int& session_error,
                                      int& connection_status, int& connection_error);
    // 0 when there is no session or on failure.
    static uint64_t getMaxSessionId();

    // Whether folder is, contains or lies inside the folder of a stored
    // session not in skip. Whole folder names are compared; ASCII case is
    // ignored on purpose, so that two tasks never differ only in case (they
    // would meet on a case-insensitive volume or share).
    static int isSyncFolderConflict(const ustring& folder, bool& conflict, const std::list<uint64_t>& skip);
    // The first enabled session (lowest id) whose folder holds path, byte
    // for byte; -1 when none does (info unchanged) or on failure.
    static int getPathInfoByPath(const ustring& path, PathInfo& info);

    // Server views: the shares last seen on each server.
    static int getServerViewList(uint64_t conn_id, std::list<ServerView>& list);
    // Replaces the connection's cached views by list, all or nothing; an
    // empty list changes nothing and gives -1.
    static int setServerViewList(uint64_t conn_id, const std::list<ServerView>& list);
    static int removeServerViewList(uint64_t conn_id);

    // Settings. Keys absent from the file leave the caller's fields as they
    // were.
    static int setGeneralOptions(const GeneralOptions& options);
    static int getGeneralOptions(GeneralOptions& options);
    static int setLanguageOptions(const ustring& language);
    // Stores the name and copies it into every connection row.
    static int setComputername(const ustring& name);
    static int setUserProxyInfo(const ProxyInfo& proxy);
    static int getUserProxyInfo(ProxyInfo& proxy);
    // The old "linked" key; 0 when absent.
    static int checkLinked(int& linked);

private:
    static void GetConnectionEntry(const SqliteStatement& statement, ConnectionEntry& entry);
    static void GetSessionInfo(const SqliteStatement& statement, SessionInfo& info);
    static std::string sessionFiltertoSQL(const std::list<uint64_t>& skip);
    // conn_id binds ?1 of the statements that filter by connection.
    static int readSessionList(std::list<SessionInfo>& list, const char* label, const char* sql,
                               std::optional<uint64_t> conn_id);
    static int setOneColumn(const char* label, const char* sql, uint64_t id, int64_t value);

    static SqliteConnection m_db;
    // Recursive so that the operations a Batch runs take it once more.
    static std::recursive_mutex m_dbMutex;
    static std::string m_system_db_path;
};
