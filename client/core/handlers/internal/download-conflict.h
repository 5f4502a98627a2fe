#pragma once

#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;

// Before a downloaded item takes its local path: compares the basis the
// event database records, the entry now on disk and the server's new state
// (the download reply), and acts on the verdict so that no local work is
// lost: a local entry changed since the last sync is moved aside under a
// conflict name, one of the other kind that still is the basis is removed.
// A symbolic link at the path is never the basis nor the new state: it is
// moved aside itself, never followed.
class DownloadConflict {
public:
    enum Verdict {
        // The local entry is the basis (or there is neither): replace it.
        CONFLICT_NONE = 0,
        // The local entry differs from the basis and from the new state.
        CONFLICT_RETRY = 1,
        // The local entry already is the new state.
        CONFLICT_IGNORE = 2,
        // Nothing is on disk where the record says something was.
        CONFLICT_REMOVED = 3,
    };

    // The context gives the paths, the session's records and the computer
    // name of conflict names; worker_id goes into log lines.
    DownloadConflict(EventContext& context, int worker_id);

    // A verdict, ERR_INT when the entry cannot be examined, ERR_SYS when its
    // checksum cannot be computed.
    int TestDownloadConflict(const File& local_file, const DBFileInfo& db_info, const PObject& response);
    // 0 when the new state may be placed, having moved aside or removed
    // what stood in its way; negative when that failed (nothing moved).
    int HandleDownloadConflict(const File& local_file, const DBFileInfo& db_info, const PObject& response);
    // Whether the event's path is still as the last HandleDownloadConflict
    // left it (the entry it judged, or nothing once it cleared the way),
    // stamp for stamp: an edit made since the check, even during its
    // digest, must not be replaced by what the check allowed.
    bool StillAsChecked() const;
    // Whether the last HandleDownloadConflict left an entry at the path.
    bool LeftAnEntry() const { return checked.exists; }
    // Whether the entry at path, moved there from the event's path after
    // the check, is the one the check left: the same file, size and
    // modification time. Its change time is not compared, since the move
    // itself sets it; a write always moves the modification time.
    bool IsCheckedEntry(const ustring& path) const;

    // Every entry below the local folder full_path has a
    // record of its kind, and every file its recorded size and time: the
    // folder holds nothing the last sync did not see. An empty folder
    // matches; a link or an unreadable folder never does.
    bool MatchesRecords(const ustring& full_path);

private:
    // Renames the entry at the event's full path (a link itself, never
    // its target) to a conflict name: 0 or ERR_SYS.
    int MoveAside();

    EventContext& context;
    const int worker_id;
    // The path as the placement may find it: taken before the verdict's
    // reads, or empty once the way was cleared.
    FileStamp checked;
};
