/*
 * Reads the enabled sessions from the desktop client's database and decides which of them holds a
 * path. OpenDatabase has to succeed before GetSessionsInfo, whose rows then go to the lookup
 * functions. Those all rest on HeldLength, so a path counts as held by the same rule when a
 * session is picked and when its relative path is cut out. The session pointers they return point
 * into the caller's vector and last only as long as its elements stay put.
 */
#include "iconoverlay/lib/menu-sessions.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "iconoverlay/lib/extension-log.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/util/home-dir.h"

namespace IconOverlay {

namespace {

// GetSessionsInfo reads these columns by position, so the order here and the indexes there must
// change together. A session whose conn_id matches no connection gives no row.
const char* const kSessionsSql =
    "SELECT st.status, st.error, ct.status, ct.error, ct.package_version, st.sync_folder, st.id, "
    "ct.server_name FROM session_table AS st, connection_table AS ct "
    "WHERE (st.is_daemon_enable = 1) AND (st.conn_id = ct.id) ";

// A number the client never wrote (a build beyond int) reads as the
// nearest int rather than wrapping.
int IntAt(const SqliteStatement& stmt, int column)
{
    return static_cast<int>(std::clamp<int64_t>(stmt.int64At(column), INT_MIN, INT_MAX));
}

// The length of the folder's own part of path when path, with "/"
// appended unless it ends with one, begins with the folder with "/"
// appended likewise; npos otherwise. Allocation-free: a right-click on
// thousands of files asks this for each of them.
size_t HeldLength(const std::string& folder, const std::string& path)
{
    // With folder "/h/S" the length is 5, so "/h/S/a" has its own part at "a". "/h/Sx" shares the
    // first four bytes but goes on with "x" instead of "/", and is not held.
    const bool slashed = !folder.empty() && folder.back() == '/';
    const size_t length = folder.size() + (slashed ? 0 : 1);
    // The folder itself written without its final "/": folder "/h/S/" and path "/h/S". The result,
    // 5, is then greater than the path's length, so callers must compare before cutting.
    if (slashed && path.size() + 1 == folder.size() && (path.empty() || path.back() != '/'))
        return folder.compare(0, path.size(), path) == 0 ? length : std::string::npos;
    if (path.compare(0, folder.size(), folder) != 0)
        return std::string::npos;
    if (slashed)
        return length;
    // The folder's "/" is the path's next byte, or the one appended to it.
    if (path.size() == folder.size() || path[folder.size()] == '/')
        return length;
    return std::string::npos;
}

} // namespace

int SystemDB::OpenDatabase()
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0)
        return -1;
    const std::string path = std::string(home.c_str(), home.length()) + "/.Driftvale/data/db/sys.sqlite";
    if (m_db.openReadOnly(ustring(path)) != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "open db failed. db-path:[%s] errmsg:[%s]\n", path.c_str(),
                 m_db.openError().c_str());
        return -1;
    }
    // Without a timeout, a lock held by the writing client would fail the query at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db.get(), kBusyWaitMs);
    return 0;
}

int SystemDB::GetSessionsInfo(std::vector<SessionInfo>& sessions)
{
    if (!m_db)
        return -1;
    SqliteStatement stmt(m_db.get(), kSessionsSql);
    if (stmt.status() != SQLITE_OK) {
        DFVL_LOG(LOG_ERR, "sqlite3_prepare_v2: %s (%d)\n", m_db.errorMessage(), stmt.status());
        return -1;
    }
    int rc;
    // Rows are appended as they come, so after an error part way sessions keeps those already read
    // although the result is -1.
    while ((rc = stmt.step()) == SQLITE_ROW) {
        SessionInfo info;
        info.sessionStatus = IntAt(stmt, 0);
        info.sessionError = IntAt(stmt, 1);
        info.connectionStatus = IntAt(stmt, 2);
        info.connectionError = IntAt(stmt, 3);
        info.package_version = IntAt(stmt, 4);
        info.syncFolder = std::string(stmt.textViewAt(5));
        info.sessionId = stmt.uint64At(6);
        info.serverName = std::string(stmt.textViewAt(7));
        // An empty folder must not get in: HeldLength would find every path that begins with "/"
        // inside it.
        if (!info.syncFolder.empty())
            sessions.push_back(std::move(info));
    }
    if (rc != SQLITE_DONE) {
        DFVL_LOG(LOG_ERR, "sqlite3_step: %s (%d)\n", m_db.errorMessage(), rc);
        return -1;
    }
    return 0;
}

const SessionInfo* GetSessionForPath(const std::vector<SessionInfo>& sessions, const std::string& path)
{
    for (const SessionInfo& session : sessions) {
        if (HeldLength(session.syncFolder, path) != std::string::npos)
            return &session;
    }
    return nullptr;
}

const SessionInfo* GetCommonSessionForPaths(const std::vector<SessionInfo>& sessions,
                                            const std::vector<std::string>& paths)
{
    if (paths.empty())
        return nullptr;
    // The first path sets the candidate and one path elsewhere ends the search. Comparing
    // addresses is enough because every lookup returns an element of the same vector; if no path
    // has a session, common is nullptr as well.
    const SessionInfo* common = GetSessionForPath(sessions, paths.front());
    for (const std::string& path : paths) {
        if (GetSessionForPath(sessions, path) != common)
            return nullptr;
    }
    return common;
}

int GetRelativePathUnderSession(const std::string& path, const std::string& sync_folder, std::string& out)
{
    // For folder "/h/S" and path "/h/S/a/b/", held is 5, the rest is "a/b/" and out becomes "a/b".
    // On -1 out is left as it was.
    const size_t held = HeldLength(sync_folder, path);
    if (held == std::string::npos)
        return -1;
    // The rest of the path with "/" appended unless present, less that "/".
    out = held < path.size() ? path.substr(held) : std::string();
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return 0;
}

std::string GetPathBaseName(const std::string& path)
{
    // "/a/b//" is trimmed to "/a/b" and gives "b"; a path of separators alone gives an empty name.
    // A backslash counts as a separator too.
    const size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos)
        return {};
    const std::string trimmed = path.substr(0, end + 1);
    const size_t slash = trimmed.find_last_of("/\\");
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Build 3100 is the lowest that passes, and a stopped or paused session fails.
bool IsSessionGood(const SessionInfo& session)
{
    return session.connectionError == 0 && session.sessionError == 0 && session.connectionStatus == 0 &&
           (session.sessionStatus == 1 || session.sessionStatus == 2) && session.package_version > 3099;
}

// Looks at the build alone, from 3450 on; a paused session can pass.
bool IsSessionSupportFolderSharing(const SessionInfo& session)
{
    return session.package_version > 3449;
}

} // namespace IconOverlay
