#pragma once

#include "ustring/ustring.h"

// The refresh messages of the file-manager extension, which listens on the
// Unix socket "/.driftvale-ipc-socket" in the user's home folder (from the
// user database, not HOME). Each message is one PObject map on a connection
// of its own; no reply is read. The caller records the path's status in the
// file status database first, then tells the extension; paths are full local
// paths, sync_folder the local folder of the path's session.
//
// None of these returns a result: a message that cannot be delivered is
// logged (component "client_debug") and lost, since the database already
// holds the status. No extension running costs one failed connect; a busy
// one is waited for briefly; a socket that is a symbolic link, or that is
// owned or served by another user, is refused. Safe from any thread: calls
// share nothing.

// "refresh_path_single" with "sync_status" "uptodate": the path's row is gone.
void UptodateEvent2Module(const ustring& path, const ustring& sync_folder);
// ... with "syncing": the path has an FSTAT_SYNCING row.
void SyncingEvent2Module(const ustring& path, const ustring& sync_folder);
// ... with "read-only": the path has an FSTAT_READ_ONLY row.
void ReadOnlyEvent2Module(const ustring& path, const ustring& sync_folder);
// ... with "no-perm": the path has an FSTAT_NO_PERM row.
void NoPermEvent2Module(const ustring& path, const ustring& sync_folder);
// {"command": "stop"}: the extension forgets every status it holds.
void ClearFileStatu2Module();
