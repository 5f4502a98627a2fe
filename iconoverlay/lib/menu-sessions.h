#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/sqlite/sqlite-connection.h"

// The sync sessions as the context menu sees them, read from the desktop
// client's "sys.sqlite" on every request, and where a path lies among them.
namespace IconOverlay {

// One enabled session with its connection.
struct SessionInfo {
    uint64_t sessionId = 0;
    int sessionStatus = 0; // 0 stop, 1 up to date, 2 syncing, 3 pause, 4 unknown
    int sessionError = 0;
    int connectionStatus = 0; // 0 connected, 1 connecting, 2 pause, 3 unlink, 4 unknown
    int connectionError = 0;
    int package_version = 0; // the server's build
    std::string syncFolder;  // as stored, with a final "/"
    std::string serverName;
};

// "~/.Driftvale/data/db/sys.sqlite", only ever read on the main thread: a
// missing file is never created and a writer is waited for kBusyWaitMs at
// most, after which the request gets no menu.
class SystemDB {
public:
    static constexpr int kBusyWaitMs = 200;

    // 0, or -1 when the home folder is unknown or the file cannot be opened.
    int OpenDatabase();
    // Appends the enabled sessions in the order the database gives them; a
    // session without a sync folder holds nothing and is left out. 0, or -1.
    int GetSessionsInfo(std::vector<SessionInfo>& sessions);
    void CloseDatabase() { m_db.close(); }

private:
    SqliteConnection m_db;
};

// The first session, in session order, whose sync folder holds the path
// (the folder itself included); nullptr for none.
const SessionInfo* GetSessionForPath(const std::vector<SessionInfo>& sessions, const std::string& path);
// The one session holding every path; nullptr for none or an empty list.
const SessionInfo* GetCommonSessionForPaths(const std::vector<SessionInfo>& sessions,
                                            const std::vector<std::string>& paths);
// 0 with the path below the folder, without a leading or final "/" (empty
// for the folder itself); -1 when the path is not in the folder.
int GetRelativePathUnderSession(const std::string& path, const std::string& sync_folder, std::string& out);
// The last component; separators at the end are dropped first.
std::string GetPathBaseName(const std::string& path);

// The session syncs and its server is new enough for the file items.
bool IsSessionGood(const SessionInfo& session);
// The server can share folders by link.
bool IsSessionSupportFolderSharing(const SessionInfo& session);

} // namespace IconOverlay
