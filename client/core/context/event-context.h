#pragma once

#include <atomic>

#include <cstdint>

#include "client/core/connection/connection.h"
#include "client/core/connection/protocol-client.h"
#include "client/core/context/internal/transfer-status.h"
#include "client/core/daemon-services/registry.h"
#include "client/event/event.h"
#include "client/eventdb/db-file-info.h"
#include "client/eventdb/file-event-db.h"
#include "include/connection-info.h"
#include "lib/localfs/local-fs.h"
#include "protocol/pstream.h"
#include "ustring/ustring.h"

// Everything the work on one event needs: the event, a copy of its
// session's registry entry (sharing the session's lists and event
// database), a copy of the session's connection (sharing its channel pool),
// the local paths derived from them, the event database's record of the
// path, and the stream the server requests of that work run on.
//
// A context belongs to one worker thread. The one exception is
// GetTransferStatus, which the status report calls from the command thread:
// it reads only the stream's progress, which the stream guards itself.
class EventContext {
public:
    // The hidden folder inside every session's local folder, and the local
    // recycle bin inside it.
    static const char* const WORKING_DIRECTORY;
    static const char* const RECYCLE_BIN;
    // The key path under which a transfer's file body moves.
    static const char* const FILE_DATA_KEY;

    EventContext();
    // Shares the entry's objects and the pool; the copy gets a stream of its
    // own, idle.
    EventContext(const EventContext& other);
    EventContext& operator=(const EventContext&) = delete;
    ~EventContext() = default;

    // Back to empty: no event, a cleared entry (its shared objects
    // released), a cleared record, no derived path. The connection and the
    // stream stay.
    void Clear();
    void SetEvent(const Event& event);
    void SetEntry(const Registry::Entry& entry);
    void SetConnection(const Connection& connection);
    // Derives the signature folder, the full path, the working folder and
    // the record from the event and the entry; reads nothing from the disk
    // and never fails (a missing or unreadable row is a cleared record).
    void Update();
    void SetFullPath(const ustring& path) { full_path = path; }
    void SetWorkingDirectory(const ustring& path) { working_directory = path; }
    void SetSignatureDirectory(const ustring& path) { sign_directory = path; }

    const Event& GetEvent() const { return current_event; }
    Registry::Entry& GetEntry() { return root_entry; }
    const Registry::Entry& GetEntry() const { return root_entry; }
    Connection& GetConnection() { return connection; }
    const ConnectionInfo& GetConnectionInfo() const { return connection.getConnectionInfo(); }
    uint64_t GetViewId() const { return root_entry.view_id; }
    uint64_t GetNodeId() const { return root_entry.node_id; }

    // The event's path, relative to the local folder ("/" is the folder).
    ustring GetPath() const { return current_event.m_path; }
    // The local folder followed by the path; the folder alone for "/".
    ustring GetFullPath() const { return full_path; }
    ustring GetWorkingDirectory() const { return working_directory; }
    ustring GetSignatureDirectory() const { return sign_directory; }
    ustring GetRecycleBinDir() const;
    ustring GetLocalWatch() const { return root_entry.local_path; }
    ustring GetRemoteWatch() const { return root_entry.remote_path; }

    // Unchecked: valid only while the entry holds the object.
    FileEventDB& GetEventDatabase() const { return *root_entry.event_db; }
    // The entry's database, or the process's one never-opened database,
    // which drops what is written and finds nothing.
    FileEventDB& GetEventDatabaseSafe() const;
    BlackList2& GetBlackList() const { return *root_entry.black_list; }
    ProfileSet& ServerBlackLists() const { return *root_entry.server_black_lists; }
    WhiteListCpp& GetWhiteList() const { return *root_entry.white_list; }
    ForceHashCheckListCpp& GetForceHashCheckList() const { return *root_entry.force_hash_check_list; }

    DBFileInfo GetDatabaseInfo() const { return database_record; }
    // Replaces the cached record only; writes nothing.
    void SetDatabaseInfo(const DBFileInfo& info) { database_record = info; }
    // The four writes through the entry's database: 0, or -1 (ERROR line)
    // when the entry has no database or the write fails, the cached record
    // then unchanged. On success the cache follows: info for an update,
    // cleared for a remove, unchanged for a rename. Removes of "/" delete
    // nothing.
    int UpdateDatabaseInfo(const DBFileInfo& info);
    int RenameDatabaseInfo(const ustring& old_path, const ustring& new_path, uint64_t sync_id,
                           uint64_t max_id);
    int CommitRemoveDatabase();
    int RemoveLocalDatabaseInfo();

    // The local disk the work writes through: the process's (LocalFs::
    // Process() when the context was made), or a test's. Copies share it.
    LocalFs& GetFileSystem() const { return *file_system; }
    void SetFileSystem(LocalFs& fs) { file_system = &fs; }

    // A request client over this context's stream and connection, whose
    // received files go to this context's own folder inside the working
    // folder (one of kReceiveFolders, the workers' contexts taking them in
    // turn), so that workers creating files side by side do not queue on
    // one folder's lock. The caller sets its abort flags.
    ProtocolClient GetProtocolClient();
    static constexpr unsigned kReceiveFolders = 8;
    // What follows the files the requests of this context receive (not
    // owned), or nullptr for none.
    void SetReceiveFollower(PStream::ReceiveFollower* follower) { trans_stream.SetReceiveFollower(follower); }
    // The transfer of the event's file as a whole: the bytes its latest
    // file body reached (they stay while the reply is awaited) of the file's
    // size (the body's end, or the server's size of the file when that is
    // larger or no body moved yet); all zero for work that moves no file.
    // Safe from any thread.
    TransferStatus GetTransferStatus() const;

private:
    Event current_event;
    Registry::Entry root_entry;
    Connection connection;
    ustring full_path;
    ustring working_directory;
    ustring sign_directory;
    DBFileInfo database_record;
    mutable PStream trans_stream;
    // The name of the folder inside the working folder for what trans_stream
    // receives; a copy gets the next one.
    ustring receive_folder;
    LocalFs* file_system = &LocalFs::Process();
    // The size the server gives the event's file, for the status report.
    std::atomic<uint64_t> event_size{0};
};
