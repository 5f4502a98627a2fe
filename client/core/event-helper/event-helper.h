#pragma once

#include <cstdint>

#include "client/filelist/entry-stream.h"
#include "client/filelist/file-list.h"
#include "ustring/ustring.h"

class BlackList2;
class FileEventDB;
class SessionEventQueue;

// The rescan diff: what the disk holds against what the session's event
// database last synchronised, one queued event per difference.
class EventHelper {
public:
    // What the diff uses of the worker's event context; the pointers are
    // not owned, and a null list or database is not consulted.
    struct Session {
        SessionEventQueue* queue = nullptr;
        BlackList2* black_list = nullptr;
        FileEventDB* event_db = nullptr;
    };

    // Walks both sides of the folder root (session-relative, "/" for the
    // sync folder) in step and queues uploads for what is new or changed on
    // the disk, and local removes (downloads when do_merge) for what only
    // the database has, parents before their contents. No download is
    // queued for a path the queue holds a local removal or rename of. Both
    // streams are closed before anything is queued. 0; -1 when *abort_flag
    // was found set or a stream failed, and then nothing at all is queued.
    static int GenerateEventByDiff(Session& session, const ustring& root, EntryStream& fs, EntryStream& db,
                                   bool do_merge, const int* abort_flag);
    static int GenerateEventByDiff(Session& session, const ustring& root, const FileList& fs_list,
                                   const FileList& db_list, bool do_merge, const int* abort_flag);

    // 1 when the session's black list explains why path is missing from the
    // disk (no removal may be derived), recording it as a filtered local
    // removal where the database keeps that rule's kind; 0 otherwise.
    static int TestFilteredDeleteEvent(Session& session, const ustring& path, bool isDir);

    // The order of both sides: descending byte order of the paths, so a
    // folder's contents come before the folder. Positive when a comes first,
    // negative when b does.
    static int CompareInWalkOrder(const ustring& a, const ustring& b);
};
