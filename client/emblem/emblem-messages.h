#pragma once

#include <chrono>

#include "ustring/ustring.h"

// The refresh messages of the file-manager extension, which listens on the
// Unix socket "/.driftvale-ipc-socket" in the user's home folder (from the
// user database, not HOME). Each message is one PObject map on a connection
// of its own; no reply is read. The caller records the path's status in the
// file status database first, then tells the extension; paths are full local
// paths, sync_folder the local folder of the path's session.
//
// None of these waits for the extension, so they may be called with any
// lock held: each queues its message with the process's MessageSender
// (lib/ipc/message-sender.h), whose thread delivers the messages in order.
// A queued refresh of a path is replaced by a newer one of the same path.
// None returns a result: a message that cannot be delivered is dropped with
// a WARNING (component "ipc"), since the database already holds the status.
// A socket that is a symbolic link, or that is owned or served by another
// user, is refused. Without a user database entry there is no socket: that
// is logged at once (component "client_debug").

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
// {"command": "refresh_file_browser"}: the extension redraws the emblem of
// every file shown.
void RefreshFileBrowser2Module();

// Waits until every message queued so far was delivered or dropped; false
// when limit passes first. For shutdown and tests.
bool FlushEmblemMessages(std::chrono::milliseconds limit);
